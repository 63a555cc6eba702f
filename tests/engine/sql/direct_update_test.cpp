// A plain UPDATE of one table runs as a scan of its own instead of SQLite's two passes. The
// split of the statement text is checked on a table of cases; the result of every kind of
// UPDATE is compared, byte for byte in the files, with SQLite's own way on the same tables.
#include "engine/error.h"
#include "engine/sql/direct_update.h"
#include "engine/sql/sql_session.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace kalvio;
using kalvio::sql::SqlSession;
namespace fs = std::filesystem;
namespace d = kalvio::sql::detail;

namespace {

struct SplitCase {
    const char* statement;
    // nullptr: not of the plain form
    const char* target;
    std::vector<std::string> columns;
    std::vector<std::string> values;
    const char* condition;
};

TEST(DirectUpdate, SplitsOnlyThePlainForm)
{
    const SplitCase cases[] = {
        {"UPDATE t SET a = 1", "t", {"a"}, {"1"}, ""},
        {"update \"T.DBF\" set AMOUNT = AMOUNT + 1", "\"T.DBF\"", {"AMOUNT"}, {"AMOUNT + 1"}, ""},
        {"UPDATE main.\"k.dbf\" AS x SET \"Na\"\"me\" = x.b, [c d] = `e`(1, 2) WHERE x.a > 3;",
         "main.\"k.dbf\" AS x", {"Na\"me", "c d"}, {"x.b", "`e`(1, 2)"}, "x.a > 3"},
        // commas, semicolons and keywords inside strings, names and parentheses belong to the value
        {"UPDATE t SET a = 'x, WHERE y; ''z''', b = f(1, (2, 3)) WHERE c = ','", "t", {"a", "b"},
         {"'x, WHERE y; ''z'''", "f(1, (2, 3))"}, "c = ','"},
        {"UPDATE t SET a = \"WHERE\" WHERE \"FROM\" = 1", "t", {"a"}, {"\"WHERE\""}, "\"FROM\" = 1"},
        // comments between the parts are no part of them
        {"UPDATE t SET a = 1 -- eins, WHERE\n, b = 2 /* zwei; */ WHERE c", "t", {"a", "b"}, {"1", "2"}, "c"},
        {"UPDATE t SET a = NOT b OR c WHERE NOT d OR e", "t", {"a"}, {"NOT b OR c"}, "NOT d OR e"},
        {"UPDATE t SET a = CASE WHEN b THEN 1 ELSE 2 END WHERE b IN (1, 2)", "t", {"a"},
         {"CASE WHEN b THEN 1 ELSE 2 END"}, "b IN (1, 2)"},
        {"UPDATE t SET a = ?1 WHERE b = ?2 ;  -- Ende", "t", {"a"}, {"?1"}, "b = ?2"},
        // anything else stays with SQLite
        {"UPDATE OR IGNORE t SET a = 1", nullptr, {}, {}, nullptr},
        {"UPDATE t INDEXED BY i SET a = 1", nullptr, {}, {}, nullptr},
        {"UPDATE t NOT INDEXED SET a = 1", nullptr, {}, {}, nullptr},
        {"UPDATE t SET (a, b) = (1, 2)", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = u.b FROM u WHERE u.c = t.c", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = 1 RETURNING a", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = 1 WHERE b IS DISTINCT FROM c", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = 1 ORDER BY b LIMIT 3", nullptr, {}, {}, nullptr},
        {"WITH x AS (SELECT 1) UPDATE t SET a = 1", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = 1; UPDATE t SET a = 2", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = (1", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = 1)", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = 'offen", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = 1 /* offen", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a =", nullptr, {}, {}, nullptr},
        {"UPDATE t SET a = 1 WHERE", nullptr, {}, {}, nullptr},
        {"UPDATE SET a = 1", nullptr, {}, {}, nullptr},
        {"UPDATE t SET = 1", nullptr, {}, {}, nullptr},
        {"DELETE FROM t", nullptr, {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        auto got = d::splitUpdate(c.statement);
        if (!c.target) {
            EXPECT_FALSE(got) << c.statement;
            continue;
        }
        ASSERT_TRUE(got) << c.statement;
        EXPECT_EQ(got->target, c.target) << c.statement;
        EXPECT_EQ(got->columns, c.columns) << c.statement;
        EXPECT_EQ(got->values, c.values) << c.statement;
        EXPECT_EQ(got->condition, c.condition) << c.statement;
    }
}

using kalvio::testfiles::TempFolder;

struct Outcome {
    int64_t changed = -1;
    std::string error;
};

Outcome execute(SqlSession& s, const std::string& q, const sql::ParamValues& params, bool direct)
{
    d::setDirectUpdates(direct);
    Outcome o;
    try {
        o.changed = s.execute(q, params);
    } catch (const Error& e) {
        o.error = e.what();
    }
    d::setDirectUpdates(true);
    return o;
}

void fill(SqlSession& s)
{
    s.execute("CREATE TABLE \"k.dbf\" (NR INTEGER, NAME CHAR(20), BETRAG NUMERIC(10,2), DATUM DATE, AKTIV BOOLEAN, "
              "NOTIZ MEMO)");
    s.execute("INSERT INTO \"k.dbf\" WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
              "SELECT i, 'Name ' || i, i * 1.25 - 100, CASE WHEN i % 7 THEN date('2024-01-01', '+' || i || ' days') END, "
              "i % 2, CASE WHEN i % 5 = 0 THEN 'Notiz ' || i END FROM n");
    s.execute("CREATE TABLE \"b.db\" (Nr INTEGER, Text CHAR(20), Betrag MONEY, Datum DATE, Notiz MEMO, PRIMARY KEY (Nr))");
    s.execute("INSERT INTO \"b.db\" WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
              "SELECT i * 2, 'Text ' || i, i / 4.0, date('2023-06-01', '+' || i || ' days'), "
              "CASE WHEN i % 3 = 0 THEN printf('%.*c', 20 + i, 'm') END FROM n");
}

struct UpdateCase {
    const char* statement;
    bool direct;  // expected to run as a scan of its own
    sql::ParamValues params = {};
};

// Each statement runs on two copies of the same tables, once as a scan of its own and once
// the way SQLite updates virtual tables; the rows changed, the error and every byte of the
// files agree. Failing statements are among them: the tables must be as they were.
TEST(DirectUpdate, AgreesWithSqlitesOwnUpdate)
{
    TempFolder a("a"), b("b");
    SqlSession sa(a.path()), sb(b.path());
    fill(sa);
    fill(sb);
    const UpdateCase cases[] = {
        {"UPDATE \"k.dbf\" SET BETRAG = BETRAG * 2 WHERE NR % 3 = 0", true},
        {"UPDATE \"K.DBF\" SET NAME = upper(NAME), AKTIV = NOT AKTIV", true},
        {"UPDATE \"k.dbf\" AS x SET DATUM = date(x.DATUM, '+1 month') WHERE x.DATUM IS NOT NULL AND x.NR > 100", true},
        {"UPDATE \"k.dbf\" SET NOTIZ = NAME || ' -- kein Kommentar' -- ein Kommentar\n WHERE NR < 10", true},
        {"UPDATE \"k.dbf\" SET \"NAME\" = 'Straße; mit, Komma', BETRAG = (BETRAG + 1) * 2 WHERE NAME LIKE '%5%';", true},
        {"UPDATE \"k.dbf\" SET BETRAG = :b, NOTIZ = NULL WHERE NR = :nr", true, {{"b", Value(Decimal{"-7.5"})}, {"nr", Value(int64_t(10))}}},
        {"UPDATE \"k.dbf\" SET NAME = NAME, BETRAG = BETRAG WHERE rowid < 50", true},
        {"UPDATE \"k.dbf\" SET NR = NR + 1000 WHERE BETRAG > 200", true},
        {"UPDATE \"k.dbf\" SET BETRAG = 'abc'", true},
        {"UPDATE \"k.dbf\" SET NAME = CASE WHEN rowid = 250 THEN 'viel zu lang für das Feld hier' ELSE 'x' END", true},
        {"UPDATE \"k.dbf\" SET BETRAG = CASE WHEN rowid = 298 THEN 1e20 ELSE 0 END, NOTIZ = 'neu'", true},
        {"UPDATE \"k.dbf\" SET BETRAG = BETRAG + 1 WHERE NR = 0", true},
        // with a subquery, a second table or a conflict clause SQLite runs it
        {"UPDATE \"k.dbf\" SET BETRAG = (SELECT MAX(BETRAG) FROM \"k.dbf\") WHERE NR < 5", false},
        {"UPDATE \"k.dbf\" SET AKTIV = 1 WHERE NR IN (SELECT Nr FROM \"b.db\")", false},
        {"UPDATE \"k.dbf\" SET NAME = b.Text FROM \"b.db\" b WHERE b.Nr = \"k.dbf\".NR", false},
        {"UPDATE OR IGNORE \"k.dbf\" SET BETRAG = 0 WHERE NR > 290", false},
        {"UPDATE \"k.dbf\" SET BETRAG = 0 WHERE NR IS DISTINCT FROM 3 AND NR > 295", false},
        // keyed Paradox: in place, in a key range, and new keys that move records
        {"UPDATE \"b.db\" SET Betrag = Betrag + 0.01", true},
        {"UPDATE \"b.db\" SET Text = 'T' || Nr, Notiz = 'Notiz ' || Nr WHERE Nr BETWEEN 100 AND 120", true},
        {"UPDATE \"b.db\" SET Datum = NULL WHERE Nr = 8", true},
        {"UPDATE \"b.db\" SET Nr = Nr + 1000 WHERE Nr > 560", true},
        {"UPDATE \"b.db\" SET Nr = Nr + 1", true},
        {"UPDATE \"b.db\" SET Nr = 5 WHERE Nr IN (7, 9)", true},
        {"UPDATE \"b.db\" SET Notiz = Notiz || '+', Text = CASE WHEN rowid = 200 THEN printf('%030d', 1) ELSE 'y' END", true},
        {"UPDATE \"b.db\" SET Nr = Nr + 2000, Text = CASE WHEN rowid = 299 THEN printf('%030d', 1) ELSE 'z' END", true},
        {"UPDATE \"b.db\" SET Betrag = (SELECT COUNT(*) FROM \"k.dbf\")", false},
    };
    for (const auto& c : cases) {
        uint64_t before = d::directUpdateRuns();
        Outcome x = execute(sa, c.statement, c.params, true);
        EXPECT_EQ(d::directUpdateRuns() - before, c.direct ? 1u : 0u) << c.statement;
        Outcome y = execute(sb, c.statement, c.params, false);
        EXPECT_EQ(d::directUpdateRuns() - before, c.direct ? 1u : 0u) << c.statement;
        EXPECT_EQ(x.changed, y.changed) << c.statement;
        EXPECT_EQ(x.error, y.error) << c.statement;
        for (const char* f : {"k.dbf", "k.dbt", "b.db", "b.px", "b.mb"}) {
            fs::path fa = a.path() / f, fb = b.path() / f;
            if (!fs::exists(fa) && !fs::exists(fb))
                continue;
            EXPECT_TRUE(testfiles::readFile(fa) == testfiles::readFile(fb)) << c.statement << ": " << f;
        }
    }
    EXPECT_TRUE(fs::exists(a.path() / "k.dbt") && fs::exists(a.path() / "b.mb"));
    // The cases above did change the tables, and the failing ones failed.
    Outcome ok = execute(sa, "UPDATE \"k.dbf\" SET BETRAG = 1", {}, true);
    EXPECT_EQ(ok.changed, 300);
    EXPECT_NE(execute(sa, "UPDATE \"k.dbf\" SET BETRAG = 'abc'", {}, true).error, "");
}

} // namespace
