// Series of writes on Paradox tables (beginWrites() .. flush()): the engine holds the changes in
// memory and writes them back at the end. The result must be the very files that writing each
// change through gives; reads see the changes at once, other objects after flush(); a failed
// write-back leaves every file as it was; a refused value costs only its own operation.
// Debian's pxlib (kalvio_pxdump) reads the results as an independent reader.
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/io/held_file.h"
#include "engine/paradox/paradox_table.h"
#include "engine/paradox/write_journal.h"
#include "engine/tables/tables.h"
#include "paradox_write_support.h"
#include "support/files.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;

namespace {

using pxwtest::TempDir;
using pxwtest::runCommand;
using pxwtest::hexOf;

using pxwtest::fd;

// A keyed table with text, a number, a memo whose leader holds 2 bytes and a binary blob
// without leader: short memos stay in the record, others go to shared or own .MB blocks.
std::vector<FieldDef> mixedFields()
{
    return {fd("Nr", FieldType::Long, 0, true), fd("Name", FieldType::Alpha, 30),
            fd("Betrag", FieldType::Number), fd("Notiz", FieldType::Memo, 12),
            fd("Roh", FieldType::Blob, 10)};
}

const std::vector<std::string> kMixedFiles{"misch.db", "misch.px", "misch.mb"};

std::vector<std::string> snapshot(const fs::path& dir, const std::vector<std::string>& names)
{
    std::vector<std::string> s;
    for (const auto& n : names)
        s.push_back(testfiles::readFile(dir / n));
    return s;
}

std::string memo(std::mt19937& rng)
{
    switch (rng() % 5) {
    case 0: return "";                                          // blank
    case 1: return "ab";                                        // fits the leader
    case 2: return std::string(40 + rng() % 200, char('a' + rng() % 26));   // a shared block
    case 3: return std::string(4200 + rng() % 3000, char('A' + rng() % 26)); // a block of its own
    default: return "Notiz " + std::to_string(rng() % 1000);
    }
}

Value blob(std::mt19937& rng)
{
    if (rng() % 3 == 0)
        return Value();
    Bytes b(1 + rng() % 600);
    for (auto& c : b)
        c = uint8_t(rng());
    return Value(b);
}

Record mixedRecord(std::mt19937& rng, int64_t key)
{
    std::string m = memo(rng);
    return {Value(key), Value("Name " + std::to_string(rng() % 100000)), Value(double(rng() % 100000) / 4),
            m.empty() ? Value() : Value(m), blob(rng)};
}

std::string describe(Table& t, uint64_t pos)
{
    Record r;
    t.readRecord(pos, r, true);
    std::ostringstream o;
    for (const auto& v : r) {
        if (v.kind() == Value::Kind::Bytes)
            o << "bytes:" << v.asBytes().size();
        else if (v.kind() == Value::Kind::Text)
            o << v.asText().size() << ":" << v.asText().substr(0, 12);
        else if (!v.isNull())
            o << v.toDouble().value_or(-1);
        o << "|";
    }
    return o.str();
}

// A fixed mix of operations: inserts (splitting full blocks), updates of values and blobs, key
// changes, deletes of single records and of whole runs (freeing blocks that later inserts take
// again), refused duplicates. `between` runs after every operation (reads, a flush, ...).
// Returns a log of every operation's outcome and of a read after it.
std::string mixedSequence(Table& t, const std::function<void(int)>& between)
{
    std::mt19937 rng(20261212);
    std::ostringstream log;
    for (int op = 0; op < 700; ++op) {
        const uint64_t n = t.recordCount();
        const unsigned kind = rng() % 20;
        try {
            if (kind < 9 || n < 20) {
                log << "ins " << t.insertRecord(mixedRecord(rng, int64_t(rng() % 4000)));
            } else if (kind < 13) {
                const uint64_t pos = rng() % n;
                Record r;
                t.readRecord(pos, r);
                r[1] = Value("Neu " + std::to_string(rng() % 1000));
                r[2] = Value(double(rng() % 1000) + 0.5);
                if (rng() % 2) {
                    std::string m = memo(rng);
                    r[3] = m.empty() ? Value() : Value(m);
                }
                if (rng() % 3 == 0)
                    r[4] = blob(rng);
                log << "upd " << t.updateRecord(pos, r);
            } else if (kind < 15) {
                const uint64_t pos = rng() % n;
                Record r;
                t.readRecord(pos, r);
                r[0] = Value(int64_t(rng() % 4000));
                log << "key " << t.updateRecord(pos, r);
            } else if (op % 100 != 50) {
                const uint64_t pos = rng() % n;
                t.deleteRecord(pos);
                log << "del " << pos;
            } else {
                // A run of records: whole blocks empty and go to the free list.
                const uint64_t pos = rng() % n;
                const uint64_t count = std::min<uint64_t>(n - pos, 30 + rng() % 30);
                for (uint64_t i = 0; i < count; ++i)
                    t.deleteRecord(pos);
                log << "run " << pos << "+" << count;
            }
        } catch (const Error& e) {
            log << "refused " << e.what();
        }
        log << " n=" << t.recordCount();
        if (t.recordCount() > 0)
            log << " " << describe(t, rng() % t.recordCount());
        log << "\n";
        between(op);
    }
    return log.str();
}



// Every record in the form kalvio_pxdump prints it, blobs as "?" (pxlib is not asked to read
// the .MB: it fails on some of its blocks).
std::vector<std::string> ourLines(Table& t)
{
    std::vector<std::string> out;
    Record r;
    for (uint64_t i = 0; i < t.recordCount(); ++i) {
        t.readRecord(i, r, true);
        std::string line;
        for (size_t k = 0; k < r.size(); ++k) {
            const Value& v = r[k];
            std::string cell;
            char buf[64];
            if (isBlobType(t.fields()[k].type)) {
                cell = "?";
            } else if (v.isNull()) {
                cell = "\\N";
            } else if (v.kind() == Value::Kind::Float) {
                std::snprintf(buf, sizeof buf, "%.17g", v.asFloat());
                cell = buf;
            } else if (v.kind() == Value::Kind::Int) {
                cell = std::to_string(v.asInt());
            } else if (v.kind() == Value::Kind::Bytes) {
                cell = hexOf(v.asBytes());
            } else {
                cell = v.asText();
            }
            line += (k ? "\t" : "") + cell;
        }
        out.push_back(line);
    }
    return out;
}

// The records as pxlib reads them through the primary index, in key order, blobs as "?".
std::vector<std::string> pxlibLines(const fs::path& dir, const std::string& stem, const std::vector<FieldDef>& fields,
                                    int* status)
{
    std::string out = runCommand(std::string("'") + KALVIO_PXDUMP_PATH + "' '" + (dir / (stem + ".db")).string() +
                              "' --index '" + (dir / (stem + ".px")).string() + "' 2>/dev/null",
                          status);
    std::vector<std::string> ls;
    std::istringstream in(out);
    std::string l;
    std::getline(in, l);   // counts
    while (std::getline(in, l)) {
        std::istringstream cells(l);
        std::string cell, masked;
        for (size_t k = 0; std::getline(cells, cell, '\t'); ++k)
            masked += (k ? "\t" : "") + (k < fields.size() && isBlobType(fields[k].type) ? std::string("?") : cell);
        ls.push_back(masked);
    }
    return ls;
}

using testfiles::FileSizeLimit;

// A seed table in its own folder, copied for each variant (so every copy starts alike).
void makeMixedSeed(const fs::path& dir)
{
    fs::create_directories(dir);
    auto t = createTable(dir, "misch.db", mixedFields());
    std::mt19937 rng(5);
    for (int64_t k = 0; k < 300; ++k)
        t->insertRecord(mixedRecord(rng, 10 * k + 5));
}

void copyFiles(const fs::path& from, const fs::path& to, const std::vector<std::string>& names)
{
    fs::create_directories(to);
    for (const auto& n : names)
        fs::copy_file(from / n, to / n);
}

} // namespace

TEST(ParadoxBatch, ASeriesWritesTheSameFilesAsWritingThrough)
{
    TempDir dir;
    const fs::path seed = dir.path() / "seed", through = dir.path() / "through";
    makeMixedSeed(seed);
    copyFiles(seed, through, kMixedFiles);
    std::string logThrough;
    {
        auto t = openTable(through, "misch.db");
        logThrough = mixedSequence(*t, [](int) {});
        t->flush();
    }
    EXPECT_NE(logThrough.find("refused " + std::string(msg::kKeyViolation)), std::string::npos);
    EXPECT_NE(logThrough.find("run "), std::string::npos);
    const auto expected = snapshot(through, kMixedFiles);
    EXPECT_NE(expected[0], snapshot(seed, kMixedFiles)[0]);

    // Three series with the files complete on disk between them; and one series that may hold
    // little, so that it writes what it holds again and again on the way.
    for (size_t memoryLimit : {size_t(0), size_t(20000)}) {
        SCOPED_TRACE(memoryLimit ? "writing on the way" : "three series");
        const fs::path series = dir.path() / ("series" + std::to_string(memoryLimit));
        copyFiles(seed, series, kMixedFiles);
        auto t = openTable(series, "misch.db");
        if (memoryLimit)
            dynamic_cast<paradox::ParadoxTable&>(*t).setSeriesMemoryLimit(memoryLimit);
        t->beginWrites();
        const std::string log = mixedSequence(*t, [&](int op) {
            if (!memoryLimit && (op == 250 || op == 500)) {
                t->flush();
                t->beginWrites();
            }
        });
        t->flush();
        EXPECT_EQ(log, logThrough);
        auto got = snapshot(series, kMixedFiles);
        for (size_t i = 0; i < kMixedFiles.size(); ++i)
            EXPECT_TRUE(got[i] == expected[i])
                << kMixedFiles[i] << " differs (" << got[i].size() << " / " << expected[i].size() << " bytes)";

        int status = -1;
        auto px = pxlibLines(series, "misch", mixedFields(), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(px, ourLines(*t));
        EXPECT_GT(px.size(), 100u);
    }
}

TEST(ParadoxBatch, ASeriesTakenBackLeavesTheFilesAsItFoundThem)
{
    // Taken back after some operations, after the series wrote on the way (a small memory
    // limit), and when a write-back fails after such writes; the object reads the disk then.
    TempDir dir;
    const fs::path seed = dir.path() / "seed";
    makeMixedSeed(seed);
    const auto before = snapshot(seed, kMixedFiles);
    struct Case {
        const char* name;
        size_t memoryLimit;
        bool failingFlush;
    };
    for (const Case& c : {Case{"taken back", 0, false}, Case{"taken back after writing on the way", 20000, false},
                          Case{"failed write-back after writing on the way", 20000, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path d = dir.path() / c.name;
        copyFiles(seed, d, kMixedFiles);
        auto t = openTable(d, "misch.db");
        auto& px = dynamic_cast<paradox::ParadoxTable&>(*t);
        if (c.memoryLimit)
            px.setSeriesMemoryLimit(c.memoryLimit);
        EXPECT_FALSE(px.canRollbackWrites());
        t->beginWrites();
        EXPECT_TRUE(px.canRollbackWrites());
        bool wroteOnTheWay = false;
        mixedSequence(*t, [&](int op) {
            if (op % 50 == 0)
                wroteOnTheWay = wroteOnTheWay || snapshot(d, kMixedFiles) != before;
        });
        EXPECT_EQ(wroteOnTheWay, c.memoryLimit != 0);
        if (c.failingFlush) {
            // New blocks at the end of every file, held until the flush; then no file may
            // grow beyond the largest one's size now.
            px.setSeriesMemoryLimit(size_t(64) << 20);
            for (int k = 0; k < 70; ++k)
                t->insertRecord({Value(int64_t(900000 + k)), Value("neu"), Value(), Value(std::string(5000, 'n')), Value()});
            uintmax_t largest = 0;
            for (const auto& n : kMixedFiles)
                largest = std::max(largest, fs::file_size(d / n));
            FileSizeLimit limit(largest);
            EXPECT_THROW(t->flush(), Error);
        } else {
            px.rollbackWrites();
        }
        EXPECT_FALSE(px.canRollbackWrites());
        EXPECT_EQ(snapshot(d, kMixedFiles), before);
        auto fresh = openTable(d, "misch.db");
        EXPECT_EQ(ourLines(*t), ourLines(*fresh));
        // Writing on works, written through again.
        t->insertRecord({Value(int64_t(3)), Value("danach"), Value(1.0), Value(), Value()});
        EXPECT_EQ(openTable(d, "misch.db")->recordCount(), 301u);
    }
}

TEST(ParadoxBatch, ReadsInASeriesSeeItsChangesOthersSeeThemAfterFlush)
{
    TempDir dir;
    makeMixedSeed(dir.path());
    const auto before = snapshot(dir.path(), kMixedFiles);
    auto t = openTable(dir.path(), "misch.db");
    t->beginWrites();
    Record r;
    t->readRecord(10, r);
    r[0] = Value(int64_t(2999));   // moves to the end
    r[1] = Value("bewegt");
    EXPECT_EQ(t->updateRecord(10, r), 299u);
    EXPECT_EQ(t->insertRecord({Value(int64_t(7)), Value("neu"), Value(1.5), Value(std::string(5000, 'x')), Value()}), 1u);
    EXPECT_EQ(t->insertRecord({Value(int64_t(9)), Value("auch"), Value(2.5), Value(), Value(Bytes{1, 2, 3})}), 2u);
    t->deleteRecord(0);

    // This object sees it all, key search included.
    EXPECT_EQ(t->recordCount(), 301u);
    t->readRecord(0, r, true);
    EXPECT_EQ(r[1].asText(), "neu");
    EXPECT_EQ(r[3].asText(), std::string(5000, 'x'));
    auto found = t->findKey(Value(int64_t(2999)));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, 300u);
    t->readRecord(*found, r);
    EXPECT_EQ(r[1].asText(), "bewegt");
    EXPECT_FALSE(t->findKey(Value(int64_t(105))));   // the record that moved away
    EXPECT_FALSE(t->findKey(Value(int64_t(5))));     // deleted

    // The files have not changed yet; another object reads them as before.
    EXPECT_EQ(snapshot(dir.path(), kMixedFiles), before);
    EXPECT_EQ(openTable(dir.path(), "misch.db")->recordCount(), 300u);

    t->flush();
    auto other = openTable(dir.path(), "misch.db");
    EXPECT_EQ(other->recordCount(), 301u);
    EXPECT_EQ(ourLines(*other), ourLines(*t));
    found = other->findKey(Value(int64_t(2999)));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, 300u);

    // A series its owner forgets to end is written when the object goes away.
    t->beginWrites();
    t->deleteRecord(0);
    t.reset();
    EXPECT_EQ(openTable(dir.path(), "misch.db")->recordCount(), 300u);

    int status = -1;
    auto px = pxlibLines(dir.path(), "misch", mixedFields(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(px, ourLines(*openTable(dir.path(), "misch.db")));
}

TEST(ParadoxBatch, AFailedWriteBackLeavesEveryFileAsBeforeTheSeries)
{
    TempDir dir;
    // 263-byte records, seven to a block: 49 records fill seven blocks exactly.
    std::vector<FieldDef> fields{fd("Nr", FieldType::Short, 0, true), fd("Name", FieldType::Alpha, 250),
                                 fd("Notiz", FieldType::Memo, 11)};
    const std::vector<std::string> names{"voll.db", "voll.px", "voll.mb"};
    auto t = createTable(dir.path(), "voll.db", fields);
    for (int k = 1; k <= 49; ++k)
        t->insertRecord({Value(k * 2), Value("n" + std::to_string(k)), Value()});
    t->flush();
    const auto before = snapshot(dir.path(), names);
    Record original;
    t->readRecord(20, original, true);

    for (bool splitInTheMiddle : {false, true}) {
        SCOPED_TRACE(splitInTheMiddle ? "split in the middle" : "appended at the end");
        t->beginWrites();
        // Changes in place, a memo in the .MB, and new blocks the .DB cannot grow by.
        Record r = original;
        r[1] = Value("geändert");
        t->updateRecord(20, r);
        // Two memos fit into the room the .MB may grow by (the .DB's size); the .PX stays small.
        for (int i = 0; i < 20; ++i)
            t->insertRecord({Value(splitInTheMiddle ? 2 * i + 1 : 1000 + i), Value("neu"),
                             i < 2 ? Value(std::string(3000, 'm')) : Value()});
        EXPECT_EQ(t->recordCount(), 69u);
        auto found = t->findKey(Value(splitInTheMiddle ? 1 : 1000));
        ASSERT_TRUE(found);
        t->readRecord(*found, r, true);
        EXPECT_EQ(r[2].asText(), std::string(3000, 'm'));
        {
            FileSizeLimit limit(before[0].size());
            try {
                t->flush();
                FAIL() << "the write-back succeeded";
            } catch (const Error& e) {
                const std::string diskFull = format(msg::kDiskFull, {""});
                EXPECT_EQ(std::string(e.what()).substr(0, diskFull.size()), diskFull);
                EXPECT_NE(std::string(e.what()).find("voll.db"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(snapshot(dir.path(), names), before);
        // The object reads what is on disk.
        EXPECT_EQ(t->recordCount(), 49u);
        Record now;
        t->readRecord(20, now, true);
        EXPECT_EQ(now, original);
        EXPECT_FALSE(t->findKey(Value(1)));
    }
    // And writes on from there.
    t->insertRecord({Value(5), Value("jetzt"), Value(std::string(3000, 'm'))});
    EXPECT_EQ(t->recordCount(), 50u);
    t.reset();
    t = openTable(dir.path(), "voll.db");
    EXPECT_EQ(t->recordCount(), 50u);
    int status = -1;
    auto px = pxlibLines(dir.path(), "voll", fields, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(px, ourLines(*t));
}

TEST(ParadoxBatch, ARefusedValueInASeriesUndoesOnlyItsOwnOperation)
{
    TempDir dir;
    const fs::path seed = dir.path() / "seed", series = dir.path() / "series", through = dir.path() / "through";
    makeMixedSeed(seed);
    copyFiles(seed, series, kMixedFiles);
    copyFiles(seed, through, kMixedFiles);
    // The same steps in a series and written through; the refused ones change nothing.
    auto steps = [](Table& t) {
        std::vector<std::string> refused;
        auto attempt = [&](const std::function<void()>& f) {
            try {
                f();
            } catch (const Error& e) {
                refused.push_back(e.what());
            }
        };
        Record r;
        t.readRecord(3, r);
        r[1] = Value("erst");
        t.updateRecord(3, r);
        attempt([&] { t.insertRecord({Value(int64_t(15)), Value("doppelt"), Value(), Value(std::string(9000, 'd')), Value()}); });
        attempt([&] {
            Record bad = r;
            bad[1] = Value(std::string(31, 'z'));   // longer than the field
            t.updateRecord(3, bad);
        });
        attempt([&] {
            Record moved;
            t.readRecord(8, moved);
            moved[0] = Value(int64_t(25));   // the key of another record
            moved[3] = Value(std::string(6000, 'k'));
            t.updateRecord(8, moved);
        });
        t.insertRecord({Value(int64_t(16)), Value("danach"), Value(2.0), Value(std::string(300, 'n')), Value()});
        t.deleteRecord(40);
        return refused;
    };
    auto t = openTable(series, "misch.db");
    t->beginWrites();
    auto refused = steps(*t);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[0], msg::kKeyViolation);
    EXPECT_EQ(refused[2], msg::kKeyViolation);
    Record r;
    t->readRecord(*t->findKey(Value(int64_t(35))), r);
    EXPECT_EQ(r[1].asText(), "erst");
    EXPECT_TRUE(t->findKey(Value(int64_t(85))));
    EXPECT_TRUE(t->findKey(Value(int64_t(16))));
    t->flush();
    auto w = openTable(through, "misch.db");
    EXPECT_EQ(steps(*w), refused);
    w->flush();
    EXPECT_EQ(snapshot(series, kMixedFiles), snapshot(through, kMixedFiles));
}

TEST(ParadoxBatch, HeldPagesReadAndWriteLikeTheFileItself)
{
    // The same writes, cuts and undone operations on a file written through and on one whose
    // writes are held in memory: what is read, the sizes and, after each write-back, the bytes.
    TempDir dir;
    std::mt19937 rng(11);
    std::string start(10000, '\0');
    for (auto& c : start)
        c = char(rng());
    testfiles::writeFile(dir.path() / "a", start);
    testfiles::writeFile(dir.path() / "b", start);
    io::HeldFile a, b;
    a.open(dir.path() / "a", true);
    b.open(dir.path() / "b", true);
    b.beginBuffering();
    auto bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& c : v)
            c = uint8_t(rng());
        return v;
    };
    for (int op = 0; op < 3000; ++op) {
        const uint64_t size = a.size();
        ASSERT_EQ(b.size(), size) << "op " << op;
        const unsigned kind = rng() % 10;
        if (kind < 5) {
            // Anywhere, also beyond the end (leaving a gap of zeros), up to a few pages long.
            auto data = bytes(1 + rng() % 9000);
            const uint64_t at = rng() % (size + 9000);
            a.writeAt(at, data.data(), data.size());
            b.writeAt(at, data.data(), data.size());
        } else if (kind < 6) {
            const uint64_t to = rng() % (size + 5000);
            a.truncate(to);
            b.truncate(to);
        } else if (kind < 8) {
            // An operation through the undo journal, undone every other time.
            paradox::WriteJournal ja, jb;
            for (int i = 0; i < 4; ++i) {
                auto data = bytes(1 + rng() % 5000);
                const uint64_t at = rng() % (a.size() + 3000);
                ja.write(a, at, data.data(), data.size());
                jb.write(b, at, data.data(), data.size());
                if (rng() % 4 == 0) {
                    const uint64_t to = rng() % (a.size() + 1);
                    ja.truncate(a, to);
                    jb.truncate(b, to);
                }
            }
            if (rng() % 2) {
                ja.rollback();
                jb.rollback();
            } else {
                ja.commit();
                jb.commit();
            }
        } else {
            const uint64_t at = rng() % (size + 100);
            const size_t n = rng() % 12000;
            std::vector<uint8_t> ra(n), rb(n);
            const size_t ga = a.readAt(at, ra.data(), n), gb = b.readAt(at, rb.data(), n);
            ASSERT_EQ(ga, gb) << "op " << op;
            ASSERT_TRUE(std::equal(ra.begin(), ra.begin() + std::ptrdiff_t(ga), rb.begin())) << "op " << op;
        }
        if (op % 500 == 499) {
            const std::string onDisk = testfiles::readFile(dir.path() / "b");
            b.writeBack();
            ASSERT_EQ(testfiles::readFile(dir.path() / "b"), testfiles::readFile(dir.path() / "a")) << "op " << op;
            if (op % 1000 == 999) {
                // A companion file failed: what was written is taken back.
                b.undoWriteBack();
                ASSERT_EQ(testfiles::readFile(dir.path() / "b"), onDisk) << "op " << op;
                b.endBuffering();
                testfiles::writeFile(dir.path() / "a", onDisk);
            } else {
                b.endBuffering();
            }
            b.beginBuffering();
        }
    }
}

TEST(ParadoxBatch, UpdatingSomeFieldsWritesWhatUpdatingTheWholeRecordWrites)
{
    // Changes to the name, the amount and the memo, given once as whole records and once as
    // just those fields (the other values blank, to be left alone), in a series or not.
    TempDir dir;
    const fs::path seed = dir.path() / "seed";
    makeMixedSeed(seed);
    for (bool series : {false, true}) {
        SCOPED_TRACE(series ? "in a series" : "written through");
        const fs::path whole = dir.path() / (series ? "whole-s" : "whole"), some = dir.path() / (series ? "some-s" : "some");
        copyFiles(seed, whole, kMixedFiles);
        copyFiles(seed, some, kMixedFiles);
        auto tw = openTable(whole, "misch.db");
        auto ts = openTable(some, "misch.db");
        if (series) {
            tw->beginWrites();
            ts->beginWrites();
        }
        std::mt19937 rng(3);
        const uint64_t nameAmount = 0b110, withMemo = 0b1110;
        for (int i = 0; i < 200; ++i) {
            const uint64_t pos = rng() % tw->recordCount();
            const uint64_t mask = i % 3 ? nameAmount : withMemo;
            Record full;
            tw->readRecord(pos, full);
            Record part(full.size());
            part[1] = full[1] = Value("Teil " + std::to_string(rng() % 1000));
            part[2] = full[2] = Value(double(rng() % 10000) / 8);
            if (mask == withMemo) {
                std::string m = memo(rng);
                part[3] = full[3] = m.empty() ? Value() : Value(m);
            }
            ASSERT_EQ(tw->updateRecord(pos, full), pos);
            ASSERT_EQ(ts->updateFields(pos, part, mask), pos);
            Record now;
            ts->readRecord(pos, now, true);
            EXPECT_EQ(now[1], full[1]);
        }
        tw->flush();
        ts->flush();
        EXPECT_EQ(snapshot(whole, kMixedFiles), snapshot(some, kMixedFiles));
    }
}

TEST(ParadoxBatch, AnEncryptedTableGetsTheSameBytesInASeries)
{
    KALVIO_NEED_CORPUS();
    TempDir dir;
    const fs::path corpus = testcorpus::file("paradox/Rparadox/extdata");
    const std::vector<std::string> names{"TypSammlung_encrypted.DB", "TypSammlung_encrypted.MB"};
    OpenOptions o;
    o.password = [](const std::string&, bool retry) -> std::optional<std::string> {
        if (retry)
            return std::nullopt;
        return std::string("rparadox");
    };
    for (const char* variant : {"through", "series"}) {
        copyFiles(corpus, dir.path() / variant, names);
        auto t = openTable(dir.path() / variant, names[0], o);
        if (std::string(variant) == "series")
            t->beginWrites();
        Record first;
        t->readRecord(0, first, true);
        // New records with memos in and beyond the leader, changed and deleted ones.
        for (int i = 0; i < 30; ++i) {
            Record r = first;
            r[0] = Value("Satz " + std::to_string(i));
            r[9] = Value(i % 2 ? std::string(100 + 200 * size_t(i), 'g') : std::string("kurz"));
            r[11] = Value();   // autoincrement
            t->insertRecord(r);
        }
        Record r;
        for (uint64_t p = 0; p < t->recordCount(); p += 3) {
            t->readRecord(p, r);
            r[0] = Value("geändert " + std::to_string(p));
            t->updateRecord(p, r);
        }
        t->deleteRecord(2);
        t->deleteRecord(7);
        t->flush();
    }
    EXPECT_EQ(snapshot(dir.path() / "series", names), snapshot(dir.path() / "through", names));
    auto t = openTable(dir.path() / "series", names[0], o);
    ASSERT_EQ(t->recordCount(), 33u);
    int found = 0;
    Record r;
    for (uint64_t p = 0; p < t->recordCount(); ++p) {
        t->readRecord(p, r, true);
        if (r[0] == Value("Satz 29")) {
            ++found;
            EXPECT_EQ(r[9].asText(), std::string(100 + 200 * 29, 'g'));
        }
    }
    EXPECT_EQ(found, 1);
}
