// What every table format on the table layer promises, checked the same way for each: record
// positions through inserts, updates and deletes; another table object's writes are seen and
// counted; a series of writes is all or nothing (taken back, or committed for everyone); and a
// write that the disk refuses (full) leaves every file as it was and says so in German.
#include "engine/error.h"
#include "engine/tables.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace kalvio;
using kalvio::testfiles::readFile;
using kalvio::testfiles::TempFolder;

namespace {

struct FormatCase {
    const char* name;
    const char* file;
    const char* variant;  // CreateOptions::variant, "" for the format's default
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class TableContract : public ::testing::TestWithParam<FormatCase> {
protected:
    TempFolder tmp{"kalvio-contract"};
    const fs::path& dir = tmp.path();

    // ID and NAME, records 1 to 5 named "n1" to "n5".
    std::unique_ptr<Table> make()
    {
        CreateOptions o;
        o.variant = GetParam().variant;
        FieldDef id, name;
        id.name = "ID";
        id.type = FieldType::Long;
        name.name = "NAME";
        name.type = FieldType::Alpha;
        name.size = 10;
        auto t = createTable(dir, GetParam().file, {id, name}, o);
        for (int64_t i = 1; i <= 5; ++i)
            t->insertRecord({i, "n" + std::to_string(i)});
        return t;
    }
    std::unique_ptr<Table> open() { return openTable(dir, GetParam().file); }

    // "ID NAME" of each record in position order.
    static std::vector<std::string> records(Table& t)
    {
        std::vector<std::string> out;
        Record r;
        for (uint64_t i = 0; i < t.recordCount(); ++i) {
            t.readRecord(i, r);
            out.push_back(std::to_string(r[0].asInt()) + " " + r[1].asText());
        }
        return out;
    }
    // Every file of the folder, byte for byte.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out[e.path().filename().string()] = readFile(e.path());
        return out;
    }
    static std::string errorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const Error& e) {
            return e.what();
        }
        return {};
    }
};

const std::vector<std::string> kFive{"1 n1", "2 n2", "3 n3", "4 n4", "5 n5"};

TEST_P(TableContract, PositionsFollowInsertsUpdatesAndDeletes)
{
    auto t = make();
    EXPECT_EQ(records(*t), kFive);
    EXPECT_EQ(t->insertRecord({int64_t(6), std::string("n6")}), 5u);
    EXPECT_EQ(t->updateRecord(2, {int64_t(3), std::string("drei")}), 2u);
    t->deleteRecord(0);
    const std::vector<std::string> now{"2 n2", "3 drei", "4 n4", "5 n5", "6 n6"};
    EXPECT_EQ(records(*t), now);
    t.reset();
    EXPECT_EQ(records(*open()), now);
}

TEST_P(TableContract, AnotherObjectsWritesAreSeenAndCounted)
{
    make();
    auto a = open(), b = open();
    EXPECT_EQ(records(*b), kFive);
    const uint64_t seenByB = b->changeCounter();
    // The counter moves once the other's change is seen: when a read next takes the lock.
    a->updateRecord(1, {int64_t(2), std::string("zwei")});
    EXPECT_EQ(records(*b)[1], "2 zwei");
    EXPECT_GT(b->changeCounter(), seenByB);
    const uint64_t seenByA = a->changeCounter();
    b->insertRecord({int64_t(7), std::string("n7")});
    EXPECT_EQ(records(*a).size(), 6u);
    EXPECT_EQ(records(*a)[1], "2 zwei");
    EXPECT_GT(a->changeCounter(), seenByA);
}

TEST_P(TableContract, ASeriesOfWritesIsAllOrNothing)
{
    make();
    const auto before = files();
    auto t = open();
    t->beginWrites();
    ASSERT_TRUE(t->canRollbackWrites());
    t->insertRecord({int64_t(6), std::string("n6")});
    t->updateRecord(0, {int64_t(1), std::string("eins")});
    t->deleteRecord(4);
    EXPECT_EQ(records(*t), (std::vector<std::string>{"1 eins", "2 n2", "3 n3", "4 n4", "6 n6"}));
    t->rollbackWrites();
    EXPECT_EQ(records(*t), kFive);
    EXPECT_EQ(records(*open()), kFive);
    EXPECT_EQ(files(), before) << "taken back byte for byte";

    t->beginWrites();
    t->updateRecord(0, {int64_t(1), std::string("eins")});
    t->insertRecord({int64_t(6), std::string("n6")});
    t->flush();
    const std::vector<std::string> after{"1 eins", "2 n2", "3 n3", "4 n4", "5 n5", "6 n6"};
    EXPECT_EQ(records(*open()), after);
    EXPECT_EQ(records(*t), after);
}

TEST_P(TableContract, AFullDiskRefusesTheWriteAndChangesNothing)
{
    make();
    const auto before = files();
    uint64_t largest = 0;
    for (const auto& [name, bytes] : before)
        largest = std::max<uint64_t>(largest, bytes.size());
    auto t = open();
    std::string error;
    {
        // No file may grow: the journal cannot take the old bytes, nor the table the new record.
        testfiles::FileSizeLimit full(largest);
        t->beginWrites();
        error = errorOf([&] {
            for (int64_t i = 0; i < 200; ++i)
                t->insertRecord({100 + i, std::string("voll")});
            t->flush();
        });
        if (!error.empty())
            t->rollbackWrites();
    }
    EXPECT_NE(error.find("Speicherplatz"), std::string::npos) << error;
    EXPECT_EQ(error.find("journal"), std::string::npos) << error;
    EXPECT_EQ(records(*open()), kFive);
    auto now = files();
    now.erase(std::string(".") + GetParam().file + ".kalvio-journal");
    EXPECT_EQ(now, before);
}

INSTANTIATE_TEST_SUITE_P(Formats, TableContract,
                         ::testing::Values(FormatCase{"Paradox", "t.db", ""}, FormatCase{"dBASE_III", "t.dbf", "dbase3"},
                                           FormatCase{"dBASE_IV", "t.dbf", "dbase4"},
                                           FormatCase{"FoxPro", "t.dbf", "foxpro"},
                                           FormatCase{"Visual_FoxPro", "t.dbf", "vfp"},
                                           FormatCase{"Text", "t.txt", ""}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

} // namespace
