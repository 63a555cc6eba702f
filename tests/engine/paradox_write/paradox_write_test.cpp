// The Paradox writer: created tables, inserts, updates and deletes read back by our reader,
// by Debian's pxlib (an independent reader) and by an independent check of the block chain,
// the header counters and the primary index (.PX) on the raw bytes (checkStructure below).
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/paradox/paradox_table.h"
#include "engine/tables/tables.h"
#include "paradox_write_support.h"
#include "support/files.h"
#include "support/corpus.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace kalvio;

namespace {

// Root folder of the test corpus. Every test that reads from it calls KALVIO_NEED_CORPUS first.
const fs::path kCorpus = testcorpus::file("paradox");

using pxwtest::TempDir;
using pxwtest::runCommand;
using pxwtest::hexOf;

// Reads a whole file as raw bytes. A file that cannot be opened gives an empty vector, and the
// size asserts in checkStructure then catch it.
std::vector<uint8_t> fileBytes(const fs::path& p)
{
    // Opened in binary mode so that no byte of a block or header is translated.
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Little-endian decoders for the header and block fields. For example, the bytes {0x34, 0x12} give
// 0x1234, and le32 of {1, 0, 0, 0} gives 1.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Reads two bytes big-endian after flipping the top bit of the first one. This is how child block
// numbers and record counts in .PX entries are read. For example, {0x80, 0x05} gives 5 and {0x81,
// 0x00} gives 256.
uint32_t dataShort(const uint8_t* p) { return uint32_t(((p[0] ^ 0x80) << 8) | p[1]); }


// Splits program output at newlines. A final line without a newline is still kept, and a trailing
// newline adds no empty line.
std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l);
    return v;
}

// Unlike lines(), this keeps empty fields, so NULL and blank cells keep their column. "a\t\tb"
// gives {"a", "", "b"} and "" gives {""}. The loop ends after pushing the piece that has no
// separator after it.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> v;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        v.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos)
            return v;
        start = p + 1;
    }
}

// Escapes one character at a time, so a backslash produced for a tab is never escaped again.
// "A<tab>B" becomes the five characters A, backslash, t, B. randomRecord uses words with a tab and
// a newline to exercise this.
std::string escapeText(const std::string& s)
{
    std::string o;
    for (char c : s) {
        if (c == '\\') o += "\\\\";
        else if (c == '\t') o += "\\t";
        else if (c == '\n') o += "\\n";
        else if (c == '\r') o += "\\r";
        else o += c;
    }
    return o;
}


// Our value in the form kalvio_pxdump prints it; blobs and BCD as "?" (not compared).
std::string pxForm(const FieldDef& f, const Value& v)
{
    // Both sides mask the same columns: pxlibRecords turns exactly these field types into "?".
    // Comparisons therefore never depend on blob or BCD values.
    if (f.type == FieldType::BCD || isBlobType(f.type))
        return "?";
    // "\N" stands for NULL, the same text that pxlibLines in the batch test takes from the reader.
    if (v.isNull())
        return "\\N";
    // 17 significant digits are enough to round-trip any double. Equal text therefore means an
    // equal value, and two different values never print alike.
    char buf[64];
    switch (v.kind()) {
    case Value::Kind::Text: return escapeText(v.asText());
    case Value::Kind::Int: return std::to_string(v.asInt());
    case Value::Kind::Float: std::snprintf(buf, sizeof buf, "%.17g", v.asFloat()); return buf;
    case Value::Kind::Bool: return v.asBool() ? "1" : "0";
    // Dates print as their day number and times as milliseconds. CreatedHeadersFollowTheVariant
    // relies on this when it expects 728783 for a date column.
    case Value::Kind::Date: return std::to_string(v.asDate().day);
    case Value::Kind::Time: return std::to_string(v.asTime().ms);
    // Timestamps go through a double and %.17g, so a millisecond count prints as an integer with
    // no decimal point.
    case Value::Kind::Timestamp: std::snprintf(buf, sizeof buf, "%.17g", double(v.asTimestamp().ms)); return buf;
    case Value::Kind::Bytes: return hexOf(v.asBytes());
    // Any other kind prints as "?", so it can only match a masked or equally unknown cell.
    default: return "?";
    }
}

// Records as pxlib reads them (sorted: pxlib may read blocks in file order), blobs and BCD masked.
std::vector<std::string> pxlibRecords(const fs::path& db, const std::vector<FieldDef>& fields, int* status)
{
    // Both paths are in single quotes so that folders with spaces reach the reader whole. stderr
    // is dropped, and the exit code comes back through status.
    std::string out = runCommand(std::string("'") + KALVIO_PXDUMP_PATH + "' '" + db.string() + "' 2>/dev/null", status);
    auto ls = lines(out);
    std::vector<std::string> recs;
    // Starts at the second line: the first line of the output is the counts line, not a record.
    for (size_t i = 1; i < ls.size(); ++i) {
        auto cells = split(ls[i], '\t');
        // Masks only cells that have a matching field definition. Extra cells pass through
        // unchanged and then fail the comparison.
        for (size_t k = 0; k < cells.size() && k < fields.size(); ++k)
            if (fields[k].type == FieldType::BCD || isBlobType(fields[k].type))
                cells[k] = "?";
        std::string joined;
        for (size_t k = 0; k < cells.size(); ++k)
            joined += (k ? "\t" : "") + cells[k];
        recs.push_back(joined);
    }
    // Sorted because, read without its index, pxlib may return blocks in file order and not in key
    // order. ourRecords sorts too, so the two lists compare regardless of order.
    std::sort(recs.begin(), recs.end());
    return recs;
}

// Our reader's records in pxForm text, sorted like pxlibRecords, so both can be compared line for
// line.
std::vector<std::string> ourRecords(Table& t)
{
    std::vector<std::string> recs;
    Record r;
    for (uint64_t i = 0; i < t.recordCount(); ++i) {
        // Blob and BCD columns become "?" in pxForm, so whatever this read returns for them does
        // not affect the result.
        t.readRecord(i, r, false);
        std::string joined;
        for (size_t k = 0; k < r.size(); ++k)
            joined += (k ? "\t" : "") + pxForm(t.fields()[k], r[k]);
        recs.push_back(joined);
    }
    std::sort(recs.begin(), recs.end());
    return recs;
}

// Independent check of a table's structure: the chain, the header counters, the free list and,
// for a keyed table, the .PX tree (every level-1 entry is a data block's first key, block and
// count, in chain order; upper entries hold their child's first key and record sum).
void checkStructure(const fs::path& db, const fs::path& pxPath)
{
    // Every failure below is reported with the .DB path, which matters when one test checks
    // several tables.
    SCOPED_TRACE(db.string());
    auto d = fileBytes(db);
    // 0x58 covers every header offset read below, the highest being the two-byte free list head at
    // 0x4D.
    ASSERT_GE(d.size(), 0x58u);
    // Block size is stored as a count of KiB at byte 5. For example, 2 gives 2048-byte blocks.
    const uint32_t recSize = le16(&d[0]), headerSize = le16(&d[2]), blockSize = d[5] * 1024u;
    const uint32_t records = le32(&d[6]), used = le16(&d[0x0A]), fileBlocks = le16(&d[0x0C]);
    const uint32_t first = le16(&d[0x0E]), last = le16(&d[0x10]), freeHead = le16(&d[0x4D]);
    // Byte 4 is 0 for a keyed table. Only keyed tables have their .PX checked further down.
    const bool keyed = d[4] == 0;
    EXPECT_EQ(d[0x14], 0);
    // The file holds the header and whole blocks, nothing more. For example, with a 2048-byte
    // header and 7 blocks of 2048 bytes the file must be 16384 bytes.
    EXPECT_EQ(d.size(), headerSize + uint64_t(fileBlocks) * blockSize);
    // One entry per data block in chain order: its number, its record count and its first record's
    // bytes. The first record's leading bytes are compared with the level-1 index key later.
    struct Blk {
        uint32_t block, count;
        std::vector<uint8_t> firstRec;
    };
    std::vector<Blk> chain;
    std::set<uint32_t> seen;
    uint32_t prev = 0;
    uint64_t total = 0;
    // Blocks are numbered from 1 and 0 ends the chain. In each block, bytes 0–1 hold the next
    // block, 2–3 the previous one and 4–5 the offset of its last record, and records start at byte
    // 6.
    for (uint32_t b = first; b != 0;) {
        // The seen set stops on a cycle or on a block reached twice. The bound check stops on a
        // number past the file's end before it is used as an offset.
        ASSERT_TRUE(b <= fileBlocks && seen.insert(b).second) << "chain broken at " << b;
        const uint8_t* p = &d[headerSize + size_t(b - 1) * blockSize];
        EXPECT_EQ(le16(p + 2), prev) << "prev of block " << b;
        int16_t lastOff = int16_t(le16(p + 4));
        // A negative last-record offset marks an empty block. An empty block must have been moved
        // to the free list, not left in the chain.
        ASSERT_GE(lastOff, 0) << "empty block " << b << " in the chain";
        // The offset is of the last record, hence +1. For example, with 263-byte records an offset
        // of 1578 means 1578 / 263 + 1 = 7 records.
        uint32_t count = uint32_t(lastOff) / recSize + 1;
        chain.push_back({b, count, std::vector<uint8_t>(p + 6, p + 6 + recSize)});
        total += count;
        prev = b;
        b = le16(p);
    }
    // The header's record count, used-block count and last block must all agree with the chain as
    // walked.
    EXPECT_EQ(total, records);
    EXPECT_EQ(chain.size(), used);
    EXPECT_EQ(chain.empty() ? 0u : chain.back().block, last);
    // After any change the writer keeps block 1 at the head of a non-empty chain.
    if (!chain.empty()) {
        EXPECT_EQ(first, 1u) << "block 1 heads the chain";
    }
    uint32_t freeCount = 0;
    // The free list follows only the next pointers. It shares the seen set with the chain, so a
    // block that is both in the chain and free fails here.
    for (uint32_t b = freeHead; b != 0;) {
        ASSERT_TRUE(b <= fileBlocks && seen.insert(b).second) << "free list broken at " << b;
        ++freeCount;
        b = le16(&d[headerSize + size_t(b - 1) * blockSize]);
    }
    // No block may be lost: chain blocks plus free blocks account for the whole file.
    EXPECT_EQ(freeCount + used, fileBlocks) << "every block is in the chain or free";
    if (!keyed)
        return;

    auto x = fileBytes(pxPath);
    ASSERT_GE(x.size(), 0x58u);
    // An index entry is the key plus 6 bytes. Child and count are the first 4 of those bytes, and
    // the last 2 are not checked here.
    const uint32_t keySize = le16(&x[0]) - 6, pxHeader = le16(&x[2]), pxBlock = x[5] * 1024u;
    const uint32_t root = le16(&x[0x1E]), levels = x[0x20];
    EXPECT_EQ(x[4], 1);
    // An empty table's index must have no levels and an entry count of 0. There is nothing more to
    // walk.
    if (chain.empty()) {
        EXPECT_EQ(levels, 0u);
        EXPECT_EQ(le32(&x[6]), 0u);
        return;
    }
    ASSERT_GE(levels, 1u);
    const uint32_t entrySize = keySize + 6;
    uint32_t entries = 0, nodes = 0;
    // Level-1 entries in the order the tree walk meets them, left to right. This must be the data
    // chain's order.
    std::vector<std::tuple<std::vector<uint8_t>, uint32_t, uint32_t>> level1;
    // Returns the first key and the record sum of a subtree.
    std::function<std::pair<std::vector<uint8_t>, uint32_t>(uint32_t, uint32_t)> walk =
        [&](uint32_t block, uint32_t level) -> std::pair<std::vector<uint8_t>, uint32_t> {
        ++nodes;
        // at() throws on a block outside the file. gtest reports that as a failure instead of
        // reading out of bounds.
        const uint8_t* p = &x.at(pxHeader + size_t(block - 1) * pxBlock);
        int16_t lastOff = int16_t(le16(p + 4));
        EXPECT_GE(lastOff, 0);
        // A negative offset has already been reported. It counts as no entries so the walk can go
        // on and report more.
        uint32_t n = lastOff < 0 ? 0 : uint32_t(lastOff) / entrySize + 1;
        entries += n;
        uint32_t sum = 0;
        std::vector<uint8_t> firstKey;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = p + 6 + size_t(i) * entrySize;
            std::vector<uint8_t> key(e, e + keySize);
            uint32_t child = dataShort(e + keySize), count = dataShort(e + keySize + 2);
            if (i == 0)
                firstKey = key;
            if (level == 1) {
                level1.emplace_back(key, child, count);
            } else {
                auto [k, s] = walk(child, level - 1);
                EXPECT_EQ(k, key) << "upper entry key = first key of its child";
                // Upper counts are capped at 32767. For example, a subtree that holds 40000
                // records must store 32767.
                EXPECT_EQ(std::min<uint32_t>(s, 32767), count) << "upper entry count = records below";
            }
            // The sum adds the stored counts, so a parent is compared with the capped values of
            // its children.
            sum += count;
        }
        return {firstKey, sum};
    };
    walk(root, levels);
    // The header's entry count covers the entries of every node at every level, not just level 1.
    EXPECT_EQ(le32(&x[6]), entries);
    // All index blocks form one chain, root first (as other readers walk an index file).
    EXPECT_EQ(le16(&x[0x0E]), root);
    uint32_t walked = 0, prevBlock = 0, lastBlock = 0;
    // The walked <= nodes bound ends a looping chain one step after it has visited more blocks
    // than the tree has nodes. The following check then fails.
    for (uint32_t b = le16(&x[0x0E]); b != 0 && walked <= nodes;) {
        const uint8_t* p = &x.at(pxHeader + size_t(b - 1) * pxBlock);
        EXPECT_EQ(le16(p + 2), prevBlock);
        prevBlock = lastBlock = b;
        ++walked;
        b = le16(p);
    }
    EXPECT_EQ(walked, nodes);
    EXPECT_EQ(le16(&x[0x10]), lastBlock);
    // The header's used-block count must equal the number of index nodes the tree walk visited.
    EXPECT_EQ(le16(&x[0x0A]), nodes);
    // Level 1 maps one to one onto the data chain: the same block, the same count, and as key the
    // first keySize bytes of that block's first record.
    ASSERT_EQ(level1.size(), chain.size());
    for (size_t i = 0; i < chain.size(); ++i) {
        auto& [key, child, count] = level1[i];
        EXPECT_EQ(child, chain[i].block) << "entry " << i;
        EXPECT_EQ(count, chain[i].count) << "entry " << i;
        EXPECT_EQ(key, std::vector<uint8_t>(chain[i].firstRec.begin(), chain[i].firstRec.begin() + keySize))
            << "entry " << i;
    }
}

using pxwtest::fd;

// One field of each type, with the Long "Nr" as key. AutoInc comes last and is left blank by
// randomRecord so the table hands out its values.
std::vector<FieldDef> everyType()
{
    return {fd("Nr", FieldType::Long, 0, true),
            fd("Name", FieldType::Alpha, 20),
            fd("Kurz", FieldType::Short),
            fd("Lang", FieldType::Long),
            fd("Zahl", FieldType::Number),
            fd("Betrag", FieldType::Currency),
            fd("Genau", FieldType::BCD, 32, false, 4),
            fd("Datum", FieldType::Date),
            fd("Zeit", FieldType::Time),
            fd("Stempel", FieldType::Timestamp),
            fd("Ja", FieldType::Logical),
            fd("Roh", FieldType::Bytes, 8),
            fd("Notiz", FieldType::Memo, 20),
            fd("Daten", FieldType::Blob, 10),
            fd("Bild", FieldType::Graphic, 10),
            fd("Zähler", FieldType::AutoInc)};
}

// A record matching everyType, field by field. Every value except the key and the counter may be
// NULL.
Record randomRecord(std::mt19937& rng, int key)
{
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    // Roughly one value in six becomes NULL, so NULLs are tested in every column.
    auto maybe = [&](Value v) { return pick(6) == 0 ? Value() : v; };
    // Words with umlauts, a tab and a newline test the code page and the escaping in pxForm.
    static const char* words[] = {"Äpfel", "Birne", "Größe", "Straße", "café", "A\tB", "Zeile\nzwei", "x"};
    std::string name = words[pick(8)];
    name += std::to_string(pick(1000));
    Bytes raw(8);
    for (auto& c : raw)
        c = uint8_t(rng());
    // The last of the 8 bytes is never zero.
    raw[7] |= 1;
    // About one memo in three is 5 characters long, the rest 3000 to 5999. The text after the run
    // ends in a non-ASCII letter.
    std::string memo(size_t(pick(3) == 0 ? 5 : 3000 + pick(3000)), 'm');
    memo += "Ende ü";
    Bytes blob(size_t(1 + pick(5000)));
    for (auto& c : blob)
        c = uint8_t(rng());
    Bytes image(size_t(100 + pick(9000)), 0x42);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    char dec[64];
    // Text for the BCD field with four decimals. For example, -123456.0042.
    std::snprintf(dec, sizeof dec, "%d.%04d", pick(2000000) - 1000000, pick(10000));
    return {Value(int64_t(key)),
            maybe(Value(name)),
            maybe(Value(int64_t(pick(65535) - 32767))),
            maybe(Value(int64_t(int32_t(rng() | 1u)))),
            maybe(Value(real(rng))),
            maybe(Value(double(pick(1000000)) / 100.0)),
            maybe(Value(*Decimal::parse(dec))),
            maybe(Value(Date{daysFromCivil(1900 + pick(200), 1 + pick(12), 1 + pick(28))})),
            maybe(Value(Time{pick(86400000)})),
            maybe(Value(Timestamp{int64_t(daysFromCivil(1990 + pick(40), 1 + pick(12), 1 + pick(28))) * 86400000 +
                                  pick(86400) * 1000})),
            maybe(Value(pick(2) == 0)),
            maybe(Value(raw)),
            maybe(Value(memo)),
            maybe(Value(blob)),
            maybe(Value(image)),
            Value()};
}

// BCD reads back canonical ("12.5000" -> "12.5").
Value normalized(const Value& v)
{
    // Re-parses the decimal text so that the expected value takes the same form as the one read
    // back.
    if (v.kind() == Value::Kind::Decimal)
        return Value(*Decimal::parse(v.asDecimal().text));
    return v;
}

// Opens with default options, which allow writing. Named this way for the tests that reopen a
// table.
std::unique_ptr<Table> openRw(const fs::path& dir, const std::string& name)
{
    return openTable(dir, name);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TEST(ParadoxWrite, RandomRecordsOfEveryTypeRoundTripInKeyOrder)
{
    // Paradox 7 and 5 headers go through the same records and checks.
    for (std::string variant : {"7", "5"}) {
        SCOPED_TRACE("Paradox " + variant);
        TempDir dir;
        std::mt19937 rng(42);
        std::map<int, Record> expected;
        {
            // The options are the code page (empty here) and the variant.
            auto t = createTable(dir.path(), "ALLE.DB", everyType(), {"", variant});
            for (int i = 0; i < 400; ++i) {
                // A key drawn twice is skipped, so no insert is refused. The map then holds
                // exactly the records written, in key order.
                int key = int(rng() % 100000);
                if (expected.count(key))
                    continue;
                Record r = randomRecord(rng, key);
                t->insertRecord(r);
                expected[key] = r;
            }
        }
        // The writing object was destroyed at the end of the block above, so this read goes
        // through a new object.
        auto t = openRw(dir.path(), "ALLE.DB");
        ASSERT_EQ(t->recordCount(), expected.size());
        Record got;
        uint64_t pos = 0;
        int64_t autoinc = 0;
        std::set<int64_t> counters;
        for (auto& [key, want] : expected) {
            t->readRecord(pos++, got, true);
            ASSERT_EQ(got.size(), want.size());
            // The counter field is left out here because its value comes from the table, not from
            // randomRecord.
            for (size_t k = 0; k + 1 < want.size(); ++k)
                EXPECT_EQ(got[k], normalized(want[k])) << "key " << key << " field " << t->fields()[k].name;
            counters.insert(got.back().asInt());
            autoinc = std::max(autoinc, got.back().asInt());
        }
        // Distinct values whose largest equals the record count can only be 1 to N, one for each
        // record.
        EXPECT_EQ(counters.size(), expected.size()) << "every record got its own counter";
        EXPECT_EQ(autoinc, int64_t(expected.size()));
        auto h = fileBytes(dir.path() / "ALLE.DB");
        EXPECT_EQ(le32(&h[0x49]), expected.size()) << "last autoincrement value in the header";
        // The header's version byte depends on the variant: 12 for Paradox 7, 11 for Paradox 5.
        EXPECT_EQ(h[0x39], variant == "7" ? 12 : 11);
        checkStructure(dir.path() / "ALLE.DB", dir.path() / "ALLE.PX");

        // Debian's pxlib reads the same values (blobs and BCD are beyond it).
        int status = -1;
        // Read without the index, so this checks the data blocks themselves. ourRecords is sorted
        // to match.
        auto px = pxlibRecords(dir.path() / "ALLE.DB", t->fields(), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(px, ourRecords(*t));
    }
}

// Copies corpus tables with the tool, some with a code page and an older variant. Each copy is
// then compared with its source by our reader and by pxlib, and its structure is checked.
TEST(ParadoxWrite, PxlibReadsCopiesOfCorpusTables)
{
    KALVIO_NEED_CORPUS();
    struct Case {
        const char* table;
        const char* options;
    };
    const Case cases[] = {
        {"paradoxdriver/fields/long.db", ""},
        {"paradoxdriver/fields/date7.db", ""},
        {"paradoxdriver/fields/time.db", ""},
        {"paradoxdriver/fields/timestamp.db", ""},
        {"paradoxdriver/fields/logical.db", ""},
        {"paradoxdriver/fields/bytes.db", ""},
        {"paradoxdriver/db/DECIMAL.DB", ""},
        {"paradoxdriver/db/GENERAL.DB", "--codepage CP936"},
        {"paradoxdriver/geog/County.DB", "--codepage CP437"},
        {"paradoxdriver/geog/tblAC.DB", "--codepage CP437 --variant 5"},
        {"paradoxdriver/geog/tblsttes.DB", "--codepage CP437"},
        {"paradoxReader/PCLDATA/PCL.DB", "--codepage CP437 --variant 4"},
        {"preston/COLL.DB", "--codepage CP437"},
        {"Rparadox/extdata/TypSammlung.DB", ""},
        {"Rparadox/extdata/of_cp866.db", "--codepage CP866 --variant 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        fs::path src = kCorpus / c.table;
        fs::path dst = dir.path() / fs::path(c.table).filename();
        int status = -1;
        // stderr is merged into the output so a failed copy shows the tool's own message.
        std::string err = runCommand(std::string("'") + KALVIO_TOOL_PATH + "' copy " + c.options + " '" + src.string() +
                                  "' '" + dst.string() + "' 2>&1",
                              &status);
        ASSERT_EQ(status, 0) << err;
        auto source = openTable(src.parent_path(), src.filename().string());
        auto copy = openTable(dst.parent_path(), dst.filename().string());
        ASSERT_EQ(copy->recordCount(), source->recordCount());
        // Our reader: the copy holds the source's values in the source's order.
        Record a, b;
        for (uint64_t i = 0; i < source->recordCount(); ++i) {
            source->readRecord(i, a, true);
            copy->readRecord(i, b, true);
            ASSERT_EQ(a.size(), b.size());
            for (size_t k = 0; k < a.size(); ++k) {
                // Floats are compared as doubles.
                if (a[k].kind() == Value::Kind::Float && b[k].kind() == Value::Kind::Float)
                    EXPECT_EQ(a[k].asFloat(), b[k].asFloat());
                else if (a[k].kind() == Value::Kind::Date && a[k].asDate().day <= 0)
                    continue; // dates before year 1 are kept as they are but not compared here
                else
                    EXPECT_EQ(a[k], b[k]) << "record " << i << " field " << k;
            }
        }
        // pxlib: the copy's values as an independent reader sees them.
        std::vector<std::string> px = pxlibRecords(dst, copy->fields(), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(px, ourRecords(*copy));
        // The index takes the .DB's letter case: County.DB goes with County.PX and long.db with
        // long.px.
        std::string pxName = dst.stem().string() + (dst.extension() == ".db" ? ".px" : ".PX");
        checkStructure(dst, dir.path() / pxName);
    }
}

// With 3000 random keys this grows the index beyond one level. The structure is checked along the
// way and at the end.
TEST(ParadoxWrite, KeyedInsertsSplitBlocksAndKeepTheIndexValid)
{
    TempDir dir;
    // 206-byte records: nine to a 2K block, so a few thousand records make many blocks and a
    // three-level index.
    std::vector<FieldDef> fields{fd("Schlüssel", FieldType::Alpha, 200, true), fd("Wert", FieldType::Long)};
    auto t = createTable(dir.path(), "viele.db", fields);
    std::mt19937 rng(7);
    std::set<std::string> keys;
    for (int i = 0; i < 3000; ++i) {
        char k[32];
        // Keys have eight fixed digits, so the set's text order is also the table's key order.
        std::snprintf(k, sizeof k, "K%08u", unsigned(rng() % 100000000));
        if (!keys.insert(k).second)
            continue;
        t->insertRecord({Value(std::string(k)), Value(int64_t(i))});
        // Checks after attempts 1000, 2000 and 3000. If that attempt drew a duplicate key, the
        // continue above skips that check.
        if (i % 1000 == 999)
            checkStructure(dir.path() / "viele.db", dir.path() / "viele.px");
    }
    ASSERT_EQ(t->recordCount(), keys.size());
    Record r;
    uint64_t pos = 0;
    for (const auto& k : keys) {
        t->readRecord(pos++, r);
        ASSERT_EQ(r[0].asText(), k);
    }
    auto px = fileBytes(dir.path() / "viele.px");
    // Byte 0x20 is the number of index levels, the same field checkStructure reads.
    EXPECT_GE(px[0x20], 2) << "the index grew beyond one level";
    checkStructure(dir.path() / "viele.db", dir.path() / "viele.px");
    // Key search finds them through the order the writer kept.
    for (const auto& k : {*keys.begin(), *keys.rbegin(), *std::next(keys.begin(), 1234)}) {
        auto found = t->findKey(Value(k));
        ASSERT_TRUE(found);
        t->readRecord(*found, r);
        EXPECT_EQ(r[0].asText(), k);
    }
    // A duplicate key is refused.
    try {
        // The smallest existing key, so the refusal cannot depend on where the key would go.
        t->insertRecord({Value(*keys.begin()), Value(int64_t(1))});
        FAIL() << "duplicate accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), msg::kKeyViolation);
    }
}

// Runs keyed and unkeyed, with 250-byte text fields so that 600 records fill many blocks.
TEST(ParadoxWrite, DeletingToEmptyAndReusingFreedBlocks)
{
    for (bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "unkeyed");
        TempDir dir;
        std::vector<FieldDef> fields{fd("Nr", FieldType::Long, 0, keyed), fd("Text", FieldType::Alpha, 250)};
        auto t = createTable(dir.path(), "weg.db", fields);
        std::mt19937 rng(3);
        // Keys 0, 7, ..., 4193, inserted in random order so keyed inserts land all over the chain.
        std::vector<int> keys(600);
        for (int i = 0; i < 600; ++i)
            keys[size_t(i)] = i * 7;
        std::shuffle(keys.begin(), keys.end(), rng);
        for (int k : keys)
            t->insertRecord({Value(int64_t(k)), Value("Text " + std::to_string(k))});
        const auto fullSize = fs::file_size(dir.path() / "weg.db");
        // Delete a run of 300 records (whole blocks empty out), then fill up again: the file
        // does not grow.
        for (int i = 0; i < 300; ++i)
            t->deleteRecord(100);
        checkStructure(dir.path() / "weg.db", dir.path() / "weg.px");
        // Byte 0x4D is the free list head. It must be non-zero once whole blocks are empty.
        EXPECT_NE(le16(&fileBytes(dir.path() / "weg.db")[0x4D]), 0) << "freed blocks are listed";
        for (int i = 0; i < 300; ++i)
            t->insertRecord({Value(int64_t(10000 + i)), Value(std::string("neu"))});
        checkStructure(dir.path() / "weg.db", dir.path() / "weg.px");
        // (the run of deletes leaves two part-filled blocks at its ends: one block more at most)
        EXPECT_LE(fs::file_size(dir.path() / "weg.db"), fullSize + 2048) << "freed blocks were reused";
        // Delete everything: header only, as a new table.
        while (t->recordCount() > 0)
            t->deleteRecord(rng() % t->recordCount());
        checkStructure(dir.path() / "weg.db", dir.path() / "weg.px");
        auto h = fileBytes(dir.path() / "weg.db");
        // With no records the file is just its header: its size equals the header size stored at
        // byte 2.
        EXPECT_EQ(h.size(), le16(&h[2]));
        EXPECT_EQ(le32(&h[6]), 0u);
        // A table that was deleted to empty must take records again.
        t->insertRecord({Value(int64_t(5)), Value("wieder")});
        // openRw runs before the old object is released, so both objects briefly hold the same
        // files.
        t = openRw(dir.path(), "weg.db");
        ASSERT_EQ(t->recordCount(), 1u);
        Record r;
        t->readRecord(0, r);
        EXPECT_EQ(r[1].asText(), "wieder");
        checkStructure(dir.path() / "weg.db", dir.path() / "weg.px");
    }
}

TEST(ParadoxWrite, UpdateMovesAChangedKeyAndKeepsBlobStubs)
{
    TempDir dir;
    std::vector<FieldDef> fields{fd("Nr", FieldType::Short, 0, true), fd("Name", FieldType::Alpha, 30),
                                 fd("Notiz", FieldType::Memo, 15)};
    auto t = createTable(dir.path(), "KUNDEN.DB", fields);
    std::string longMemo(5000, 'x');
    for (int k : {10, 20, 30, 40})
        t->insertRecord({Value(k), Value("Kunde " + std::to_string(k)), Value(longMemo + std::to_string(k))});
    // Position 0 (key 10) gets key 35: it moves between 30 and 40, its memo stays.
    uint64_t pos = t->updateRecord(0, {Value(35), Value("Kunde 35"), Value(BlobStub{})});
    EXPECT_EQ(pos, 2u);
    Record r;
    std::vector<int64_t> order;
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, r, true);
        order.push_back(r[0].asInt());
    }
    EXPECT_EQ(order, (std::vector<int64_t>{20, 30, 35, 40}));
    t->readRecord(2, r, true);
    // The memo written with key 10 comes along to the record's new place.
    EXPECT_EQ(r[2].asText(), longMemo + "10");
    // Same key, new memo: in place.
    EXPECT_EQ(t->updateRecord(1, {Value(30), Value("neu"), Value("kurz")}), 1u);
    t->readRecord(1, r, true);
    EXPECT_EQ(r[1].asText(), "neu");
    EXPECT_EQ(r[2].asText(), "kurz");
    // Moving onto an existing key is refused and changes nothing.
    auto before = fileBytes(dir.path() / "KUNDEN.DB");
    EXPECT_THROW(t->updateRecord(0, {Value(40), Value("x"), Value()}), Error);
    EXPECT_EQ(fileBytes(dir.path() / "KUNDEN.DB"), before);
    checkStructure(dir.path() / "KUNDEN.DB", dir.path() / "KUNDEN.PX");
}

TEST(ParadoxWrite, AutoIncrementHandsOutTheNextValue)
{
    TempDir dir;
    std::vector<FieldDef> fields{fd("Id", FieldType::AutoInc, 0, true), fd("Text", FieldType::Alpha, 10)};
    auto t = createTable(dir.path(), "auto.db", fields);
    t->insertRecord({Value(), Value("a")});
    t->insertRecord({Value(), Value("b")});
    t->insertRecord({Value(10), Value("c")});   // a value given by hand moves the counter on
    t->insertRecord({Value(), Value("d")});
    Record r;
    std::vector<int64_t> ids;
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, r);
        ids.push_back(r[0].asInt());
    }
    // The hand-given 10 is kept and the next blank gets 11, not 3.
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 10, 11}));
    // The header keeps the last value handed out.
    EXPECT_EQ(le32(&fileBytes(dir.path() / "auto.db")[0x49]), 11u);
}

// Each bad record is tried as an insert and as an update. After each attempt all three files must
// be byte for byte as before.
TEST(ParadoxWrite, RefusedWritesLeaveEveryFileAsItWas)
{
    TempDir dir;
    std::vector<FieldDef> fields{fd("Nr", FieldType::Short, 0, true), fd("Name", FieldType::Alpha, 5),
                                 fd("Wann", FieldType::Time), fd("Betrag", FieldType::BCD, 32, false, 30),
                                 fd("Notiz", FieldType::Memo, 11)};
    // Fifty records with 3000-character memos make the .MB non-empty, so a refused write could
    // otherwise disturb it.
    auto t = createTable(dir.path(), "fest.db", fields);
    for (int k = 1; k <= 50; ++k)
        t->insertRecord({Value(k * 2), Value("n" + std::to_string(k)), Value(), Value(), Value(std::string(3000, 'z'))});
    struct Bad {
        const char* what;
        Record rec;
        // Only the start is compared, because the messages carry more text after it.
        const char* message; // start of the message
    };
    // Bad values are refused both in the record and in the memo, beside a duplicate key with a
    // large memo and a record with too few values.
    const std::vector<Bad> bad{
        {"short out of range", {Value(40000), Value("a"), Value(), Value(), Value()}, "Wert '40000' liegt außerhalb"},
        {"smallest short", {Value(-32768), Value("a"), Value(), Value(), Value()}, "Wert '-32768' liegt außerhalb"},
        {"text too long", {Value(3), Value("zu lang"), Value(), Value(), Value()}, "Text 'zu lang' ist zu lang"},
        {"not in the code page", {Value(3), Value("日本"), Value(), Value(), Value()}, "Zeichen in '日本'"},
        {"memo not in the code page", {Value(3), Value("a"), Value(), Value(), Value("€ und 日本")}, "Zeichen in"},
        {"time out of range", {Value(3), Value("a"), Value(Time{86400000}), Value(), Value()}, "Wert"},
        {"BCD too many digits", {Value(3), Value("a"), Value(), Value(*Decimal::parse("123")), Value()}, "Wert '123'"},
        {"duplicate key", {Value(4), Value("a"), Value(), Value(), Value(std::string(5000, 'q'))}, msg::kKeyViolation},
        {"wrong field count", {Value(3), Value("a")}, "Der Datensatz hat 2 Werte"},
    };
    const std::vector<std::string> names{"fest.db", "fest.px", "fest.mb"};
    // Raw bytes of .DB, .PX and .MB. Any write, even one undone later, shows up as a difference.
    auto snapshot = [&] {
        std::vector<std::vector<uint8_t>> s;
        for (const auto& n : names)
            s.push_back(fileBytes(dir.path() / n));
        return s;
    };
    auto before = snapshot();
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        // Pass 0 inserts. Pass 1 overwrites position 7, which holds an existing record.
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0)
                    t->insertRecord(b.rec);
                else
                    t->updateRecord(7, b.rec);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                // rfind from position 0 only matches at the start, so this checks that the message
                // begins with the expected text.
                EXPECT_EQ(std::string(e.what()).rfind(b.message, 0), 0u) << e.what();
            }
            EXPECT_EQ(snapshot(), before);
        }
    }
}

TEST(ParadoxWrite, AFullDiskHalfWayPutsEveryFileBack)
{
    TempDir dir;
    // 263-byte records, seven to a block: 49 records fill seven blocks exactly.
    std::vector<FieldDef> fields{fd("Nr", FieldType::Short, 0, true), fd("Name", FieldType::Alpha, 250),
                                 fd("Notiz", FieldType::Memo, 11)};
    auto t = createTable(dir.path(), "voll.db", fields);
    for (int k = 1; k <= 49; ++k)
        t->insertRecord({Value(k * 2), Value("n" + std::to_string(k)), Value()});
    const std::vector<std::string> names{"voll.db", "voll.px", "voll.mb"};
    auto snapshot = [&] {
        std::vector<std::vector<uint8_t>> s;
        for (const auto& n : names)
            s.push_back(fileBytes(dir.path() / n));
        return s;
    };
    auto before = snapshot();
    // Ensures the .MB can still grow by at least 8192 bytes under the limit, so only the .DB's new
    // block fails.
    ASSERT_LT(before[2].size() + 8192, before[0].size());
    // No file may grow beyond the .DB's size: the memo still fits into the .MB, the new data
    // block (appended, or split off in the middle) does not.
    int refused = 0;
    {
        // The limit holds until the end of this block. The insert after it is no longer limited.
        testfiles::FileSizeLimit full(before[0].size());
        // Key 1000 appends at the end of the chain. Keys 5 and 1 go into full blocks at the start,
        // which must split.
        for (int key : {1000, 5, 1}) {
            try {
                t->insertRecord({Value(key), Value("neu"), Value(std::string(3000, 'm'))});
            } catch (const Error& e) {
                ++refused;
                // The disk-full message must name the .DB, the file that could not grow.
                EXPECT_NE(std::string(e.what()).find("voll.db"), std::string::npos) << e.what();
            }
        }
    }
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(t->recordCount(), 49u);
    // After the limit is gone, the same kind of insert succeeds on the files as they were left.
    t->insertRecord({Value(5), Value("jetzt"), Value(std::string(3000, 'm'))});
    t = openRw(dir.path(), "voll.db");
    EXPECT_EQ(t->recordCount(), 50u);
    checkStructure(dir.path() / "voll.db", dir.path() / "voll.px");
}

TEST(ParadoxWrite, BlobsGoToTheMbUnlessTheyFitTheLeader)
{
    TempDir dir;
    std::vector<FieldDef> fields{fd("Nr", FieldType::Long, 0, true), fd("Notiz", FieldType::Memo, 30),
                                 fd("Bild", FieldType::Graphic, 10), fd("Roh", FieldType::Blob, 10)};
    auto t = createTable(dir.path(), "blob.db", fields);
    // A 9618-byte image that starts with "BM".
    Bytes image(9618, 0x11);
    image[0] = 'B';
    image[1] = 'M';
    t->insertRecord({Value(1), Value("passt"), Value(image), Value(Bytes{1, 2, 3})});
    t->insertRecord({Value(2), Value(std::string(2500, 'a') + "ö"), Value(), Value()});
    auto mb = fileBytes(dir.path() / "blob.mb");
    auto db = fileBytes(dir.path() / "blob.db");
    // hs is the header size and rs the record size. The first record of block 1 starts 6 bytes
    // into the block.
    const uint32_t hs = le16(&db[2]), rs = le16(&db[0]);
    // Record 1: memo in the leader (no MB), graphic in a block of its own with its 8-byte prefix.
    const uint8_t* r1 = &db[hs + 6];
    // After the 4-byte key comes the memo field. With size 30, its first 20 bytes are the leader,
    // followed by a 4-byte .MB address and a 4-byte length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r1 + 4), 5), "passt");
    EXPECT_EQ(le32(r1 + 4 + 20), 0u);
    EXPECT_EQ(le32(r1 + 4 + 24), 5u);
    const uint8_t* g = r1 + 4 + 30;
    // The address word's low byte is 0xFF for a blob in a block of its own. The rest is the
    // block's offset in the .MB.
    uint32_t at = le32(g) & ~0xFFu;
    EXPECT_EQ(le32(g) & 0xFF, 0xFFu);
    // The stored length counts 8 bytes more than the image.
    EXPECT_EQ(le32(g + 4), 9618u + 8);
    ASSERT_LT(at + 17, mb.size());
    // Type 2 marks a block of its own. Its length field matches the descriptor's, and the image
    // bytes begin at offset 17.
    EXPECT_EQ(mb[at], 2);
    EXPECT_EQ(le32(&mb[at + 3]), 9618u + 8);
    EXPECT_EQ(std::vector<uint8_t>(&mb[at + 9], &mb[at + 13]), (std::vector<uint8_t>{1, 0, 0, 1}));
    EXPECT_EQ(le32(&mb[at + 13]), 9618u);
    EXPECT_EQ(mb[at + 17], 'B');
    // Record 2: memo in the MB, its leader holds the first bytes.
    const uint8_t* r2 = &db[hs + 6 + rs];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r2 + 4), 20), std::string(20, 'a'));
    // The length is 2501 for 2500 'a' and an "ö", so the stored text takes one byte for the "ö".
    EXPECT_EQ(le32(r2 + 4 + 24), 2501u);

    Record r;
    t = openRw(dir.path(), "blob.db");
    t->readRecord(0, r, true);
    EXPECT_EQ(r[1].asText(), "passt");
    EXPECT_EQ(r[2].asBytes(), image);
    EXPECT_EQ(r[3].asBytes(), (Bytes{1, 2, 3}));
    t->readRecord(1, r, true);
    EXPECT_EQ(r[1].asText(), std::string(2500, 'a') + "ö");
    // Short blobs share one 4 KiB block (type 3), each in a slot of its own.
    t->insertRecord({Value(3), Value(std::string(100, 'k')), Value(), Value(Bytes(700, 7))});
    t->insertRecord({Value(4), Value(std::string(200, 'l')), Value(), Value()});
    {
        auto db2 = fileBytes(dir.path() / "blob.db");
        auto mb2 = fileBytes(dir.path() / "blob.mb");
        const uint8_t* r3 = &db2[hs + 6 + 2 * rs];
        const uint8_t* r4 = &db2[hs + 6 + 3 * rs];
        // The Roh field lies after the 30-byte memo field and the 10-byte Bild field.
        uint32_t p3 = le32(r3 + 4 + 20), p4 = le32(r4 + 4 + 20), p3b = le32(r3 + 4 + 30 + 10);
        EXPECT_EQ(p3 & ~0xFFu, p4 & ~0xFFu) << "one shared block";
        EXPECT_EQ(p3b & ~0xFFu, p4 & ~0xFFu);
        EXPECT_EQ(mb2[p3 & ~0xFFu], 3);
        // The low byte of an address is the slot. Three different slots show that no two values
        // overwrite each other.
        std::set<uint32_t> slots{p3 & 0xFF, p4 & 0xFF, p3b & 0xFF};
        EXPECT_EQ(slots.size(), 3u);
        EXPECT_EQ(*slots.rbegin(), 0x3Fu) << "slots are handed out from the top";
    }
    t = openRw(dir.path(), "blob.db");
    t->readRecord(2, r, true);
    EXPECT_EQ(r[1].asText(), std::string(100, 'k'));
    EXPECT_EQ(r[3].asBytes(), Bytes(700, 7));
    t->readRecord(3, r, true);
    EXPECT_EQ(r[1].asText(), std::string(200, 'l'));
    // Replacing the image frees its old block.
    t->updateRecord(0, {Value(1), Value("passt"), Value(Bytes{9, 9}), Value(BlobStub{})});
    mb = fileBytes(dir.path() / "blob.mb");
    EXPECT_EQ(mb[at], 4) << "the replaced blob's block is free";
    t->readRecord(0, r, true);
    EXPECT_EQ(r[2].asBytes(), (Bytes{9, 9}));
    EXPECT_EQ(r[3].asBytes(), (Bytes{1, 2, 3}));
}

TEST(ParadoxWrite, TablesWithSecondaryIndexesRefuseWrites)
{
    KALVIO_NEED_CORPUS();
    TempDir dir;
    for (const char* f : {"C.DB", "C.PX", "C.X02", "C.Y02", "C.X03", "C.Y03"})
        fs::copy_file(kCorpus / "paradoxdriver/joins" / f, dir.path() / f);
    auto t = openTable(dir.path(), "C.DB");
    EXPECT_TRUE(t->isReadOnly());
    auto before = fileBytes(dir.path() / "C.DB");
    EXPECT_THROW(t->insertRecord({Value(99), Value(1), Value(2)}), Error);
    EXPECT_THROW(t->deleteRecord(0), Error);
    EXPECT_EQ(fileBytes(dir.path() / "C.DB"), before);
}

TEST(ParadoxWrite, EncryptedTablesStayEncrypted)
{
    KALVIO_NEED_CORPUS();
    TempDir dir;
    for (const char* f : {"TypSammlung_encrypted.DB", "TypSammlung_encrypted.MB"})
        fs::copy_file(kCorpus / "Rparadox/extdata" / f, dir.path() / f);
    OpenOptions o;
    // Gives the password on the first request and nullopt on a retry, so a wrong password ends the
    // open instead of looping.
    o.password = [](const std::string&, bool retry) -> std::optional<std::string> {
        if (retry)
            return std::nullopt;
        return std::string("rparadox");
    };
    std::string memo = "Geheimer Text, lang genug für die MB-Datei: " + std::string(3000, 'g');
    {
        std::unique_ptr<Table> t;
        // The password callback must be enough to open the table for writing.
        ASSERT_NO_THROW(t = openTable(dir.path(), "TypSammlung_encrypted.DB", o));
        ASSERT_FALSE(t->isReadOnly());
        Record r;
        t->readRecord(0, r, true);
        r[0] = Value("Neuer Datensatz");
        r[9] = Value(memo);
        r[11] = Value();  // autoincrement
        t->insertRecord(r);
    }
    auto raw = fileBytes(dir.path() / "TypSammlung_encrypted.DB");
    std::string s(raw.begin(), raw.end());
    // The plain text of the new record and of its memo must not appear in either file.
    EXPECT_EQ(s.find("Neuer Datensatz"), std::string::npos) << "data blocks are encrypted";
    auto mbRaw = fileBytes(dir.path() / "TypSammlung_encrypted.MB");
    EXPECT_EQ(std::string(mbRaw.begin(), mbRaw.end()).find("Geheimer"), std::string::npos);
    auto t = openTable(dir.path(), "TypSammlung_encrypted.DB", o);
    // The corpus table's 5 records plus the one inserted.
    ASSERT_EQ(t->recordCount(), 6u);
    bool found = false;
    Record r;
    for (uint64_t i = 0; i < 6; ++i) {
        t->readRecord(i, r, true);
        if (r[0] == Value("Neuer Datensatz")) {
            found = true;
            EXPECT_EQ(r[9].asText(), memo);
            // The counter continues after the largest value already in the table.
            EXPECT_EQ(r[11].asInt(), 6);
        }
    }
    EXPECT_TRUE(found);
}

TEST(ParadoxWrite, CreatedHeadersFollowTheVariant)
{
    struct Case {
        const char* variant;
        uint8_t version;
        const char* codePage;
        uint16_t cpNumber;
    };
    // Each variant gives its own version byte and code page number. Variant 7 with no code page
    // named gets 1252.
    for (const Case& c : {Case{"7", 12, "", 1252}, Case{"5", 11, "CP850", 850}, Case{"4", 9, "CP437", 437}}) {
        SCOPED_TRACE(c.variant);
        TempDir dir;
        std::vector<FieldDef> fields{fd("Nummer", FieldType::Short, 0, true), fd("Größe", FieldType::Number),
                                     fd("Wann", FieldType::Date)};
        auto t = createTable(dir.path(), "neu.db", fields, {c.codePage, c.variant});
        EXPECT_EQ(t->fields().size(), 3u);
        EXPECT_EQ(t->fields()[1].name, "Größe");
        EXPECT_EQ(t->keyFieldCount(), 1u);
        auto h = fileBytes(dir.path() / "neu.db");
        EXPECT_EQ(h[0x39], c.version);
        // The code page number is stored at 0x6A.
        EXPECT_EQ(le16(&h[0x6A]), c.cpNumber);
        EXPECT_EQ(h[4], 0);
        EXPECT_TRUE(fs::exists(dir.path() / "neu.px"));
        t->insertRecord({Value(1), Value(2.5), Value(Date{daysFromCivil(1996, 5, 4)})});
        int status = -1;
        auto px = pxlibRecords(dir.path() / "neu.db", t->fields(), &status);
        ASSERT_EQ(status, 0);
        // The date prints as its day number, as in pxForm.
        EXPECT_EQ(px, (std::vector<std::string>{"1\t2.5\t728783"}));
    }
    TempDir dir;
    // Refused: a Time field in variant 4, a key field that does not come first, and two field
    // names that differ only in letter case.
    EXPECT_THROW(createTable(dir.path(), "alt.db", {fd("Wann", FieldType::Time)}, {"", "4"}), Error);
    EXPECT_THROW(createTable(dir.path(), "lücke.db", {fd("A", FieldType::Short), fd("B", FieldType::Short, 0, true)}), Error);
    EXPECT_THROW(createTable(dir.path(), "doppelt.db", {fd("A", FieldType::Short), fd("a", FieldType::Long)}), Error);
}

// Writes into corpus tables, some shipped with a .PX and one keyed table shipped without one.
// Afterwards each table must pass checkStructure.
TEST(ParadoxWrite, WritesIntoCorpusTablesKeepTheirOwnIndexValid)
{
    KALVIO_NEED_CORPUS();
    struct Case {
        const char* folder;
        std::vector<const char*> files;
        const char* table;
    };
    const std::vector<Case> cases{
        {"paradoxdriver/geog", {"County.DB", "County.PX"}, "County.DB"},
        {"paradoxdriver/fields", {"long.db", "long.px"}, "long.db"},
        {"paradoxReader/PCLDATA", {"PCL.DB"}, "PCL.DB"},
        {"Rparadox/extdata", {"TypSammlung.DB", "TypSammlung.MB"}, "TypSammlung.DB"},  // keyed, no .PX shipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        for (const char* f : c.files)
            fs::copy_file(kCorpus / c.folder / f, dir.path() / f);
        auto t = openTable(dir.path(), c.table);
        ASSERT_FALSE(t->isReadOnly());
        uint64_t n = t->recordCount();
        std::mt19937 rng(5);
        Record r;
        // Copies of existing records with a new first key field: they land all over the chain.
        std::vector<Record> added;
        for (int i = 0; i < 300; ++i) {
            t->readRecord(rng() % t->recordCount(), r, true);
            // Only the first field changes. Its new value depends on its kind, so these copies
            // mostly get keys not yet in the table.
            if (r[0].kind() == Value::Kind::Int)
                r[0] = Value(int64_t(100000 + rng() % 1000000));
            else if (r[0].kind() == Value::Kind::Text)
                r[0] = Value(r[0].asText().substr(0, 3) + std::to_string(i));
            // An AutoInc key is left blank so the table hands out the next value.
            if (t->fields()[0].type == FieldType::AutoInc)
                r[0] = Value();
            try {
                t->insertRecord(r);
            } catch (const Error& e) {
                ASSERT_STREQ(e.what(), msg::kKeyViolation);
                continue;
            }
            added.push_back(r);
        }
        for (int i = 0; i < 100; ++i)
            t->deleteRecord(rng() % t->recordCount());
        EXPECT_EQ(t->recordCount(), n + added.size() - 100);
        fs::path db = dir.path() / c.table;
        fs::path px = db;
        // The index name follows the .DB's letter case.
        px.replace_extension(db.extension() == ".db" ? ".px" : ".PX");
        checkStructure(db, px);
        // A second object on the same file sees the changes and writes on top of them.
        auto other = openTable(dir.path(), c.table);
        EXPECT_EQ(other->recordCount(), t->recordCount());
        other->deleteRecord(0);
        t->deleteRecord(0);
        EXPECT_EQ(openTable(dir.path(), c.table)->recordCount(), n + added.size() - 102);
        checkStructure(db, px);
    }
}

// With 15000 records and 2000 deletes the index has two levels. pxlib, reading through the index,
// must return exactly our records in key order.
TEST(ParadoxWrite, PxlibReadsRecordsThroughATwoLevelIndex)
{
    TempDir dir;
    std::vector<FieldDef> fields{fd("Nr", FieldType::Long, 0, true), fd("Name", FieldType::Alpha, 20)};
    auto t = createTable(dir.path(), "zwei.db", fields);
    std::mt19937 rng(11);
    std::vector<int> keys(15000);
    for (int i = 0; i < 15000; ++i)
        keys[size_t(i)] = i;
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int k : keys)
        t->insertRecord({Value(k), Value("Name " + std::to_string(k))});
    for (int i = 0; i < 2000; ++i)
        t->deleteRecord(rng() % t->recordCount());
    EXPECT_EQ(fileBytes(dir.path() / "zwei.px")[0x20], 2);
    checkStructure(dir.path() / "zwei.db", dir.path() / "zwei.px");
    int status = -1;
    // stderr is kept so that a failure shows the start of the reader's message.
    std::string out = runCommand(std::string("'") + KALVIO_PXDUMP_PATH + "' '" + (dir.path() / "zwei.db").string() +
                              "' --index '" + (dir.path() / "zwei.px").string() + "' 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out.substr(0, 500);
    auto ls = lines(out);
    // 15000 − 2000 = 13000 records, plus the counts line.
    ASSERT_EQ(ls.size(), 13001u);
    // Through the index pxlib reads the records in key order.
    std::vector<std::string> ours;
    Record r;
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, r);
        ours.push_back(std::to_string(r[0].asInt()) + "\t" + r[1].asText());
    }
    EXPECT_EQ(std::vector<std::string>(ls.begin() + 1, ls.end()), ours);
}

namespace {

// A write to a Paradox table that is open only for reading names the table, as dBASE does.
struct ReadOnlyCase {
    const char* name;
    // true opens with readOnly set. false takes write permission away from the file.
    bool byRequest;  // opened read-only on purpose, else the file has no write permission
    const char* message;
};

// Parameterised over the two ways a table ends up read-only.
class ParadoxReadOnlyMessage : public ::testing::TestWithParam<ReadOnlyCase> {};

// What a write to the table answers: its error text, or what went wrong instead.
std::string refusedWrite(const fs::path& dir, const OpenOptions& o)
{
    // Returns the error text. Any other outcome comes back as a sentence that cannot equal an
    // expected message.
    try {
        auto t = openTable(dir, "Kunden.DB", o);
        if (!t->isReadOnly())
            return "the table is not read-only";
        // One value for the table's single field.
        t->insertRecord({Value(1)});
        return "the write went through";
    } catch (const Error& e) {
        return e.what();
    }
}

// The same in a child process that runs as user nobody: root may write any file, a user may not.
std::string refusedWriteUnprivileged(const fs::path& dir, const OpenOptions& o)
{
    // The child's answer comes back through a pipe, since it runs in a separate process.
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group is changed before the user: once the user is no longer root, the group can no
        // longer be changed.
        std::string m = ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0
                            ? refusedWrite(dir, o)
                            : std::string("cannot become nobody");
        (void)!::write(fds[1], m.data(), m.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so read sees end of file once the child exits.
    std::string m;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        m.append(buf, size_t(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return m;
}

TEST_P(ParadoxReadOnlyMessage, NamesTheTable)
{
    const ReadOnlyCase& c = GetParam();
    TempDir dir;
    FieldDef id;
    id.name = "NR";
    id.type = FieldType::Long;
    // A table with one unkeyed Long field, written to disk before the test opens it again.
    createTable(dir.path(), "Kunden.DB", {id})->flush();
    OpenOptions o;
    if (c.byRequest) {
        o.readOnly = true;
        EXPECT_EQ(refusedWrite(dir.path(), o), c.message);
        return;
    }
    const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // The folder can be listed and entered but only the owner can write to it, so no other user
    // can replace the file.
    fs::permissions(dir.path(), readable | fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The file itself becomes readable only, for owner, group and others.
    fs::permissions(dir.path() / "Kunden.DB", readable);
    // As root, permission bits do not stop writes, so the check runs in a child as an ordinary
    // user.
    EXPECT_EQ(::geteuid() == 0 ? refusedWriteUnprivileged(dir.path(), o) : refusedWrite(dir.path(), o), c.message);
}

// Test names come from the case names: "requested" and "file".
INSTANTIATE_TEST_SUITE_P(Paradox, ParadoxReadOnlyMessage,
    ::testing::Values(ReadOnlyCase{"requested", true, "Tabelle Kunden.DB ist schreibgeschützt"},
                      ReadOnlyCase{"file", false, "Datei Kunden.DB ist schreibgeschützt"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
