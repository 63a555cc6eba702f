// dBASE tables cut short or with memo pointers that lead nowhere. A file that ends before the
// last records its header counts (common after another program crashed) still opens: the
// records that are there read, the missing ones are no rows, the table is read-only and
// damage() says what is wrong. A memo that cannot be found is an error when it is read.
#include "dbase_test_support.h"
#include "support/corpus.h"
#include "engine/dbase/dbase.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::dbasetest;

namespace {

constexpr int kRecords = 20;

std::string nameOf(int i) { return "Zeile " + std::to_string(i); }

void put32(std::string& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = char(uint8_t(v >> (8 * i)));
}

uint16_t get16(const std::string& b, size_t off) { return uint16_t(uint8_t(b[off]) | (uint8_t(b[off + 1]) << 8)); }

// Opens the table; checks that every record it counts reads as written and the next one is an
// error; returns the count.
uint64_t countAndCheck(Table& t)
{
    const uint64_t n = t.recordCount();
    Record r;
    for (uint64_t i = 0; i < n; ++i) {
        t.readRecord(i, r, true);
        EXPECT_EQ(dumpValue(r[0]), nameOf(int(i)));
    }
    EXPECT_THROW(t.readRecord(n, r), Error);
    return n;
}

} // namespace

TEST(DbaseDamage, EveryCutShowsOnlyTheRecordsThere)
{
    fs::path dir = freshDir("damage-cuts");
    {
        auto t = createTable(dir, "C.DBF", {fd("NAME", FieldType::Alpha, 30)}, {});
        for (int i = 0; i < kRecords; ++i)
            t->insertRecord({nameOf(i)});
    }
    const std::string whole = readFile(dir / "C.DBF");
    const size_t headerLength = get16(whole, 8);
    const size_t recordLength = get16(whole, 10);
    ASSERT_EQ(whole.size(), headerLength + kRecords * recordLength + 1);   // and the end mark
    for (size_t cut = headerLength; cut <= whole.size(); cut += 7) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        testfiles::writeFile(dir / "C.DBF", whole.substr(0, cut));
        auto t = openTable(dir, "C.DBF");
        const uint64_t there = std::min<uint64_t>((cut - headerLength) / recordLength, kRecords);
        EXPECT_EQ(countAndCheck(*t), there);
        if (there < kRecords) {
            EXPECT_TRUE(t->isReadOnly());
            EXPECT_EQ(t->damage(), "Tabelle C.DBF ist beschädigt: der Kopf nennt 20 Datensätze, die Datei enthält nur " +
                                       std::to_string(there) +
                                       "; nur diese sind zu sehen, und die Tabelle ist nur zum Lesen geöffnet");
            EXPECT_THROW(t->insertRecord({std::string("neu")}), Error);
        } else {
            EXPECT_FALSE(t->isReadOnly());
            EXPECT_EQ(t->damage(), "");
        }
    }
    // A header cut short is not a table.
    testfiles::writeFile(dir / "C.DBF", whole.substr(0, headerLength - 5));
    EXPECT_THROW(openTable(dir, "C.DBF"), Error);
    testfiles::writeFile(dir / "C.DBF", whole.substr(0, 10));
    EXPECT_THROW(openTable(dir, "C.DBF"), Error);
}

TEST(DbaseDamage, RecordCountLargerThanTheData)
{
    fs::path dir = freshDir("damage-count");
    {
        auto t = createTable(dir, "C.DBF", {fd("NAME", FieldType::Alpha, 30)}, {});
        for (int i = 0; i < kRecords; ++i)
            t->insertRecord({nameOf(i)});
    }
    std::string b = readFile(dir / "C.DBF");
    put32(b, 4, 5000);
    testfiles::writeFile(dir / "C.DBF", b);
    auto t = openTable(dir, "C.DBF");
    EXPECT_EQ(countAndCheck(*t), uint64_t(kRecords));
    EXPECT_NE(t->damage().find("der Kopf nennt 5000 Datensätze, die Datei enthält nur 20"), std::string::npos)
        << t->damage();
    EXPECT_TRUE(t->isReadOnly());
}

// The file is cut short while the table is open: the count follows the file, no row is blank.
TEST(DbaseDamage, CutWhileOpen)
{
    fs::path dir = freshDir("damage-open");
    {
        auto t = createTable(dir, "C.DBF", {fd("NAME", FieldType::Alpha, 30)}, {});
        for (int i = 0; i < kRecords; ++i)
            t->insertRecord({nameOf(i)});
    }
    auto t = openTable(dir, "C.DBF");
    EXPECT_EQ(countAndCheck(*t), uint64_t(kRecords));
    const std::string whole = readFile(dir / "C.DBF");
    fs::resize_file(dir / "C.DBF", get16(whole, 8) + 12 * get16(whole, 10) + 3);
    EXPECT_EQ(countAndCheck(*t), 12u);
    EXPECT_NE(t->damage().find("die Datei enthält nur 12"), std::string::npos) << t->damage();
}

TEST(DbaseDamage, MemoPointerBeyondTheMemoFile)
{
    for (std::string variant : {"dbase3", "dbase4", "foxpro"}) {
        SCOPED_TRACE(variant);
        fs::path dir = freshDir("damage-memo-" + variant);
        CreateOptions co;
        co.variant = variant;
        {
            auto t = createTable(dir, "M.DBF", {fd("NAME", FieldType::Alpha, 30), fd("TEXT", FieldType::Memo)}, co);
            t->insertRecord({nameOf(0), std::string("ein Memo, das in der Memodatei steht")});
            t->insertRecord({nameOf(1), std::string("noch eines")});
        }
        const std::string memoExt = variant == "foxpro" ? ".FPT" : ".DBT";
        {
            auto t = openTable(dir, "M.DBF");
            EXPECT_EQ(t->readBlob(0, 1).asText(), "ein Memo, das in der Memodatei steht");
        }
        // The second record's pointer leads far beyond the memo file's end.
        std::string b = readFile(dir / "M.DBF");
        const size_t headerLength = get16(b, 8), recordLength = get16(b, 10);
        const size_t at = headerLength + recordLength + 1 + 30;
        if (uint8_t(b[64 + 16]) == 4)
            put32(b, at, 900000);   // a binary block number
        else
            b.replace(at, 10, "0000900000");
        testfiles::writeFile(dir / "M.DBF", b);
        auto t = openTable(dir, "M.DBF");
        EXPECT_EQ(t->readBlob(0, 1).asText(), "ein Memo, das in der Memodatei steht");
        Record r;
        t->readRecord(1, r, false);   // the grid's read: the memo is not loaded
        EXPECT_EQ(dumpValue(r[0]), nameOf(1));
        // Read with its memos, the record keeps the lost memo as a stub (never as an empty
        // text); reading the memo itself says what is wrong.
        t->readRecord(1, r, true);
        EXPECT_EQ(dumpValue(r[0]), nameOf(1));
        EXPECT_EQ(r[1].kind(), Value::Kind::BlobStub);
        try {
            t->readBlob(1, 1);
            ADD_FAILURE() << "read a memo that is not there";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("Tabelle M.DBF ist beschädigt: Memodatei"), std::string::npos)
                << e.what();
        }
        // The memo file cut short inside the first memo (whose length its block states; a
        // dBASE III memo runs to its end mark or the end of the file).
        t.reset();
        if (variant == "dbase3")
            continue;
        fs::path memo = dir / ("M" + memoExt);
        fs::resize_file(memo, 530);
        auto u = openTable(dir, "M.DBF");
        try {
            u->readBlob(0, 1);
            ADD_FAILURE() << "read a memo cut short";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("Tabelle M.DBF ist beschädigt: Memodatei"), std::string::npos)
                << e.what();
        }
    }
}

// A corpus table cut short: what is left reads, the rest is reported.
TEST(DbaseDamage, CorpusTableCutShort)
{
    KALVIO_NEED_CORPUS();
    const fs::path source = testcorpus::folder() / "dbase/dbffile/dbase_03_fixed.dbf";
    ASSERT_TRUE(fs::exists(source)) << source;
    fs::path dir = freshDir("damage-corpus");
    const std::string whole = readFile(source);
    const size_t headerLength = get16(whole, 8), recordLength = get16(whole, 10);
    const uint32_t count = uint32_t(uint8_t(whole[4])) | (uint32_t(uint8_t(whole[5])) << 8);
    ASSERT_GT(count, 3u);
    testfiles::writeFile(dir / "kaputt.dbf", whole.substr(0, headerLength + 2 * recordLength + recordLength / 2));
    auto t = openTable(dir, "kaputt.dbf");
    EXPECT_EQ(t->recordCount(), 2u);
    Record r;
    t->readRecord(1, r);
    EXPECT_THROW(t->readRecord(2, r), Error);
    EXPECT_NE(t->damage().find("die Datei enthält nur 2"), std::string::npos) << t->damage();
}
