// dBASE IV memo blocks as real dBASE IV writes them: the text, then 0x1F 0x20 filler to the end
// of the block. Readers that take the stored length (which counts the block header) as the text's
// length, python3-dbfread among them, stop at the 0x1F and so read exactly the text.
#include "dbase_test_support.h"
#include "support/corpus.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::dbasetest;

namespace {

struct MemoCase {
    const char* name;
    std::string text;
};

// Lengths around the block's end: 504 fills a block of 512 with its 8-byte header exactly.
const std::vector<MemoCase> kMemos = {
    {"one letter", "a"},
    {"first memo of dbase_8b", "First memo\r\n"},
    {"one short of the block", std::string(503, 'k')},
    {"block exactly", std::string(504, 'x')},
    {"one past the block", std::string(505, 'y')},
    {"three blocks", std::string(1200, 'z')},
};

std::string hex(const std::string& s)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string run(const std::string& cmd, int& status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    status = pclose(p);
    return out;
}

bool haveDbfread()
{
    return std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") == 0;
}

// A dBASE IV table with one memo per case, in the order of kMemos.
fs::path writeMemos(const std::string& dirName)
{
    fs::path dir = freshDir(dirName);
    CreateOptions co;
    co.variant = "dbase4";
    auto t = createTable(dir, "M.DBF", {fd("ID", FieldType::Short), fd("NOTES", FieldType::Memo)}, co);
    int64_t id = 0;
    for (const MemoCase& c : kMemos)
        t->insertRecord({++id, c.text});
    t->flush();
    return dir;
}

// The memo block that record `index`'s memo pointer names (the pointer is 10 ASCII digits).
uint64_t memoBlock(const std::string& dbf, size_t index)
{
    const size_t headerLen = uint8_t(dbf[8]) | (uint8_t(dbf[9]) << 8);
    const size_t recordLen = uint8_t(dbf[10]) | (uint8_t(dbf[11]) << 8);
    // Fields: delete flag, ID (N 6), NOTES (M 10).
    const size_t at = headerLen + index * recordLen + recordLen - 10;
    return std::stoull(dbf.substr(at, 10));
}

TEST(DbaseMemoFiller, EveryMemoEndsWithTheFillerOfDbase4)
{
    fs::path dir = writeMemos("memo-filler-bytes");
    const std::string dbf = readFile(dir / "M.DBF");
    const std::string dbt = readFile(dir / "M.DBT");
    for (size_t i = 0; i < kMemos.size(); ++i) {
        SCOPED_TRACE(kMemos[i].name);
        const std::string& text = kMemos[i].text;
        const uint64_t start = memoBlock(dbf, i) * 512;
        ASSERT_LE(start + 8 + text.size(), dbt.size());
        EXPECT_EQ(dbt.substr(start + 8, text.size()), text);
        // Filler from the text's end to the end of its last block: 1F 20 1F 20 ...
        const uint64_t end = (start + 8 + text.size() + 8 + 511) / 512 * 512;
        ASSERT_LE(end, dbt.size());
        for (uint64_t p = start + 8 + text.size(); p < end; ++p)
            ASSERT_EQ(uint8_t(dbt[p]), (p - start - 8 - text.size()) % 2 == 0 ? 0x1F : 0x20) << "at byte " << p;
    }
}

TEST(DbaseMemoFiller, BlockLooksLikeTheOneDbase4Wrote)
{
    KALVIO_NEED_CORPUS();
    const fs::path corpus = testcorpus::folder() / "dbase/infused-dbf/dbase_8b.dbt";
    ASSERT_TRUE(fs::exists(corpus)) << corpus;
    const std::string theirs = readFile(corpus);
    fs::path dir = writeMemos("memo-filler-corpus");
    const std::string ours = readFile(dir / "M.DBT");
    const uint64_t block = memoBlock(readFile(dir / "M.DBF"), 1);  // "First memo\r\n"
    // Block header, text and the first filler pairs agree byte for byte.
    ASSERT_GE(theirs.size(), 512u + 28u);
    EXPECT_EQ(hex(ours.substr(block * 512, 28)), hex(theirs.substr(512, 28)));
}

TEST(DbaseMemoFiller, DbfreadReadsExactlyTheText)
{
    ASSERT_TRUE(haveDbfread()) << "python3-dbfread is missing (scripts/deps.sh installs it)";
    fs::path dir = writeMemos("memo-filler-dbfread");
    const fs::path script = dir / "memos.py";
    std::ofstream(script) << "import sys, dbfread\n"
                             "for r in dbfread.DBF(sys.argv[1], encoding='latin-1'):\n"
                             "    print(r['NOTES'].encode('latin-1').hex())\n";
    int status = 0;
    std::istringstream out(run("/usr/bin/python3 " + script.string() + " " + (dir / "M.DBF").string(), status));
    ASSERT_EQ(status, 0);
    std::vector<std::string> got;
    for (std::string line; std::getline(out, line);)
        got.push_back(line);
    ASSERT_EQ(got.size(), kMemos.size());
    for (size_t i = 0; i < kMemos.size(); ++i)
        EXPECT_EQ(got[i], hex(kMemos[i].text)) << kMemos[i].name;
}

TEST(DbaseMemoFiller, ARewrittenMemoIsReadExactlyToo)
{
    ASSERT_TRUE(haveDbfread()) << "python3-dbfread is missing (scripts/deps.sh installs it)";
    fs::path dir = writeMemos("memo-filler-rewrite");
    {
        // A shorter text goes into the blocks of the longer one it replaces.
        auto t = openTable(dir, "M.DBF");
        t->updateRecord(5, {int64_t(6), std::string("kurz")});
        t->flush();
    }
    const fs::path script = dir / "last.py";
    std::ofstream(script) << "import sys, dbfread\n"
                             "print(list(dbfread.DBF(sys.argv[1], encoding='latin-1'))[-1]['NOTES'].encode('latin-1').hex())\n";
    int status = 0;
    std::string got = run("/usr/bin/python3 " + script.string() + " " + (dir / "M.DBF").string(), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(got, hex("kurz") + "\n");
}

} // namespace
