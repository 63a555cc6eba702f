// Damaged files: every kind of damage ends in an Error with a German message on open or on the
// damaged record, never in a crash, a hang or a silently wrong record count.
#include "paradox_test_util.h"

#include "engine/paradox/header.h"
#include "fixtures/fixture_tables.h"
#include "support/corpus.h"
#include "support/files.h"

#include <cstdio>
#include <functional>

using namespace kalvio;
using namespace pxtest;

namespace {

enum class Expect {
    OpenFails,       // open throws Error
    SomeReadsFail,   // opens; reading every record throws Error for at least one record
    AllReadsWork,    // opens; every record reads
};

struct Damage {
    const char* name;
    const char* source;
    std::function<void(std::vector<uint8_t>&)> mutate;
    Expect expect;
    const char* messagePart;   // part of the first error message
};

// Offsets in COLL.DB: header 2048 bytes, 2K blocks; the chain runs 1 -> 40 -> 2 -> 38 -> ...
size_t collBlock(int n) { return 2048 + size_t(n - 1) * 2048; }

// Opens `bytes`, damaged as the case says, as table `name`, and checks the outcome.
void checkDamage(std::vector<uint8_t> bytes, const std::string& name, const Damage& c)
{
    // Each case gets its own temporary directory, so a damaged file never carries over into the
    // next case.
    TempDir dir;
    // The bytes arrive by value, so mutating them leaves the caller's vector intact. That is why
    // the pxlib test can hand the same `original` to every case.
    c.mutate(bytes);
    fs::path file = dir.path() / name;
    writeFile(file, bytes);
    std::unique_ptr<Table> t;
    try {
        // The table is opened with default options. Damage detected here must surface as Error,
        // which the handler below matches against the case.
        t = kalvio::paradox::open(file, {});
    } catch (const Error& e) {
        // An open failure passes only for OpenFails cases, and the message must contain
        // `messagePart` as a substring.
        EXPECT_EQ(c.expect, Expect::OpenFails) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        return;
    }
    // ASSERT rather than EXPECT: a case that should have failed at open but opened stops here
    // instead of reading records.
    ASSERT_NE(c.expect, Expect::OpenFails);
    std::string firstError;
    uint64_t ok = 0;
    Record r;
    // The cap of 100000 bounds the loop even if a damaged record count slips through open.
    const uint64_t n = std::min<uint64_t>(t->recordCount(), 100000);
    for (uint64_t i = 0; i < n; ++i) {
        try {
            t->readRecord(i, r, true);
            ++ok;
        } catch (const Error& e) {
            // Only the first failing record's message is kept and checked. Later errors from the
            // same damage are ignored.
            if (firstError.empty())
                firstError = e.what();
        }
    }
    // AllReadsWork demands no error at all and a success for each of the n records. Any other
    // expectation only checks the first error's text. If nothing failed, that text is empty, so a
    // non-empty `messagePart` is not found and the case fails.
    if (c.expect == Expect::AllReadsWork) {
        EXPECT_EQ(firstError, "");
        EXPECT_EQ(ok, n);
    } else {
        EXPECT_NE(firstError.find(c.messagePart), std::string::npos) << firstError;
    }
}

} // namespace

TEST(ParadoxDamage, DamagedFilesGiveErrorsNotCrashes)
{
    // Every case here reads its bytes from corpus files.
    KALVIO_NEED_CORPUS();
    const Damage cases[] = {
        {"empty file", "preston/COLL.DB", [](auto& b) { b.clear(); }, Expect::OpenFails, "keine gültige Tabelle"},
        {"header cut short", "preston/COLL.DB", [](auto& b) { b.resize(1000); }, Expect::OpenFails,
         "beschädigt"},
        {"block size 0", "preston/COLL.DB", [](auto& b) { b[5] = 0; }, Expect::OpenFails, "keine gültige Tabelle"},
        {"block size 33K", "preston/COLL.DB", [](auto& b) { b[5] = 33; }, Expect::OpenFails,
         "keine gültige Tabelle"},
        {"unknown field type", "preston/COLL.DB", [](auto& b) { b[0x78] = 0x7F; }, Expect::OpenFails,
         "unbekannter Feldtyp"},
        {"record size does not match the fields", "preston/COLL.DB", [](auto& b) { put16(b, 0, 155); },
         Expect::OpenFails, "Satzlänge"},
        {"more fields than the header holds", "preston/COLL.DB", [](auto& b) { put16(b, 0x21, 2000); },
         Expect::OpenFails, "beschädigt"},
        {"more key fields than fields", "paradoxdriver/fields/long.db", [](auto& b) { put16(b, 0x23, 3); },
         Expect::OpenFails, "Schlüsselfelder"},
        {"header size beyond the file", "paradoxdriver/fields/long.db", [](auto& b) { put16(b, 2, 0xF000); },
         Expect::OpenFails, "beschädigt"},
        {"chain loop", "preston/COLL.DB", [](auto& b) { put16(b, collBlock(2), 40); }, Expect::OpenFails,
         "Blockkette"},
        {"chain points past the end", "preston/COLL.DB", [](auto& b) { put16(b, collBlock(40), 9000); },
         Expect::OpenFails, "Blockkette"},
        {"first block 0 with records", "preston/COLL.DB", [](auto& b) { put16(b, 0x0E, 0); },
         Expect::OpenFails, "Blockkette"},
        {"record count beyond the file", "paradoxdriver/fields/long.db", [](auto& b) { put32(b, 6, 4000000000u); },
         Expect::OpenFails, "Blockkette"},
        {"file cut after five blocks", "preston/COLL.DB", [](auto& b) { b.resize(collBlock(6)); },
         Expect::OpenFails, "kürzer, als ihr Kopf angibt"},
        {"chain block cut inside its records", "preston/COLL.DB",
         [](auto& b) { b.resize(collBlock(40) + 300); },   // its three records need 468 bytes
         Expect::OpenFails, "unvollständig"},
        {"block claims more records than fit", "paradoxdriver/fields/long.db",
         [](auto& b) { put16(b, 2048 + 4, 0x7FF0); }, Expect::AllReadsWork, ""},
        {"negative last offset", "paradoxdriver/fields/long.db", [](auto& b) { put16(b, 2048 + 4, 0x8000); },
         Expect::OpenFails, "Blockkette"},
        {"timestamp out of range", "paradoxdriver/fields/timestamp.db",
         [](auto& b) { std::fill(b.begin() + 2048 + 6 + 8, b.begin() + 2048 + 6 + 16, uint8_t(0xFF)); },
         Expect::AllReadsWork, ""},
        {"BCD with letters for digits", "paradoxdriver/fields/bcd.db",
         [](auto& b) { std::fill(b.begin() + 2048 + 7, b.begin() + 2048 + 6 + 17, uint8_t(0xAB)); },
         Expect::AllReadsWork, ""},
    };
    // Each case rereads the source file, so the damage from one case never reaches the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The damaged file keeps its source's file name, so messages naming the table match what
        // open reports for the real file.
        checkDamage(readFile(corpus(c.source)), fs::path(c.source).filename().string(), c);
    }
}

// A keyed table of many blocks made by pxlib, damaged in the ways any Paradox file can be: the
// same errors without the corpus.
TEST(ParadoxDamage, DamagedTablesMadeByPxlib)
{
    // The table is generated by the pxwrite helper, so this test runs without the corpus.
    kalvio::testfiles::TempFolder tmp("kalvio-pxdamage");
    std::string rows;
    // This produces 2000 tab-separated rows with zero-padded names, enough to span well over six
    // blocks.
    for (int i = 1; i <= 2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Kunde %05d", i);
        rows += std::string(name) + "\t" + std::to_string(i) + "\t0.5\t2024-01-01\t1\t\n";
    }
    const fs::path db = tmp.path() / "KUNDEN.DB";
    // The writer is run through `feed` with the rows as its input. The test requires `feed` to
    // report nothing.
    ASSERT_EQ(kalvio::fixtures::feed(std::string("'") + KALVIO_PXWRITE_PATH + "' '" + db.string() + "' '" +
                                         (tmp.path() / "KUNDEN.MB").string() + "'",
                                     rows),
              "");
    const auto original = readFile(db);
    // The header size is read little-endian from bytes 2 and 3, rather than assumed, so the
    // offsets below fit whatever the writer produced.
    const size_t header = size_t(original[2]) | size_t(original[3]) << 8;
    // Byte 5 holds the block size in KiB. For example, a value of 2 gives 2048-byte blocks.
    const size_t block = size_t(original[5]) * 1024;
    // The table needs more than six blocks, so that cutting after five leaves a file shorter than
    // its header claims.
    ASSERT_GT(original.size(), header + 6 * block) << "more than six blocks";
    // The cases mirror the corpus ones, but offsets and sizes are computed from the measured
    // `header` and `block`, which the lambdas capture by reference.
    const Damage cases[] = {
        {"empty file", "", [](auto& b) { b.clear(); }, Expect::OpenFails, "keine gültige Tabelle"},
        {"header cut short", "", [&](auto& b) { b.resize(header / 2); }, Expect::OpenFails, "beschädigt"},
        {"block size 0", "", [](auto& b) { b[5] = 0; }, Expect::OpenFails, "keine gültige Tabelle"},
        {"block size 33K", "", [](auto& b) { b[5] = 33; }, Expect::OpenFails, "keine gültige Tabelle"},
        {"unknown field type", "", [](auto& b) { b[0x78] = 0x7F; }, Expect::OpenFails, "unbekannter Feldtyp"},
        {"record size does not match the fields", "", [](auto& b) { put16(b, 0, uint16_t(b[0] + 7)); },
         Expect::OpenFails, "Satzlänge"},
        {"more fields than the header holds", "", [](auto& b) { put16(b, 0x21, 2000); }, Expect::OpenFails,
         "beschädigt"},
        {"more key fields than fields", "", [](auto& b) { put16(b, 0x23, 9); }, Expect::OpenFails, "Schlüsselfelder"},
        {"record count beyond the file", "", [](auto& b) { put32(b, 6, 4000000000u); }, Expect::OpenFails,
         "Blockkette"},
        {"file cut after five blocks", "", [&](auto& b) { b.resize(header + 5 * block); }, Expect::OpenFails,
         "kürzer, als ihr Kopf angibt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checkDamage(original, "KUNDEN.DB", c);
    }
}

// This test pins the full message for a truncated file, not just a part of it.
TEST(ParadoxDamage, CutShortFileIsDamagedAtOpen)
{
    KALVIO_NEED_CORPUS();
    TempDir dir;
    auto bytes = readFile(corpus("preston/COLL.DB"));
    bytes.resize(collBlock(6));   // blocks 1..5 remain; the chain leaves them after block 1
    writeFile(dir.path() / "COLL.DB", bytes);
    try {
        kalvio::paradox::open(dir.path() / "COLL.DB", {});
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        // 12288 is collBlock(6) = 2048 + 5 × 2048. 83968 is 2048 + 40 × 2048, the end of block 40,
        // which the header's size implies.
        EXPECT_STREQ(e.what(), "Tabelle COLL.DB ist beschädigt: die Datei ist kürzer, als ihr Kopf angibt "
                               "(12288 statt 83968 Bytes)");
    }
    // The file as it came, whose last block ends after its records: every record reads.
    auto t = openCorpus("preston/COLL.DB");
    // The intact file must open and read its full 358 records, from the first to the last.
    EXPECT_EQ(t->recordCount(), 358u);
    EXPECT_EQ(cell(*t, 0, "Acronym"), "ADCO");
    EXPECT_EQ(cell(*t, 357, "Acronym"), "ZSMM");
}

TEST(ParadoxDamage, BlobFileMissingOrDamaged)
{
    KALVIO_NEED_CORPUS();
    TempDir dir;
    // Only the .db is copied, so the table's memo file is absent for this first block.
    fs::path db = dir.copy({"paradoxdriver/fields/memo.db"});
    {
        auto t = kalvio::paradox::open(db, {});
        // The short memo lives in the record; the long one needs the missing .MB.
        EXPECT_EQ(t->readBlob(1, 1).asText(), "01234567890\n");
        Record r;
        // Reading without blobs (false) yields a stub that still carries the memo's length of 555.
        t->readRecord(0, r, false);
        EXPECT_EQ(r[1].asBlobStub().size, 555);
        EXPECT_THROW(t->readBlob(0, 1), Error);
    }
    // A .MB cut short, and one whose blocks have the wrong type.
    auto mb = readFile(corpus("paradoxdriver/fields/memo.mb"));
    // In each variant the memo file is truncated, has a byte at offset 4096 overwritten, or has
    // 320 bytes from offset 4096 + 12 filled with 0xFF.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        auto m = mb;
        if (variant == 0)
            m.resize(4096 + 100);
        else if (variant == 1)
            m[4096] = 7;
        else
            std::fill(m.begin() + 4096 + 12, m.begin() + 4096 + 12 + 64 * 5, uint8_t(0xFF));
        // The damaged copy is written under the name the table looks for, replacing the previous
        // variant's file.
        writeFile(dir.path() / "memo.mb", m);
        // The table is reopened for each variant, so no state from an earlier variant's blob file
        // is reused.
        auto t = kalvio::paradox::open(db, {});
        // Either outcome passes: a text value, or an Error whose message contains "beschädigt".
        // The requirement is only that reading neither crashes nor returns some other kind.
        try {
            Value v = t->readBlob(0, 1);
            // A damaged slot table may still describe a blob of the right length.
            EXPECT_EQ(v.kind(), Value::Kind::Text);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("beschädigt"), std::string::npos) << e.what();
        }
    }
}
