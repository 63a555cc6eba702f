// Writing dBASE tables in place: create in every variant, append, update, delete, memos, the
// header's count and date, the end marker, refused values that leave the files unchanged.
#include "dbase_test_support.h"
#include "engine/dbase/dbase.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/tables/tables.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::dbasetest;

namespace {

Date day(int y, int m, int d) { return Date{daysFromCivil(y, m, d)}; }

struct VariantCase {
    std::string variant;
    uint8_t version;
    std::string memoExt;  // "" when the variant writes none for these fields
    std::string format;
};

const std::vector<VariantCase> kVariants = {
    {"dbase3", 0x83, ".DBT", "dBASE III"},
    {"dbase4", 0x8B, ".DBT", "dBASE IV"},
    {"foxpro", 0xF5, ".FPT", "FoxPro"},
    {"vfp", 0x30, ".FPT", "Visual FoxPro"},
    {"dbase7", 0x8C, ".DBT", "dBASE 7"},
};

class Variants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(Variants, CreateAppendUpdateDeleteReadBack)
{
    const auto& vc = GetParam();
    fs::path dir = freshDir("variant-" + vc.variant);
    std::vector<FieldDef> fields = {fd("ID", FieldType::LargeInt), fd("NAME", FieldType::Alpha, 20),
                                    fd("AMOUNT", FieldType::BCD, 10, 2), fd("BORN", FieldType::Date),
                                    fd("OK", FieldType::Logical), fd("NOTES", FieldType::Memo)};
    CreateOptions co;
    co.variant = vc.variant;
    {
        auto t = createTable(dir, "T.DBF", fields, co);
        EXPECT_EQ(t->formatName(), vc.format);
        EXPECT_FALSE(t->isReadOnly());
        EXPECT_EQ(t->insertRecord({int64_t(1), "Zoë Müller", Decimal{"12.5"}, day(1987, 3, 1), true, "memo one"}), 0u);
        EXPECT_EQ(t->insertRecord({int64_t(2), Null{}, Decimal{"-3.25"}, Null{}, false, Null{}}), 1u);
        EXPECT_EQ(t->insertRecord({int64_t(3), "drei", Null{}, day(2024, 2, 29), Null{}, std::string(2000, 'x')}), 2u);
        t->flush();
    }
    std::string bytes = readFile(dir / "T.DBF");
    EXPECT_EQ(uint8_t(bytes[0]), vc.version);
    EXPECT_EQ(uint32_t(uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8), 3u);
    EXPECT_EQ(bytes.back(), '\x1A');
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    EXPECT_EQ(uint8_t(bytes[2]), tm.tm_mon + 1);
    EXPECT_EQ(uint8_t(bytes[3]), tm.tm_mday);
    EXPECT_TRUE(fs::exists(dir / ("T" + vc.memoExt)));

    auto t = openTable(dir, "T.DBF");
    EXPECT_EQ(t->formatName(), vc.format);
    std::vector<std::string> expected = {
        "1\tZoë Müller\t12.5\t1987-03-01\tT\tmemo one",
        "2\t\\N\t-3.25\t\\N\tF\t\\N",
        "3\tdrei\t\\N\t2024-02-29\t\\N\t" + std::string(2000, 'x'),
    };
    EXPECT_EQ(dumpAll(*t), expected);

    // A grown memo goes to new blocks, a shorter one stays where it was.
    uintmax_t memoSize = fs::file_size(dir / ("T" + vc.memoExt));
    t->updateRecord(0, {int64_t(1), "Zoë Müller", Decimal{"12.5"}, day(1987, 3, 1), true, std::string(3000, 'y')});
    uintmax_t grown = fs::file_size(dir / ("T" + vc.memoExt));
    EXPECT_GT(grown, memoSize);
    t->updateRecord(2, {int64_t(3), "drei", Null{}, day(2024, 2, 29), Null{}, "kurz"});
    EXPECT_EQ(fs::file_size(dir / ("T" + vc.memoExt)), grown);
    // BlobStub keeps the stored memo.
    t->updateRecord(1, {int64_t(2), "zwei", Decimal{"-3.25"}, Null{}, false, BlobStub{}});

    // Deleting sets the flag: the record stays in the file, positions close up.
    uintmax_t dbfSize = fs::file_size(dir / "T.DBF");
    t->deleteRecord(0);
    EXPECT_EQ(t->recordCount(), 2u);
    EXPECT_EQ(fs::file_size(dir / "T.DBF"), dbfSize);
    expected = {"2\tzwei\t-3.25\t\\N\tF\t\\N", "3\tdrei\t\\N\t2024-02-29\t\\N\tkurz"};
    EXPECT_EQ(dumpAll(*t), expected);
    t.reset();

    auto again = openTable(dir, "T.DBF");
    EXPECT_EQ(again->recordCount(), 2u);
    EXPECT_EQ(dumpAll(*again), expected);
    bytes = readFile(dir / "T.DBF");
    uint32_t hl = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
    EXPECT_EQ(bytes[hl], '*');
    EXPECT_EQ(uint32_t(uint8_t(bytes[4])), 3u);  // the header counts deleted records too

    // Key search needs an index, and dBASE tables have none current.
    try {
        again->lowerBound(Value(int64_t(1)));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), msg::kNoActiveIndex);
    }
}

INSTANTIATE_TEST_SUITE_P(Dbase, Variants, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return info.param.variant; });

// Values that do not fit are refused with the field's message; neither file changes.
TEST(DbaseWrite, RefusedValuesLeaveFilesUnchanged)
{
    fs::path dir = freshDir("refused");
    std::vector<FieldDef> fields = {fd("N", FieldType::BCD, 6, 2), fd("C", FieldType::Alpha, 5),
                                    fd("D", FieldType::Date), fd("L", FieldType::Logical), fd("M", FieldType::Memo),
                                    fd("I", FieldType::Long)};
    CreateOptions co;
    co.variant = "vfp";
    auto t = createTable(dir, "R.DBF", fields, co);
    t->insertRecord({Decimal{"1.5"}, "abc", day(2000, 1, 1), true, "memo", int64_t(5)});
    const std::string dbfBefore = readFile(dir / "R.DBF"), fptBefore = readFile(dir / "R.FPT");
    struct Bad { Record rec; std::string text; };
    const std::vector<Bad> bad = {
        {{Decimal{"1234567.5"}, "abc", Null{}, Null{}, "neuer memo", Null{}}, "außerhalb des Bereichs"},
        {{Null{}, "abcdef", Null{}, Null{}, "neuer memo", Null{}}, "zu lang"},
        {{Null{}, "ÄÖÜäöü", Null{}, Null{}, "neuer memo", Null{}}, "zu lang"},
        {{Null{}, Null{}, Value(Date{daysFromCivil(10000, 1, 1)}), Null{}, "neuer memo", Null{}}, "außerhalb"},
        {{Null{}, Null{}, Null{}, Value("vielleicht"), "neuer memo", Null{}}, "boolescher"},
        {{Null{}, Null{}, Null{}, Null{}, "neuer memo", int64_t(3000000000)}, "außerhalb"},
        {{Null{}, "ok", Null{}, Null{}, "Ω-Memo", Null{}}, "nicht darstellbar"},
    };
    for (const auto& b : bad) {
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0)
                    t->updateRecord(0, b.rec);
                else
                    t->insertRecord(b.rec);
                ADD_FAILURE() << "accepted: " << b.text;
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(b.text), std::string::npos) << e.what();
            }
            EXPECT_TRUE(readFile(dir / "R.DBF") == dbfBefore) << b.text;
            EXPECT_TRUE(readFile(dir / "R.FPT") == fptBefore) << b.text;
        }
    }
    EXPECT_EQ(t->recordCount(), 1u);
}

// Autoincrement fields hand out the next number and refuse another one on update.
TEST(DbaseWrite, AutoIncrement)
{
    for (std::string variant : {"vfp", "dbase7"}) {
        fs::path dir = freshDir("autoinc-" + variant);
        CreateOptions co;
        co.variant = variant;
        auto t = createTable(dir, "A.DBF", {fd("ID", FieldType::AutoInc), fd("NAME", FieldType::Alpha, 10)}, co);
        t->insertRecord({Null{}, "a"});
        t->insertRecord({Null{}, "b"});
        t->insertRecord({int64_t(10), "c"});
        t->insertRecord({Null{}, "d"});
        t.reset();
        auto r = openTable(dir, "A.DBF");
        EXPECT_EQ(r->fields()[0].type, FieldType::AutoInc);
        EXPECT_EQ(dumpAll(*r), (std::vector<std::string>{"1\ta", "2\tb", "10\tc", "11\td"})) << variant;
        EXPECT_THROW(r->updateRecord(0, {int64_t(99), "x"}), Error);
        r->updateRecord(0, {Null{}, "x"});
        Record rec;
        r->readRecord(0, rec);
        EXPECT_EQ(dumpValue(rec[0]), "1");
        EXPECT_EQ(dumpValue(rec[1]), "x");
    }
}

// A production index announced in the header, or an index file beside the table, keeps the
// table read-only: Kalvio does not maintain indexes and they must not go stale.
TEST(DbaseWrite, IndexedTablesOpenReadOnly)
{
    fs::path dir = freshDir("indexed");
    {
        auto t = createTable(dir, "X.DBF", {fd("A", FieldType::Alpha, 4)}, {});
        t->insertRecord({"a"});
    }
    {
        std::fstream f(dir / "X.DBF", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(28);
        f.put(char(0x01));
    }
    auto t = openTable(dir, "X.DBF");
    EXPECT_TRUE(t->isReadOnly());
    EXPECT_NE(t->readOnlyReason().find("Index"), std::string::npos);
    try {
        t->insertRecord({"b"});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), t->readOnlyReason());
    }
    t.reset();
    {
        std::fstream f(dir / "X.DBF", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(28);
        f.put(char(0x00));
    }
    EXPECT_FALSE(openTable(dir, "X.DBF")->isReadOnly());
    std::ofstream(dir / "x.cdx") << "index";
    auto u = openTable(dir, "X.DBF");
    EXPECT_TRUE(u->isReadOnly());
    EXPECT_NE(u->readOnlyReason().find("x.cdx"), std::string::npos);
}

// A header that counts more records than the file holds: what is there reads, the rest is
// left out and reported, nothing is written.
TEST(DbaseWrite, TruncatedFileReadsWhatIsThere)
{
    fs::path dir = freshDir("truncated");
    {
        auto t = createTable(dir, "C.DBF", {fd("A", FieldType::Alpha, 4)}, {});
        for (int i = 0; i < 5; ++i)
            t->insertRecord({std::to_string(i)});
    }
    fs::resize_file(dir / "C.DBF", fs::file_size(dir / "C.DBF") - 8);  // 0x1A and 1.4 records gone
    auto t = openTable(dir, "C.DBF");
    EXPECT_EQ(t->recordCount(), 3u);
    EXPECT_TRUE(t->isReadOnly());
    EXPECT_NE(t->damage().find("der Kopf nennt 5 Datensätze, die Datei enthält nur 3"), std::string::npos)
        << t->damage();
    Record r;
    t->readRecord(2, r);
    EXPECT_EQ(dumpValue(r[0]), "2");
    try {
        t->readRecord(3, r);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("beschädigt"), std::string::npos) << e.what();
    }
}

// The code page comes from the language driver byte, and the caller's choice wins.
TEST(DbaseWrite, CodePages)
{
    fs::path dir = freshDir("codepages");
    CreateOptions co;
    co.codePage = "CP866";
    {
        auto t = createTable(dir, "Ф.DBF", {fd("ИМЯ", FieldType::Alpha, 10)}, co);
        t->insertRecord({"Привет"});
    }
    std::string bytes = readFile(dir / "Ф.DBF");
    EXPECT_EQ(uint8_t(bytes[29]), 0x65);
    auto t = openTable(dir, "Ф.DBF");
    EXPECT_EQ(t->fields()[0].name, "ИМЯ");
    EXPECT_EQ(dumpAll(*t), std::vector<std::string>{"Привет"});
    OpenOptions o;
    o.codePageOverride = "CP1252";
    auto raw = openTable(dir, "Ф.DBF", o);
    EXPECT_NE(dumpAll(*raw)[0], "Привет");
}

// Fields of other formats get the nearest dBASE type; what cannot be stored is refused.
TEST(DbaseWrite, ForeignFieldTypes)
{
    fs::path dir = freshDir("foreign");
    std::vector<FieldDef> fields = {fd("S", FieldType::Short), fd("N", FieldType::Number), fd("Y", FieldType::Currency),
                                    fd("T", FieldType::Time), fd("TS", FieldType::Timestamp), fd("B", FieldType::Blob)};
    CreateOptions co;
    co.variant = "vfp";
    {
        auto t = createTable(dir, "V.DBF", fields, co);
        t->insertRecord({int64_t(-5), 0.1, Decimal{"12.3456"}, Time{3600000}, Timestamp{int64_t(daysFromCivil(2002, 10, 10)) * 86400000 + 61000},
                         Bytes{0, 1, 2, 0x1A}});
    }
    auto t = openTable(dir, "V.DBF");
    EXPECT_EQ(dumpAll(*t), std::vector<std::string>{"-5\t0.1\t12.3456\t01:00:00\t2002-10-10 00:01:01\t0001021a"});
    co.variant = "dbase3";
    EXPECT_THROW(createTable(dir, "W.DBF", fields, co), Error);
    EXPECT_FALSE(fs::exists(dir / "W.DBF"));
}

} // namespace

namespace {

// A memo file whose header points its next free block far past the end: new memos still go to
// the end of the file, which stays small.
TEST(DbaseWrite, DamagedMemoHeaderDoesNotBlowUpTheFile)
{
    for (std::string variant : {"dbase3", "dbase4", "foxpro"}) {
        fs::path dir = freshDir("nextfree-" + variant);
        CreateOptions co;
        co.variant = variant;
        {
            auto t = createTable(dir, "M.DBF", {fd("M", FieldType::Memo)}, co);
            t->insertRecord({"erstes"});
        }
        fs::path memo = dir / (variant == "foxpro" ? "M.FPT" : "M.DBT");
        {
            std::fstream f(memo, std::ios::in | std::ios::out | std::ios::binary);
            f.write("\x7F\xFF\xFF\x7F", 4);
        }
        auto t = openTable(dir, "M.DBF");
        t->insertRecord({"zweites"});
        EXPECT_LT(fs::file_size(memo), 4096u) << variant;
        EXPECT_EQ(dumpAll(*t), (std::vector<std::string>{"erstes", "zweites"})) << variant;
    }
}

} // namespace

namespace {

// Reading only some fields gives the same values for them as reading the record, and leaves
// the caller's other values alone (SQL reads a record field by field).
TEST(DbaseRead, ReadFieldsDecodesTheAskedFields)
{
    KALVIO_NEED_CORPUS();
    fs::path p = testcorpus::file("dbase/infused-dbf/dbase_83.dbf");
    auto t = openTable(p.parent_path(), p.filename().string());
    Record all, some;
    for (uint64_t pos : {0u, 9u, 66u}) {
        t->readRecord(pos, all);
        some.assign(all.size(), Value(std::string("vorher")));
        t->readFields(pos, some, (1u << 0) | (1u << 6));
        ASSERT_EQ(some.size(), all.size());
        EXPECT_EQ(some[0], all[0]);
        EXPECT_EQ(some[6], all[6]);
        EXPECT_EQ(some[5], Value(std::string("vorher")));
    }
}

} // namespace
