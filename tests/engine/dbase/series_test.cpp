// A series of writes (beginWrites ... flush), as an SQL statement makes them: the table holds
// the changes in memory, reads through the same object see them at once, and the files end up
// byte for byte as the same changes written one by one would leave them. Another object sees
// them after the flush; a flush that fails leaves the file as it was before the series.
#include "dbase_test_support.h"
#include "engine/dbase/dbase.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::dbasetest;

namespace {

struct SeriesCase {
    std::string name;
    std::string variant;
    std::vector<FieldDef> fields;
    int records;                                         // written before the series
    std::function<Record(int)> row;                      // the record for a number
    std::function<void(Table&, const std::function<Record(int)>&)> steps;
};

Record plainRow(int i)
{
    return {int64_t(i), "Name " + std::to_string(i), Decimal{std::to_string(i) + ".25"}};
}

Record memoRow(int i)
{
    return {int64_t(i), "Name " + std::to_string(i), std::string(size_t(i % 7) * 300 + 1, char('a' + i % 26))};
}

Record wideRow(int i)
{
    Record r{int64_t(i)};
    for (int f = 0; f < 16; ++f)
        r.push_back(std::string(200, char('A' + (i + f) % 26)));
    return r;
}

std::vector<FieldDef> wideFields()
{
    std::vector<FieldDef> f{fd("ID", FieldType::Long)};
    for (int i = 0; i < 16; ++i)
        f.push_back(fd("T" + std::to_string(i), FieldType::Alpha, 250));
    return f;
}

// Updates (whole and single fields), appends, deletes, an update of an appended record, and
// reads in between that must see every change made so far.
void mixedSteps(Table& t, const std::function<Record(int)>& row)
{
    const uint64_t n = t.recordCount();
    for (uint64_t p = 0; p < n; p += 3)
        t.updateRecord(p, row(int(p) + 1000));
    Record r;
    t.readRecord(3, r, true);
    EXPECT_EQ(r, row(1003));
    Record one(t.fields().size());
    one[1] = std::string("nur Feld 2");
    t.updateFields(1, one, uint64_t(1) << 1);
    t.readRecord(1, r, true);
    EXPECT_EQ(dumpValue(r[1]), "nur Feld 2");
    EXPECT_EQ(r[0], row(1)[0]);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(t.insertRecord(row(5000 + i)), n + uint64_t(i));
    t.updateRecord(n + 3, row(6000));
    t.deleteRecord(4);
    t.deleteRecord(0);
    EXPECT_EQ(t.recordCount(), n + 23);
    t.readRecord(0, r, true);
    EXPECT_EQ(dumpValue(r[1]), "nur Feld 2");
    t.readRecord(n + 23 - 25 + 3, r, true);
    EXPECT_EQ(r, row(6000));
}

// Every record rewritten, twice: more than a series holds back at once.
void rewriteAll(Table& t, const std::function<Record(int)>& row)
{
    for (int pass = 0; pass < 2; ++pass)
        for (uint64_t p = 0; p < t.recordCount(); ++p)
            t.updateRecord(p, row(int(p) * 7 + pass));
    Record r;
    t.readRecord(10, r, true);
    EXPECT_EQ(r, row(71));
}

const std::vector<SeriesCase> kCases = {
    {"DbaseIII", "dbase3",
     {fd("ID", FieldType::Long), fd("NAME", FieldType::Alpha, 20), fd("AMOUNT", FieldType::BCD, 10, 2)}, 300,
     plainRow, mixedSteps},
    {"DbaseIVWithMemos", "dbase4",
     {fd("ID", FieldType::Long), fd("NAME", FieldType::Alpha, 20), fd("NOTES", FieldType::Memo)}, 120, memoRow,
     mixedSteps},
    {"VisualFoxPro", "vfp",
     {fd("ID", FieldType::Long), fd("NAME", FieldType::Alpha, 20), fd("NOTES", FieldType::Memo)}, 120, memoRow,
     mixedSteps},
    {"LongSeries", "dbase3", wideFields(), 6000, wideRow, rewriteAll},
};

// Creates the table with its first records and returns the folder.
fs::path prepared(const SeriesCase& c, const std::string& suffix)
{
    fs::path dir = freshDir("series-" + c.name + suffix);
    auto t = createTable(dir, "T.DBF", c.fields, CreateOptions{"", c.variant});
    for (int i = 0; i < c.records; ++i)
        t->insertRecord(c.row(i));
    t->flush();
    return dir;
}

std::vector<std::string> filesOf(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const char* name : {"T.DBF", "T.DBT", "T.FPT"})
        if (fs::exists(dir / name))
            out.push_back(std::string(name) + ":" + readFile(dir / name));
    return out;
}

class Series : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(Series, WritesTheSameBytesAsSingleWrites)
{
    const SeriesCase& c = GetParam();
    // A long series writes part of its records before it ends (every 1 MiB here).
    const size_t limit = dbase::setSeriesMemoryLimit(size_t(1) << 20);
    fs::path single = prepared(c, "-single"), series = prepared(c, "-series");
    {
        auto t = openTable(single, "T.DBF");
        c.steps(*t, c.row);
        t->flush();
    }
    {
        auto t = openTable(series, "T.DBF");
        t->beginWrites();
        c.steps(*t, c.row);
        t->flush();
        EXPECT_EQ(dumpAll(*t), dumpAll(*openTable(series, "T.DBF")));
    }
    dbase::setSeriesMemoryLimit(limit);
    EXPECT_EQ(filesOf(series), filesOf(single));
}

INSTANTIATE_TEST_SUITE_P(Dbase, Series, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(DbaseSeries, AnotherObjectSeesTheChangesAfterTheFlush)
{
    const SeriesCase& c = kCases[0];
    fs::path dir = prepared(c, "-other");
    auto a = openTable(dir, "T.DBF");
    auto b = openTable(dir, "T.DBF");
    EXPECT_EQ(b->recordCount(), 300u);
    a->beginWrites();
    a->updateRecord(5, plainRow(777));
    a->insertRecord(plainRow(900));
    Record r;
    b->readRecord(5, r);
    EXPECT_EQ(r, plainRow(5));  // not written yet
    a->flush();
    EXPECT_EQ(b->recordCount(), 301u);
    b->readRecord(5, r);
    EXPECT_EQ(r, plainRow(777));
    // B writes next; A, out of its series again, keeps what B wrote.
    b->updateRecord(6, plainRow(888));
    a->updateRecord(7, plainRow(999));
    auto fresh = openTable(dir, "T.DBF");
    fresh->readRecord(6, r);
    EXPECT_EQ(r, plainRow(888));
    fresh->readRecord(7, r);
    EXPECT_EQ(r, plainRow(999));
    fresh->readRecord(300, r);
    EXPECT_EQ(r, plainRow(900));
}

// Runs f with files limited to `limit` bytes (the process gets EFBIG past it, as on a full
// disk); returns whether f threw an Error.
bool refusedWithLimit(uint64_t limit, const std::function<void()>& f)
{
    testfiles::FileSizeLimit full(limit);
    try {
        f();
    } catch (const Error& e) {
        return !std::string(e.what()).empty();
    }
    return false;
}

// Written one by one too: an append that does not fit leaves the file as it was.
TEST(DbaseFullDisk, AnAppendThatDoesNotFitLeavesTheFileAsItWas)
{
    fs::path dir = prepared(kCases[0], "-append");
    const std::string before = readFile(dir / "T.DBF");
    auto t = openTable(dir, "T.DBF");
    EXPECT_TRUE(refusedWithLimit(before.size() + 10, [&] { t->insertRecord(plainRow(900)); }));
    EXPECT_EQ(readFile(dir / "T.DBF"), before);
    EXPECT_EQ(t->recordCount(), 300u);
    EXPECT_EQ(t->insertRecord(plainRow(901)), 300u);
}

TEST(DbaseSeries, AFailedFlushLeavesTheFileAsItWas)
{
    const SeriesCase& c = kCases[0];
    fs::path dir = prepared(c, "-full");
    const std::string before = readFile(dir / "T.DBF");
    auto t = openTable(dir, "T.DBF");
    t->beginWrites();
    for (uint64_t p = 0; p < 50; ++p)
        t->updateRecord(p, plainRow(int(p) + 100));
    for (int i = 0; i < 400; ++i)
        t->insertRecord(plainRow(2000 + i));
    t->deleteRecord(60);

    // room for a few of the added records only
    EXPECT_TRUE(refusedWithLimit(before.size() + 1000, [&] { t->flush(); }));
    EXPECT_EQ(readFile(dir / "T.DBF"), before);
    // The object reads what is on disk again, and writes on from there.
    EXPECT_EQ(t->recordCount(), 300u);
    Record r;
    t->readRecord(0, r);
    EXPECT_EQ(r, plainRow(0));
    t->updateRecord(0, plainRow(42));
    EXPECT_EQ(dumpAll(*openTable(dir, "T.DBF")).front(), dumpAll(*t).front());
}

} // namespace
