// Key search on keyed Paradox tables: lower bound and exact match on the first key field,
// text converted to the field's type, and the fixed messages.
#include "paradox_test_util.h"

#include "engine/messages.h"
#include "engine/paradox/paradox_table.h"
#include "engine/tables/tables.h"
#include "fixtures/fixture_tables.h"
#include "support/corpus.h"
#include "support/files.h"

#include <cstdio>

using namespace kalvio;
using namespace pxtest;

TEST(ParadoxKey, FindKeyOnKeyedTables)
{
    KALVIO_NEED_CORPUS();
    struct Case {
        const char* path;
        Value key;
        std::optional<uint64_t> found;
        uint64_t lowerBound;
    } cases[] = {
        {"paradoxdriver/geog/tblAC.DB", Value("201"), 0, 0},
        {"paradoxdriver/geog/tblAC.DB", Value("200"), std::nullopt, 0},
        {"paradoxdriver/geog/tblAC.DB", Value("999"), std::nullopt, 220},
        {"paradoxdriver/fields/long.db", Value("2"), 1, 1},
        {"paradoxdriver/fields/long.db", Value(int64_t(3)), 2, 2},
        {"paradoxdriver/fields/long.db", Value(int64_t(4)), std::nullopt, 3},
        {"paradoxdriver/fields/long.db", Value(int64_t(-5)), std::nullopt, 0},
        {"paradoxdriver/joins/B.db", Value("5"), 1, 1},
        {"paradoxdriver/db/GENERAL.DB", Value("333333333"), 2, 2},
        {"paradoxdriver/db/GENERAL.DB", Value("3"), std::nullopt, 2},
        {"Rparadox/extdata/TypSammlung.DB", Value("Null-Werte"), 3, 3},
        {"Rparadox/extdata/TypSammlung.DB", Value("Fünfter Datensatz"), 2, 2},
        {"Rparadox/extdata/TypSammlung.DB", Value("B"), std::nullopt, 1},
        {"paradoxdriver/joins/fk1.db", Value("1"), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + dumpValue(c.key));
        auto t = openCorpus(c.path);
        EXPECT_EQ(t->findKey(c.key), c.found);
        EXPECT_EQ(t->lowerBound(c.key), c.lowerBound);
    }
}

TEST(ParadoxKey, EveryKeyOfALargeTableIsFound)
{
    KALVIO_NEED_CORPUS();
    // County (3218 records in 16K blocks): each key leads back to its own position.
    auto t = openCorpus("paradoxdriver/geog/County.DB");
    Record r;
    for (uint64_t i = 0; i < t->recordCount(); i += 7) {
        t->readRecord(i, r);
        ASSERT_EQ(t->findKey(r[0]), std::optional<uint64_t>(i)) << dumpValue(r[0]);
    }
    auto ac = openCorpus("paradoxdriver/geog/tblAC.DB");
    for (uint64_t i = 0; i < ac->recordCount(); ++i) {
        ac->readRecord(i, r);
        ASSERT_EQ(ac->lowerBound(r[0]), i) << dumpValue(r[0]);
    }
    auto st = openCorpus("paradoxdriver/geog/tblsttes.DB");
    for (uint64_t i = 0; i < st->recordCount(); ++i) {
        st->readRecord(i, r);
        ASSERT_EQ(st->findKey(r[0]), std::optional<uint64_t>(i)) << dumpValue(r[0]);
    }
}

// A keyed table of many blocks made by pxlib, so that key search is tested without the corpus:
// every key leads to its own record, a key between two to the next, and one past the last to
// the end; the records come in key order.
TEST(ParadoxKey, EveryKeyOfATableMadeByPxlibIsFound)
{
    kalvio::testfiles::TempFolder tmp("kalvio-pxkeys");
    constexpr int kRecords = 3000;
    auto name = [](int i) {
        char b[32];
        std::snprintf(b, sizeof b, "Kunde %05d", i * 2);  // even numbers: odd ones lie between
        return std::string(b);
    };
    std::string rows;
    for (int i = 1; i <= kRecords; ++i)
        rows += name(i) + "\t" + std::to_string(i) + "\t0.5\t2024-01-01\t1\t\n";
    const fs::path db = tmp.path() / "KEYS.DB";
    ASSERT_EQ(kalvio::fixtures::feed(std::string("'") + KALVIO_PXWRITE_PATH + "' '" + db.string() + "' '" +
                                         (tmp.path() / "KEYS.MB").string() + "'",
                                     rows),
              "");
    auto t = kalvio::openTable(tmp.path(), "KEYS.DB");
    ASSERT_EQ(t->recordCount(), uint64_t(kRecords));
    ASSERT_EQ(t->keyFieldCount(), 1u);
    Record r;
    for (int i = 1; i <= kRecords; ++i) {
        const uint64_t pos = uint64_t(i - 1);
        t->readRecord(pos, r);
        ASSERT_EQ(r[0].asText(), name(i));
        ASSERT_EQ(r[1].asInt(), i);
        ASSERT_EQ(t->findKey(Value(name(i))), std::optional<uint64_t>(pos)) << name(i);
        char between[32];
        std::snprintf(between, sizeof between, "Kunde %05d", i * 2 - 1);
        ASSERT_EQ(t->findKey(Value(std::string(between))), std::nullopt) << between;
        ASSERT_EQ(t->lowerBound(Value(std::string(between))), pos) << between;
    }
    EXPECT_EQ(t->lowerBound(Value(std::string("Kunde 99999"))), uint64_t(kRecords));
    EXPECT_EQ(t->lowerBound(Value(std::string("A"))), 0u);
}

TEST(ParadoxKey, MessagesForUnkeyedTablesAndBadText)
{
    KALVIO_NEED_CORPUS();
    auto unkeyed = openCorpus("paradoxdriver/joins/joina.db");
    try {
        unkeyed->findKey(Value("1"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), msg::kNoActiveIndex);
    }
    EXPECT_THROW(unkeyed->lowerBound(Value("1")), Error);

    auto keyed = openCorpus("paradoxdriver/fields/long.db");
    try {
        keyed->findKey(Value("abc"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'abc' ist kein gültiger Integerwert für Feld 'Id'");
    }
    auto numeric = openCorpus("Rparadox/extdata/TypSammlung.DB");
    EXPECT_EQ(numeric->findKey(Value("Erste Zeile")), std::optional<uint64_t>(1));
}

TEST(ParadoxKey, PrimaryIndexAndChainSearchAgree)
{
    KALVIO_NEED_CORPUS();
    // With its .PX, a key search reads the index and one data block: no scan. (The block map
    // comes from the block headers at open.)
    auto px = paradox::ParadoxTable::open(corpus("paradoxdriver/geog/County.DB"), {});
    EXPECT_TRUE(px->blockMapBuilt());
    EXPECT_EQ(px->blocksLoaded(), 0u);
    EXPECT_EQ(px->findKey(Value("1")), std::optional<uint64_t>(0));
    EXPECT_LE(px->blocksLoaded(), 2u);

    // The same table without its index, and with an index that does not match the data (a
    // leaf count changed): the ordered block chain is searched instead, with the same answers.
    TempDir bare, stale;
    fs::path db = bare.copy({"paradoxdriver/geog/County.DB"});
    fs::path staleDb = stale.copy({"paradoxdriver/geog/County.DB", "paradoxdriver/geog/County.PX"});
    auto pxBytes = readFile(stale.path() / "County.PX");
    pxBytes[2048 + 6 + 6] ^= 0x01;   // the first entry's record count
    writeFile(stale.path() / "County.PX", pxBytes);
    auto chain = paradox::open(db, {});
    auto bad = paradox::open(staleDb, {});
    Record r;
    for (uint64_t i = 0; i < px->recordCount(); i += 13) {
        px->readRecord(i, r);
        for (int64_t delta : {-1, 0, 1}) {
            Value k(r[0].asInt() + delta);
            SCOPED_TRACE(dumpValue(k));
            uint64_t lb = px->lowerBound(k);
            EXPECT_EQ(chain->lowerBound(k), lb);
            EXPECT_EQ(bad->lowerBound(k), lb);
            EXPECT_EQ(chain->findKey(k), px->findKey(k));
            EXPECT_EQ(bad->findKey(k), px->findKey(k));
        }
    }
    EXPECT_EQ(px->lowerBound(Value(int64_t(1) << 40)), px->recordCount());
}
