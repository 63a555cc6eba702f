// Two table objects on one file: what one of them writes, the other one keeps (appends, deletes,
// updates, memos), and its count and positions follow. Checked with a fresh open and with
// dbfread (python3-dbfread) as independent reader.
#include "dbase_test_support.h"
#include "engine/dbase/dbase.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::dbasetest;

namespace {

// The live records as dbfread reads them, one tab-separated line each (memos of up to a few
// thousand characters are shortened to their length and first character, as shortMemo does).
std::vector<std::string> readDbfread(const fs::path& file)
{
    fs::path script = file.parent_path() / "read_dbfread.py";
    std::ofstream(script) << R"PY(
import sys, dbfread
def s(v):
    if v is None: return '\\N'
    v = str(v).rstrip(' \x00')  # dbfread keeps a dBASE IV memo's padding
    return v if len(v) < 100 else '%s*%d' % (v[0], len(v))
for r in dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict'):
    print('\t'.join(s(v) for k, v in r.items() if k != '_NullFlags'))
)PY";
    std::string out;
    FILE* p = popen(("/usr/bin/python3 " + script.string() + " " + file.string() + " 2>&1").c_str(), "r");
    if (!p)
        return {};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        if (nl == std::string::npos)
            nl = out.size();
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string shortMemo(const std::string& line)
{
    // The memo is the last cell; long ones as "<first char>*<length>".
    size_t tab = line.rfind('\t');
    std::string memo = line.substr(tab + 1);
    if (memo.size() < 100)
        return line;
    return line.substr(0, tab + 1) + memo[0] + "*" + std::to_string(memo.size());
}

uint32_t headerCount(const fs::path& file)
{
    std::string b = readFile(file);
    return uint32_t(uint8_t(b[4])) | uint32_t(uint8_t(b[5])) << 8 | uint32_t(uint8_t(b[6])) << 16 |
           uint32_t(uint8_t(b[7])) << 24;
}

Record row(int64_t id, const std::string& name, const std::string& memo) { return {id, name, memo}; }

struct SharedCase {
    std::string name;
    // Runs the steps on the two objects A and B, both opened (and counted) before.
    std::function<void(Table& a, Table& b)> steps;
    std::vector<std::string> expected;  // live records afterwards, ID\tNAME\tNOTES (long memos shortened)
    uint32_t headerCount;               // the header's count afterwards (deleted records included)
};

const std::vector<SharedCase> kCases = {
    {"AppendThenAppend",
     [](Table& a, Table& b) {
         EXPECT_EQ(a.insertRecord(row(4, "von A", "memo A")), 3u);
         EXPECT_EQ(b.insertRecord(row(5, "von B", "memo B")), 4u);
         EXPECT_EQ(a.insertRecord(row(6, "wieder A", "memo A2")), 5u);
         EXPECT_EQ(a.recordCount(), 6u);
         EXPECT_EQ(b.recordCount(), 6u);
     },
     {"1\teins\tm1", "2\tzwei\tm2", "3\tdrei\tm3", "4\tvon A\tmemo A", "5\tvon B\tmemo B", "6\twieder A\tmemo A2"},
     6},
    {"DeleteWhileOtherUpdates",
     [](Table& a, Table& b) {
         a.deleteRecord(0);
         // B still counts three records: its position 2 is the third record, which it updates.
         EXPECT_EQ(b.updateRecord(2, row(3, "drei neu", "m3 neu")), 1u);
         EXPECT_EQ(b.recordCount(), 2u);
         EXPECT_EQ(a.recordCount(), 2u);
         Record r;
         a.readRecord(1, r, true);
         EXPECT_EQ(dumpValue(r[1]), "drei neu");
     },
     {"2\tzwei\tm2", "3\tdrei neu\tm3 neu"},
     3},
    {"UpdateOfRecordDeletedElsewhereRefused",
     [](Table& a, Table& b) {
         // Deleting through B what A deleted changes nothing.
         a.deleteRecord(1);
         b.deleteRecord(1);
         EXPECT_EQ(b.recordCount(), 2u);
         // Updating through B what A deleted would bring it back: refused.
         a.deleteRecord(0);
         EXPECT_THROW(b.updateRecord(0, row(1, "wieder da", "m1")), Error);
         EXPECT_EQ(b.recordCount(), 1u);
     },
     {"3\tdrei\tm3"},
     3},
    {"MemoGrowsWhileOtherAppendsMemo",
     [](Table& a, Table& b) {
         a.updateRecord(1, row(2, "zwei", std::string(3000, 'y')));
         EXPECT_EQ(b.insertRecord(row(4, "vier", std::string(1500, 'z'))), 3u);
         a.updateRecord(0, row(1, "eins", std::string(2000, 'x')));
         EXPECT_EQ(b.insertRecord(row(5, "fünf", "kurz")), 4u);
         Record r;
         b.readRecord(0, r, true);
         EXPECT_EQ(dumpValue(r[2]), std::string(2000, 'x'));
         a.readRecord(3, r, true);
         EXPECT_EQ(dumpValue(r[2]), std::string(1500, 'z'));
     },
     {"1\teins\tx*2000", "2\tzwei\ty*3000", "3\tdrei\tm3", "4\tvier\tz*1500", "5\tfünf\tkurz"},
     5},
    {"CountSeesOtherAppends",
     [](Table& a, Table& b) {
         EXPECT_EQ(b.recordCount(), 3u);
         a.insertRecord(row(4, "vier", "m4"));
         a.insertRecord(row(5, "fünf", "m5"));
         EXPECT_EQ(b.recordCount(), 5u);
         Record r;
         b.readRecord(4, r, true);
         EXPECT_EQ(dumpValue(r[1]), "fünf");
         EXPECT_EQ(dumpValue(r[2]), "m5");
     },
     {"1\teins\tm1", "2\tzwei\tm2", "3\tdrei\tm3", "4\tvier\tm4", "5\tfünf\tm5"},
     5},
};

struct SharedParam {
    const SharedCase* c;
    std::string variant;
};

void PrintTo(const SharedParam& p, std::ostream* os) { *os << p.c->name << "/" << p.variant; }

class Shared : public ::testing::TestWithParam<SharedParam> {};

TEST_P(Shared, NothingTheOtherObjectWroteIsLost)
{
    const SharedCase& c = *GetParam().c;
    const std::string variant = GetParam().variant;
    fs::path dir = freshDir("shared-" + c.name + "-" + variant);
    fs::path file = dir / "T.DBF";
    {
        CreateOptions co;
        co.variant = variant;
        auto t = dbase::create(file, {fd("ID", FieldType::LargeInt), fd("NAME", FieldType::Alpha, 20),
                                      fd("NOTES", FieldType::Memo)},
                               co);
        t->insertRecord(row(1, "eins", "m1"));
        t->insertRecord(row(2, "zwei", "m2"));
        t->insertRecord(row(3, "drei", "m3"));
        t->flush();
    }
    {
        auto a = dbase::open(file, OpenOptions{});
        auto b = dbase::open(file, OpenOptions{});
        ASSERT_FALSE(a->isReadOnly());
        ASSERT_EQ(a->recordCount(), 3u);
        ASSERT_EQ(b->recordCount(), 3u);
        c.steps(*a, *b);
        // Both objects now show what is in the file.
        std::vector<std::string> viaA, viaB;
        for (auto& l : dumpAll(*a))
            viaA.push_back(shortMemo(l));
        for (auto& l : dumpAll(*b))
            viaB.push_back(shortMemo(l));
        EXPECT_EQ(viaA, c.expected);
        EXPECT_EQ(viaB, c.expected);
    }
    EXPECT_EQ(headerCount(file), c.headerCount);
    std::string bytes = readFile(file);
    uint32_t hl = uint32_t(uint8_t(bytes[8])) | uint32_t(uint8_t(bytes[9])) << 8;
    uint32_t rl = uint32_t(uint8_t(bytes[10])) | uint32_t(uint8_t(bytes[11])) << 8;
    EXPECT_EQ(bytes.size(), size_t(hl) + size_t(c.headerCount) * rl + 1);
    EXPECT_EQ(bytes.back(), '\x1A');

    auto fresh = dbase::open(file, OpenOptions{});
    std::vector<std::string> got;
    for (auto& l : dumpAll(*fresh))
        got.push_back(shortMemo(l));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(readDbfread(file), c.expected);
}

std::vector<SharedParam> allParams()
{
    std::vector<SharedParam> out;
    for (const auto& c : kCases)
        for (const char* v : {"dbase3", "dbase4", "foxpro", "vfp"})
            out.push_back({&c, v});
    return out;
}

INSTANTIATE_TEST_SUITE_P(TwoObjects, Shared, ::testing::ValuesIn(allParams()),
                         [](const ::testing::TestParamInfo<SharedParam>& i) {
                             return i.param.c->name + "_" + i.param.variant;
                         });

// An object that appended keeps its records when another one appends at once through the
// header it had read before: the later one starts from the header on disk.
TEST(Shared, ManyAlternatingAppendsKeepEveryRecord)
{
    fs::path dir = freshDir("shared-alternating");
    fs::path file = dir / "T.DBF";
    {
        CreateOptions co;
        co.variant = "dbase3";
        dbase::create(file, {fd("ID", FieldType::LargeInt), fd("NAME", FieldType::Alpha, 10)}, co);
    }
    auto a = dbase::open(file, OpenOptions{});
    auto b = dbase::open(file, OpenOptions{});
    std::vector<std::string> expected;
    for (int i = 1; i <= 200; ++i) {
        Table& t = (i % 3 == 0) ? *b : *a;
        std::string who = (i % 3 == 0) ? "B" : "A";
        EXPECT_EQ(t.insertRecord({int64_t(i), who}), uint64_t(i - 1));
        expected.push_back(std::to_string(i) + "\t" + who);
    }
    a.reset();
    b.reset();
    EXPECT_EQ(headerCount(file), 200u);
    auto fresh = dbase::open(file, OpenOptions{});
    EXPECT_EQ(dumpAll(*fresh), expected);
    EXPECT_EQ(readDbfread(file), expected);
}

} // namespace
