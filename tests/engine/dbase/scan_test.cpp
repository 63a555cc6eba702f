// A scan (as SQL makes one) reads a dBASE table without counting it first: the deletion flags
// are noted as the records are read. Whatever order positions are asked in, and whatever is
// deleted where, every object reads the same records as one that counted the table first, and
// writes after a partial scan leave the same files.
#include "dbase_test_support.h"
#include "engine/dbase/dbase.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::dbasetest;

namespace {

constexpr int kRecords = 9000;  // more than one read buffer of records

struct DeletionCase {
    const char* name;
    std::function<bool(int)> deleted;  // by physical record number
};

const DeletionCase kDeletions[] = {
    {"None", [](int) { return false; }},
    {"Everyseventh", [](int i) { return i % 7 == 3; }},
    {"RunInTheMiddle", [](int i) { return i >= 2000 && i < 7000; }},
    {"FirstTwoHundred", [](int i) { return i < 200; }},
    {"AllButTheLastFive", [](int i) { return i < kRecords - 5; }},
    {"Everything", [](int) { return true; }},
};

void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.name; }

fs::path prepared(const DeletionCase& c)
{
    fs::path dir = freshDir(std::string("scan-") + c.name);
    auto t = createTable(dir, "T.DBF", {fd("ID", FieldType::Long), fd("NAME", FieldType::Alpha, 30)}, {});
    t->beginWrites();
    for (int i = 0; i < kRecords; ++i)
        t->insertRecord({int64_t(i), "Name " + std::to_string(i)});
    t->flush();
    t.reset();
    auto d = openTable(dir, "T.DBF");  // deletes by position, last first: positions stay physical
    for (int i = kRecords - 1; i >= 0; --i)
        if (c.deleted(i))
            d->deleteRecord(uint64_t(i));
    return dir;
}

std::string idAt(Table& t, uint64_t pos)
{
    Record r;
    t.readRecord(pos, r);
    return dumpValue(r[0]);
}

std::vector<std::string> counted(const fs::path& dir)
{
    auto t = openTable(dir, "T.DBF");
    std::vector<std::string> ids;
    for (uint64_t pos = 0, n = t->recordCount(); pos < n; ++pos)
        ids.push_back(idAt(*t, pos));
    return ids;
}

class Scan : public ::testing::TestWithParam<DeletionCase> {};

TEST_P(Scan, ReadsWhatACountedTableReads)
{
    const DeletionCase& c = GetParam();
    fs::path dir = prepared(c);
    const std::vector<std::string> expected = counted(dir);
    std::vector<std::string> live;
    for (int i = 0; i < kRecords; ++i)
        if (!c.deleted(i))
            live.push_back(std::to_string(i));
    ASSERT_EQ(expected, live);

    // Forward, asking how many records surely exist only when the scan gets there.
    {
        auto t = openTable(dir, "T.DBF");
        EXPECT_GE(t->recordCountEstimate(), expected.size());
        std::vector<std::string> seen;
        for (uint64_t pos = 0, known = 0;; ++pos) {
            if (pos >= known)
                known = t->recordsKnown(pos);
            if (pos >= known)
                break;
            seen.push_back(idAt(*t, pos));
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(t->recordCount(), expected.size());
        EXPECT_EQ(t->recordCountEstimate(), expected.size());
    }
    // Jumps: near, far ahead, back, then the count in the middle of a scan.
    if (!expected.empty()) {
        auto t = openTable(dir, "T.DBF");
        const uint64_t n = expected.size();
        for (uint64_t pos : {uint64_t(0), n / 3, n - 1, uint64_t(1) % n, n / 2}) {
            EXPECT_EQ(t->recordsKnown(pos) > pos, true) << pos;
            EXPECT_EQ(idAt(*t, pos), expected[pos]) << pos;
        }
        auto u = openTable(dir, "T.DBF");
        for (uint64_t pos = 0; pos < n / 2; ++pos)
            ASSERT_EQ(idAt(*u, pos), expected[pos]) << pos;
        EXPECT_EQ(u->recordCount(), n);
        for (uint64_t pos = n / 2; pos < n; ++pos)
            ASSERT_EQ(idAt(*u, pos), expected[pos]) << pos;
        EXPECT_THROW(idAt(*u, n), Error);
        EXPECT_EQ(u->recordsKnown(n), n);
    }
}

// Writes made after a scan read part of the table leave the files as the same writes made
// on a table that was counted first.
TEST_P(Scan, WritesAfterAPartialScanLeaveTheSameFiles)
{
    const DeletionCase& c = GetParam();
    fs::path dir = prepared(c);
    fs::path other = freshDir(std::string("scan-counted-") + c.name);
    fs::copy_file(dir / "T.DBF", other / "T.DBF");
    const size_t n = counted(dir).size();
    auto writes = [&](Table& t) {
        if (n > 10) {
            t.updateRecord(n / 2, {int64_t(-1), "mitten"});
            t.deleteRecord(n / 3);
            t.updateRecord(1, {int64_t(-2), "vorn"});
        }
        t.insertRecord({int64_t(-3), "neu"});
        t.updateRecord(t.recordCount() - 1, {int64_t(-4), "neu geändert"});
    };
    {
        auto t = openTable(dir, "T.DBF");
        for (uint64_t pos = 0; pos < std::min<uint64_t>(n, 150); ++pos)
            idAt(*t, pos);
        writes(*t);
    }
    {
        auto t = openTable(other, "T.DBF");
        t->recordCount();
        writes(*t);
    }
    EXPECT_TRUE(readFile(dir / "T.DBF") == readFile(other / "T.DBF"));
    EXPECT_EQ(counted(dir), counted(other));
}

INSTANTIATE_TEST_SUITE_P(Deletions, Scan, ::testing::ValuesIn(kDeletions),
                         [](const auto& info) { return std::string(info.param.name); });

// A file shorter than its header says: a scan meets the missing records as a damaged table.
TEST(DbaseScan, MissingRecordsAreDamage)
{
    fs::path dir = freshDir("scan-truncated");
    {
        auto t = createTable(dir, "C.DBF", {fd("A", FieldType::Alpha, 4)}, {});
        for (int i = 0; i < 5; ++i)
            t->insertRecord({std::to_string(i)});
    }
    fs::resize_file(dir / "C.DBF", fs::file_size(dir / "C.DBF") - 8);  // 0x1A and 1.4 records gone
    auto t = openTable(dir, "C.DBF");
    // They do not count (no row that cannot be read), and reading past the rest is an error.
    EXPECT_EQ(t->recordsKnown(0), 3u);
    EXPECT_EQ(t->recordCountEstimate(), 3u);
    EXPECT_EQ(idAt(*t, 2), "2");
    try {
        idAt(*t, 3);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("beschädigt"), std::string::npos) << e.what();
    }
}

} // namespace
