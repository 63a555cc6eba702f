// The SQL session over tables held in memory, checked against SQLite's own answers on the same
// rows in native SQLite tables.
#include "support/sql_memory_tables.h"

#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/sql/sql_session.h"
#include "engine/sql/vtab.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

using namespace kalvio;
using namespace kalvio::testing;
using kalvio::sql::SqlSession;

namespace {

// Builds a FieldDef. Size and decimals default to 0 and the field to not being a key.
FieldDef field(const char* name, FieldType type, int size = 0, int decimals = 0, bool key = false)
{
    FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.decimals = decimals;
    f.key = key;
    return f;
}

// Converts a civil date into the day count that Date holds.
Date date(int y, int m, int d) { return Date{daysFromCivil(y, m, d)}; }

// Canonical text of a value as SQLite holds it, for comparing the two sides.
std::string canon(const Value& v)
{
    using K = Value::Kind;
    // Bool becomes 1 or 0 because SQLite stores logicals as integers. Float uses shortestDouble,
    // as Native::rows does. Other kinds use dumpValue, which must print integers as SQLite's text
    // does.
    switch (v.kind()) {
    case K::Null: return "NULL";
    case K::Bool: return v.asBool() ? "1" : "0";
    case K::Float: return shortestDouble(v.asFloat());
    default: return dumpValue(v);
    }
}

// Session rows in the same '|'-joined canonical form as Native::rows, so the two can be compared
// with EXPECT_EQ.
std::vector<std::string> sessionRows(SqlSession& s, const std::string& q, const sql::ParamValues& p = {})
{
    std::vector<std::string> rows;
    auto c = s.openQuery(q, p);
    while (c->step()) {
        std::string line;
        for (size_t i = 0; i < c->columnCount(); ++i)
            line += (i ? "|" : "") + canon(c->value(i));
        rows.push_back(line);
    }
    return rows;
}

// An in-memory native SQLite database used as the reference answer.
struct Native {
    sqlite3* db = nullptr;
    Native() { sqlite3_open(":memory:", &db); }
    ~Native() { sqlite3_close(db); }
    void exec(const std::string& q)
    {
        char* err = nullptr;
        // On failure the assertion carries SQLite's message and the statement. As an ASSERT it
        // returns from exec only, not from the test.
        ASSERT_EQ(sqlite3_exec(db, q.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << q;
    }
    std::vector<std::string> rows(const std::string& q)
    {
        sqlite3_stmt* st = nullptr;
        // An EXPECT is used because rows returns a value. A failed prepare leaves st null, and the
        // st && guard then returns no rows.
        EXPECT_EQ(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << q;
        std::vector<std::string> out;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i)
                    line += "|";
                switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL: line += "NULL"; break;
                case SQLITE_INTEGER: line += std::to_string(sqlite3_column_int64(st, i)); break;
                case SQLITE_FLOAT: line += shortestDouble(sqlite3_column_double(st, i)); break;
                default: line += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                }
            }
            out.push_back(line);
        }
        sqlite3_finalize(st);
        return out;
    }
    // Loads a table's rows as SQLite values (dates as ISO text, logical as 0/1).
    void load(const std::string& name, const MemoryData& d)
    {
        // Each column gets sql::detail::declaredType, the declared type the session also uses, so
        // both sides apply the same column affinity.
        std::string create = "CREATE TABLE " + name + "(";
        for (size_t i = 0; i < d.fields.size(); ++i)
            create += (i ? ", \"" : "\"") + d.fields[i].name + "\" " + sql::detail::declaredType(d.fields[i]);
        exec(create + ")");
        for (const auto& r : d.records) {
            std::string ins = "INSERT INTO " + name + " VALUES(";
            for (size_t i = 0; i < r.size(); ++i) {
                if (i)
                    ins += ",";
                const Value& v = r[i];
                switch (v.kind()) {
                case Value::Kind::Null: ins += "NULL"; break;
                case Value::Kind::Int: ins += std::to_string(v.asInt()); break;
                case Value::Kind::Float: ins += shortestDouble(v.asFloat()); break;
                // The Decimal's text is written unquoted, so SQLite reads it as a numeric literal.
                case Value::Kind::Decimal: ins += v.asDecimal().text; break;
                case Value::Kind::Bool: ins += v.asBool() ? "1" : "0"; break;
                // Single quotes are doubled to form a valid SQL string literal.
                case Value::Kind::Text: ins += "'" + std::regex_replace(v.asText(), std::regex("'"), "''") + "'"; break;
                // Other kinds, dates among them, go in as quoted dumpValue text.
                default: ins += "'" + dumpValue(v) + "'";
                }
            }
            exec(ins + ")");
        }
    }
};

// Customers (dBASE-like, no key) and bookings (Paradox-like, keyed on Nr).
struct Fixture : ::testing::Test {
    MemoryTables tables;
    // Direct handles on the data, so tests can inspect records, count reads and make writes fail
    // through failOn.
    std::shared_ptr<MemoryData> kunden, buchung;
    std::unique_ptr<SqlSession> session;

    void SetUp() override
    {
        // Customers in NR order 3, 1, 2, 4, 5. Weiß has NULL ORT and AKTIV, and two names contain
        // ü for the LIKE cases.
        kunden = tables.add("KUNDEN.DBF",
                            {field("NR", FieldType::Long), field("NAME", FieldType::Alpha, 20),
                             field("ORT", FieldType::Alpha, 20), field("AKTIV", FieldType::Logical)},
                            {
                                {Value(3), Value("Müller"), Value("Köln"), Value(true)},
                                {Value(1), Value("Öztürk"), Value("Berlin"), Value(false)},
                                {Value(2), Value("Schulz"), Value("Köln"), Value(true)},
                                {Value(4), Value("Weiß"), Value(), Value()},
                                {Value(5), Value("müller-lüdenscheid"), Value("Düsseldorf"), Value(true)},
                            });
        std::vector<Record> rows;
        const char* texte[] = {"Miete", "Strom", "Gas", "Übertrag", "Zinsen"};
        for (int i = 1; i <= 60; ++i) {
            // Betrag is NULL when i is a multiple of 7, otherwise the text (i·13 mod 97) "." (i
            // mod 10) "5". For example, i = 1 gives 13.15, the value checked at 867.
            Value betrag = i % 7 == 0 ? Value() : Value(Decimal{std::to_string(i * 13 % 97) + "." + std::to_string(i % 10) + "5"});
            // Datum is NULL when i is a multiple of 11, otherwise 2024-(1 + i mod 12)-(1 + i mod
            // 28). For example, i = 1 gives 2024-02-02.
            Value datum = i % 11 == 0 ? Value() : Value(date(2024, 1 + i % 12, 1 + i % 28));
            // Nr = 10·i runs 10..600, KundeNr runs 1..5, and Anteil = i/8, so i = 1 gives 0.125
            // and Text "Strom".
            rows.push_back({Value(i * 10), Value(1 + i % 5), datum, betrag, Value(texte[i % 5]), Value(double(i) / 8)});
        }
        buchung = tables.add("BUCHUNG.DB",
                             {field("Nr", FieldType::Long, 0, 0, true), field("KundeNr", FieldType::Short),
                              field("Datum", FieldType::Date), field("Betrag", FieldType::BCD, 12, 2),
                              field("Text", FieldType::Alpha, 12), field("Anteil", FieldType::Number)},
                             rows);
        // The session reaches the memory tables through a SharedTables wrapper.
        session = std::make_unique<SqlSession>(std::make_unique<SharedTables>(tables));
    }

    // Every record as dumpValue texts each followed by '|', used as before/after snapshots.
    std::vector<std::string> dump(const std::shared_ptr<MemoryData>& d)
    {
        std::vector<std::string> out;
        for (const auto& r : d->records) {
            std::string line;
            for (const auto& v : r)
                line += dumpValue(v) + "|";
            out.push_back(line);
        }
        return out;
    }
};

// Queries with {B} and {K} for the tables: the session names them by file name or base name, the
// native side by plain names.
struct OracleCase {
    const char* query;
    // Table names the session side uses; the native side always uses buchung and kunden.
    const char* bName;
    const char* kName;
};

// Each query uses names quoted or bare, with or without extension, in varying case.
const OracleCase kOracleCases[] = {
    // join and group across both tables
    {"SELECT k.NAME, COUNT(*), SUM(b.Betrag), MIN(b.Datum) FROM {B} b JOIN {K} k ON k.NR = b.KundeNr "
     "GROUP BY k.NAME ORDER BY k.NAME",
     "\"BUCHUNG.DB\"", "\"kunden.dbf\""},
    // filters on dates, with NULL dates and a range on the key
    {"SELECT Nr, Datum FROM {B} WHERE Datum BETWEEN '2024-03-01' AND '2024-06-30' ORDER BY Datum, Nr", "buchung",
     "kunden"},
    {"SELECT Nr FROM {B} WHERE Datum IS NULL OR Betrag IS NULL ORDER BY Nr", "Buchung", "kunden"},
    {"SELECT COUNT(*), COUNT(Betrag), COUNT(Datum), SUM(Anteil), AVG(Betrag) FROM {B}", "\"buchung.db\"", "kunden"},
    // LIKE with umlauts (SQLite folds ASCII letters only)
    {"SELECT NAME FROM {K} WHERE NAME LIKE '%ü%' ORDER BY NAME", "buchung", "\"KUNDEN.DBF\""},
    {"SELECT NAME FROM {K} WHERE NAME LIKE 'M%' OR NAME LIKE 'ö%' ORDER BY 1", "buchung", "\"KUNDEN.DBF\""},
    // subquery, NULLs in a logical column
    {"SELECT Nr, Betrag FROM {B} WHERE KundeNr IN (SELECT NR FROM {K} WHERE ORT = 'Köln') AND Nr > 300 ORDER BY Nr",
     "buchung", "\"kunden.dbf\""},
    {"SELECT NAME, AKTIV FROM {K} WHERE AKTIV IS NOT 1 ORDER BY NR", "buchung", "\"kunden.dbf\""},
    // key equality, key ranges both ways, equality on a column without index
    {"SELECT * FROM {B} WHERE Nr = 250", "buchung", "kunden"},
    {"SELECT Nr FROM {B} WHERE Nr > 100 AND Nr <= 160", "buchung", "kunden"},
    {"SELECT Nr FROM {B} WHERE Nr < 35 ORDER BY Nr", "buchung", "kunden"},
    {"SELECT Nr FROM {B} WHERE Nr >= 595", "buchung", "kunden"},
    {"SELECT Nr, Text FROM {B} WHERE Text = 'Übertrag' ORDER BY Nr DESC", "buchung", "kunden"},
    {"SELECT Nr FROM {B} WHERE KundeNr = '1' AND Anteil = 2.5", "buchung", "kunden"},
    {"SELECT Nr FROM {B} WHERE Datum = '2024-02-02'", "buchung", "kunden"},
    {"SELECT b.Nr, k.NAME FROM {K} k LEFT JOIN {B} b ON b.KundeNr = k.NR AND b.Nr < 80 ORDER BY k.NR, b.Nr",
     "buchung", "\"kunden.dbf\""},
    {"SELECT strftime('%m', Datum) AS m, SUM(Betrag) FROM {B} GROUP BY m HAVING COUNT(*) > 4 ORDER BY m", "buchung",
     "kunden"},
};

TEST_F(Fixture, AnswersAgreeWithNativeSqlite)
{
    Native native;
    native.load("buchung", *buchung);
    native.load("kunden", *kunden);
    for (const auto& c : kOracleCases) {
        // The session gets the case's names, while SQLite gets the plain table names.
        std::string mine = std::regex_replace(std::regex_replace(c.query, std::regex("\\{B\\}"), c.bName),
                                              std::regex("\\{K\\}"), c.kName);
        std::string theirs = std::regex_replace(std::regex_replace(c.query, std::regex("\\{B\\}"), "buchung"),
                                                std::regex("\\{K\\}"), "kunden");
        SCOPED_TRACE(mine);
        auto expected = native.rows(theirs);
        EXPECT_FALSE(expected.empty());
        // Queries without ORDER BY also compare row order, so the session must return rows in the
        // order SQLite does for the same inserts.
        EXPECT_EQ(sessionRows(*session, mine), expected);
    }
}

TEST_F(Fixture, ValuesComeBackAsTheTableHoldsThem)
{
    // Nr 10 is generated row i = 1, so its Datum, Betrag, Anteil and Text follow from the formulas
    // in SetUp.
    auto c = session->openQuery("SELECT Nr, Datum, Betrag, Anteil, Text FROM buchung WHERE Nr = 10");
    ASSERT_EQ(c->columnNames(), (std::vector<std::string>{"Nr", "Datum", "Betrag", "Anteil", "Text"}));
    ASSERT_TRUE(c->step());
    EXPECT_EQ(c->value(0), Value(10));
    EXPECT_EQ(c->value(1), Value(date(2024, 2, 2)));
    // The value comes back as the Decimal the table holds, not as a SQLite real.
    EXPECT_EQ(c->value(2), Value(Decimal{"13.15"}));
    EXPECT_EQ(c->value(3), Value(0.125));
    EXPECT_EQ(c->value(4), Value("Strom"));
    EXPECT_FALSE(c->step());
    auto k = session->openQuery("SELECT AKTIV, NAME FROM \"KUNDEN.DBF\" WHERE NR = 1");
    ASSERT_TRUE(k->step());
    // AKTIV comes back as a logical false, not as 0.
    EXPECT_EQ(k->value(0), Value(false));
    EXPECT_EQ(k->value(1), Value("Öztürk"));
}

TEST_F(Fixture, DecimalsBecomeTheNearestDouble)
{
    MemoryTables t;
    // A mix of whole values, which may come back as integers, and fractions, together with the
    // int64 minimum and values with more digits than a double holds.
    const char* texts[] = {"0.1", "-0.3", "123456789012.34", "999999999999999", "0.000000000000000000001",
                           "12345678901234567.5", "-98765.4321", "1.7976931348623157", "5", "-9223372036854775808"};
    std::vector<Record> rows;
    for (size_t i = 0; i < std::size(texts); ++i)
        rows.push_back({Value(int(i)), Value(*Decimal::parse(texts[i]))});
    // BCD(32,21) is wide enough for every text above.
    t.add("D.DB", {field("I", FieldType::Long, 0, 0, true), field("V", FieldType::BCD, 32, 21)}, rows);
    SqlSession s(std::make_unique<SharedTables>(t));
    // V + 0 returns the number SQLite computed from the column. The loop takes the rows in key
    // order I = 0..9 to match texts.
    auto c = s.openQuery("SELECT I, V + 0, typeof(V) FROM d");
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(c->step());
        Value v = c->value(1);
        Decimal d = *Decimal::parse(text);
        if (v.kind() == Value::Kind::Int)
            EXPECT_EQ(std::to_string(v.asInt()), d.text);
        else
            EXPECT_EQ(v.asFloat(), d.toDouble());
    }
}

TEST_F(Fixture, ResultsAreReadOnDemand)
{
    MemoryTables big;
    std::vector<Record> rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back({Value(i), Value(i % 100)});
    // d->reads counts reads from the table's data.
    auto d = big.add("GROSS.DB", {field("A", FieldType::Long, 0, 0, true), field("B", FieldType::Long)}, rows);
    SqlSession s(std::make_unique<SharedTables>(big));
    auto c = s.openQuery("SELECT * FROM gross");
    ASSERT_TRUE(c->step());
    ASSERT_TRUE(c->step());
    // Two steps into 20000 rows need fewer than 10 reads, so rows are fetched as the cursor
    // advances. The second row has A = 1.
    EXPECT_LT(d->reads, 10u);
    EXPECT_EQ(c->value(0), Value(1));
}

TEST_F(Fixture, KeyAndEqualityLookupsDoNotScan)
{
    MemoryTables big;
    std::vector<Record> rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back({Value(i), Value(i % 1000), Value("x" + std::to_string(i % 50))});
    auto d = big.add("DETAIL.DB",
                     {field("ID", FieldType::Long, 0, 0, true), field("MASTER", FieldType::Long),
                      field("CODE", FieldType::Alpha, 10)},
                     rows);
    SqlSession s(std::make_unique<SharedTables>(big));

    // The counter is reset so only this statement's reads are counted.
    d->reads = 0;
    // ID 12345 has MASTER 12345 mod 1000 = 345. Fewer than 5 reads means a key lookup, not a scan.
    EXPECT_EQ(sessionRows(s, "SELECT MASTER FROM detail WHERE ID = :id", {{"id", Value(12345)}}),
              (std::vector<std::string>{"345"}));
    EXPECT_LT(d->reads, 5u);

    d->reads = 0;
    // IDs 100..199 are 100 rows, and under 110 reads means only the key range was read.
    EXPECT_EQ(sessionRows(s, "SELECT COUNT(*) FROM detail WHERE ID >= 100 AND ID < 200").front(), "100");
    EXPECT_LT(d->reads, 110u);

    // The first equality filter on MASTER builds an index; later ones read only the matches.
    auto detail = [&](int master) {
        // The binding name "M" fills :m, because parameter names match regardless of case.
        return sessionRows(s, "SELECT ID FROM detail WHERE MASTER = :m", {{"M", Value(master)}});
    };
    // Each MASTER value occurs 20000 / 1000 = 20 times. The reads of this first call, which builds
    // the index, are not counted.
    EXPECT_EQ(detail(7).size(), 20u);
    d->reads = 0;
    for (int m = 0; m < 50; ++m)
        EXPECT_EQ(detail(m).size(), 20u);
    EXPECT_LE(d->reads, 50u * 20u * 2u);  // ID and MASTER of each match, field by field

    // A change to the table makes the index be built afresh.
    s.execute("UPDATE detail SET MASTER = 7 WHERE ID = 1");
    EXPECT_EQ(detail(7).size(), 21u);
    EXPECT_EQ(detail(1).size(), 19u);
}

TEST_F(Fixture, WritesGoThroughAndAgreeWithNativeSqlite)
{
    Native native;
    native.load("buchung", *buchung);
    native.load("kunden", *kunden);
    // Each statement runs on both sides. The session must report the same change count that
    // sqlite3_changes gives. Key updates move records in the keyed table.
    const char* statements[] = {
        "INSERT INTO {B} (Nr, KundeNr, Datum, Betrag, Text) VALUES (5, 2, '2025-12-31', 99.99, 'Neu')",
        "INSERT INTO {K} VALUES (6, 'Jäger', 'Bonn', 0)",
        "UPDATE {B} SET Betrag = Betrag * 2, Text = 'doppelt' WHERE KundeNr = 3",
        "UPDATE {B} SET Nr = 1000 - Nr WHERE Nr BETWEEN 100 AND 200",
        "DELETE FROM {B} WHERE Datum < '2024-03-01'",
        "UPDATE {K} SET ORT = 'Aachen' WHERE ORT IS NULL",
        "DELETE FROM {K} WHERE NAME LIKE 'm%'",
        "UPDATE {B} SET Nr = Nr + 1",
    };
    for (const char* st : statements) {
        std::string mine = std::regex_replace(std::regex_replace(st, std::regex("\\{B\\}"), "\"Buchung.db\""),
                                              std::regex("\\{K\\}"), "\"KUNDEN.dbf\"");
        std::string theirs = std::regex_replace(std::regex_replace(st, std::regex("\\{B\\}"), "buchung"),
                                                std::regex("\\{K\\}"), "kunden");
        SCOPED_TRACE(mine);
        int64_t changed = session->execute(mine);
        native.exec(theirs);
        EXPECT_EQ(changed, sqlite3_changes(native.db));
    }
    // A fresh session reads the tables back.
    SqlSession again(std::make_unique<SharedTables>(tables));
    // Both sides are ordered by Nr. Kunden is compared in stored order.
    EXPECT_EQ(sessionRows(again, "SELECT * FROM buchung ORDER BY Nr"), native.rows("SELECT * FROM buchung ORDER BY Nr"));
    EXPECT_EQ(sessionRows(again, "SELECT * FROM \"kunden.dbf\""), native.rows("SELECT * FROM kunden"));
    // The keyed table stays in key order.
    for (size_t i = 1; i < buchung->records.size(); ++i)
        EXPECT_LT(compareValues(buchung->records[i - 1][0], buchung->records[i][0]), 0);
    // Inserted Nr 5 became 6 after the last update and is the smallest key. Its amount 99.99 is
    // stored as an exact Decimal.
    EXPECT_EQ(buchung->records.front()[3], Value(Decimal{"99.99"}));
}

TEST_F(Fixture, FailingStatementLeavesTablesAsTheyWere)
{
    struct Case {
        const char* statement;
        const char* message;  // part of the expected message
    };
    // For example, Nr 300 has Text Miete, and 5 + 12 characters do not fit Alpha(12). In the key
    // case Nr 510..600 all become 10, so at least two records collide.
    const Case cases[] = {
        // a text that is too long for the field, in the middle of the rows
        {"UPDATE buchung SET Text = Text || CASE WHEN Nr = 300 THEN 'viel zu lang' ELSE '' END", "zu lang"},
        {"UPDATE \"kunden.dbf\" SET NAME = NAME || 'xxxxxxxxxxxxx'", "zu lang"},
        // a value the field cannot take
        {"UPDATE buchung SET KundeNr = CASE WHEN Nr = 400 THEN 'abc' ELSE KundeNr END", "Integerwert"},
        {"INSERT INTO buchung (Nr, Datum) SELECT Nr + 1, CASE WHEN Nr = 200 THEN 'kein Datum' ELSE Datum END FROM buchung",
         "Datum"},
        // a key violation after other keys moved
        {"UPDATE buchung SET Nr = CASE WHEN Nr > 500 THEN 10 ELSE Nr + 5 END", "Schlüsselverletzung"},
        {"INSERT INTO buchung (Nr) VALUES (1), (2), (30)", "Schlüsselverletzung"},
    };
    // Snapshots of both tables, restored or kept after every failure.
    auto before = dump(buchung);
    auto kundenBefore = dump(kunden);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        try {
            session->execute(c.statement);
            // Reached only if the statement did not throw.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // Only part of the message is checked, given per case.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Both tables must be unchanged, including the one the statement did not name.
        EXPECT_EQ(dump(buchung), before);
        EXPECT_EQ(dump(kunden), kundenBefore);
    }
    // A write error midway through the writes is undone as well.
    buchung->failOn = Value(450);
    // Records before key 450 are written before the failure, and all of them must be undone.
    EXPECT_THROW(session->execute("UPDATE buchung SET Anteil = 0"), Error);
    EXPECT_EQ(dump(buchung), before);
    // The delete covers 310..600 and fails at 450, and the records already removed must come back.
    EXPECT_THROW(session->execute("DELETE FROM buchung WHERE Nr > 300"), Error);
    EXPECT_EQ(dump(buchung), before);
    // Cleared so that later writes to bookings succeed again.
    buchung->failOn.reset();
    kunden->failOn = Value(6);
    // Customer 5 is written before 6 fails, and it must not remain.
    EXPECT_THROW(session->execute("INSERT INTO \"kunden.dbf\" VALUES (5, 'a', 'b', 1), (6, 'c', 'd', 0)"), Error);
    EXPECT_EQ(dump(kunden), kundenBefore);
}

TEST_F(Fixture, StatementOutcomes)
{
    struct Case {
        const char* statement;
        sql::ParamValues params;
        // nullptr means the statement must open without error.
        const char* error;  // nullptr: opens
    };
    // In the O'Neil case the double quote opens quoting, the single quote closes it and the last
    // double quote reopens it, so :nr is no parameter and must not reach SQLite unbound. Binding
    // names match regardless of case (NR fills :nr). A trailing semicolon alone is accepted.
    const Case cases[] = {
        {"", {}, msg::kNoSqlStatement},
        {"  \n\t ", {}, msg::kNoSqlStatement},
        {"-- nur ein Kommentar\n", {}, msg::kNoSqlStatement},
        {"SELECT * FROM buchung WHERE Nr = :nr", {}, "Typ für Feld 'nr' ist unbekannt"},
        {"SELECT * FROM buchung WHERE Nr = :nr", {{"NR", Value(10)}}, nullptr},
        {"SELECT * FROM fehlt", {}, "Tabelle fehlt.DB nicht gefunden"},
        {"SELECT * FROM \"fehlt.dbf\"", {}, "Tabelle fehlt.dbf nicht gefunden"},
        {"SELECT FROM WHERE", {}, "Syntaxfehler in der SQL-Anweisung an Zeichen 8: near \"FROM\": syntax error"},
        {"SELECT 1; SELECT 2", {}, "nur eine SQL-Anweisung"},
        {"DROP TABLE", {}, "Syntaxfehler in der SQL-Anweisung: DROP TABLE erwartet einen Tabellennamen"},
        {"SELECT 1;", {}, nullptr},
        // placeholders that are none by the parameter rules must not reach SQLite unbound
        {"SELECT * FROM buchung WHERE Text = \"O'Neil\" OR Nr = :nr", {{"nr", Value(1)}}, "Typ für Feld 'nr' ist unbekannt"},
        {"SELECT * FROM buchung WHERE Nr = ?", {}, "Typ für Feld '?' ist unbekannt"},
        {"SELECT * FROM buchung WHERE Nr = :a AND Nr = ?", {{"a", Value(1)}}, "Typ für Feld '?' ist unbekannt"},
        {"SELECT * FROM buchung.db", {}, "Anführungszeichen"},
        {"BEGIN", {}, "nicht unterstützt"},
        {"CREATE VIEW v AS SELECT 1", {}, "nicht unterstützt"},
        {"CREATE TEMP TABLE t(a)", {}, "nicht unterstützt"},
        {"PRAGMA table_info(buchung)", {}, "nicht unterstützt"},
        {"UPDATE buchung SET Text = 'x' WHERE Nr = 10", {}, msg::kCursorHandle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        try {
            // Opening the cursor decides the outcome; it is never stepped.
            auto cur = session->openQuery(c.statement, c.params);
            EXPECT_EQ(c.error, nullptr);
        } catch (const Error& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // The update above was carried out before the query failed.
    EXPECT_EQ(buchung->records[0][4], Value("x"));
    // Nr 10, 20 and 30 match.
    EXPECT_EQ(session->execute("UPDATE buchung SET Text = 'y' WHERE Nr <= 30"), 3);
}

// A fault SQLite finds is told in German first: its kind and, where SQLite names the token, its
// place in the statement as the user wrote it (characters, lines, the parameters' own names);
// then SQLite's words, as SQLite gives them for the same statement on the same tables.
TEST_F(Fixture, SqliteFaultsInGerman)
{
    Native native;
    native.load("buchung", *buchung);
    // The native customers table is named "kunden.dbf", so SQLite's messages name the same tables
    // as the session's. For example, Nr is ambiguous with NR because SQLite ignores case in column
    // names.
    native.load("\"kunden.dbf\"", *kunden);
    struct Case {
        const char* statement;
        sql::ParamValues params;
        const char* german;  // what comes before ": " and SQLite's message
    };
    const Case cases[] = {
        {"SELEC * FROM buchung", {}, "Syntaxfehler in der SQL-Anweisung an Zeichen 1"},
        {"SELECT 'offen FROM buchung", {}, "Syntaxfehler in der SQL-Anweisung an Zeichen 8"},
        {"SELECT Nr FROM buchung WHERE", {}, "Unvollständige SQL-Anweisung"},
        {"SELECT Nr,\n  Nummer FROM buchung\n", {}, "Unbekannte Spalte in der SQL-Anweisung an Zeichen 3 in Zeile 2"},
        {"SELECT Nr,\r\n\tNummer FROM buchung", {}, "Unbekannte Spalte in der SQL-Anweisung an Zeichen 2 in Zeile 2"},
        // characters, not bytes, before the place
        {"SELECT Nr FROM buchung WHERE Text = 'Übertrag' AND Nummer = 1", {}, "Unbekannte Spalte in der SQL-Anweisung an Zeichen 52"},
        // a parameter's name counts as written, not as the placeholder SQLite sees
        {"SELECT Nr FROM buchung WHERE KundeNr = :kunde AND Nummer = 1", {{"kunde", Value(1)}},
         "Unbekannte Spalte in der SQL-Anweisung an Zeichen 51"},
        {"SELECT COUNT(Nr, Text) FROM buchung", {}, "Falsche Anzahl von Argumenten in der SQL-Anweisung an Zeichen 8"},
        {"SELECT nix(Nr) FROM buchung", {}, "Unbekannte Funktion in der SQL-Anweisung an Zeichen 8"},
        {"SELECT Nr FROM buchung, \"kunden.dbf\"", {}, "Mehrdeutiger Spaltenname in der SQL-Anweisung an Zeichen 8"},
        {"INSERT INTO \"kunden.dbf\" VALUES (1, 'a')", {}, "Falsche Anzahl von Werten in der SQL-Anweisung"},
        {"SELECT Nr FROM buchung UNION SELECT Nr, Text FROM buchung", {}, "Falsche Anzahl von Spalten in der SQL-Anweisung"},
        {"SELECT Nr FROM buchung ORDER BY 3", {}, "Spaltennummer außerhalb des Bereichs in der SQL-Anweisung"},
        {"SELECT abs(-9223372036854775807 - 1) FROM buchung", {}, "Zahlenüberlauf"},
        // CREATE TABLE: SQLite reads the definitions on its own
        {"CREATE TABLE \"neu.db\" (A INTEGER, B CHAR(10),)", {}, "Syntaxfehler in der SQL-Anweisung an Zeichen 46"},
        {"CREATE TABLE \"neu.db\" (A INTEGER, a CHAR(10))", {}, "Doppelter Spaltenname in der SQL-Anweisung"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        // SQLite's words for the statement on native tables (parameters as SQLite numbers them).
        const std::string theirs = sql::parseParameters(c.statement).text;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(native.db, theirs.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            // Every parameter is bound to 1 and the statement stepped to the end, so faults found
            // while running, such as the overflow in abs, also set SQLite's message.
            for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i)
                sqlite3_bind_int(st, i, 1);
            while (sqlite3_step(st) == SQLITE_ROW) {
            }
        }
        sqlite3_finalize(st);
        const std::string sqlite = sqlite3_errmsg(native.db);
        // Guards against a case that SQLite itself accepts.
        ASSERT_NE(sqlite, "not an error");
        try {
            session->execute(c.statement, c.params);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // The whole message must be the German part, ": " and SQLite's own text. In the
            // Übertrag case Nummer is character 52 but byte 53, since Ü takes two bytes.
            EXPECT_EQ(std::string(e.what()), std::string(c.german) + ": " + sqlite);
            EXPECT_TRUE(sql::isStatementError(e.what()));
        }
    }
}

// The faults SQLite finds only as it writes (the constraints of native tables): the kind follows
// SQLite's extended result code.
TEST(SqlErrors, KindsOfConstraintFaults)
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // statementError is given the extended result code, from which the kind of constraint failure
    // is chosen.
    sqlite3_extended_result_codes(db, 1);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a PRIMARY KEY, b NOT NULL CHECK (b < 5), c UNIQUE); INSERT INTO t VALUES (1, 1, 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::pair<const char*, const char*> cases[] = {
        {"INSERT INTO t VALUES (1, 2, 2)", "Doppelter Schlüsselwert: UNIQUE constraint failed: t.a"},
        {"INSERT INTO t VALUES (2, 2, 1)", "Doppelter Schlüsselwert: UNIQUE constraint failed: t.c"},
        {"INSERT INTO t VALUES (2, NULL, 2)", "Pflichtfeld ohne Wert: NOT NULL constraint failed: t.b"},
        {"INSERT INTO t VALUES (2, 7, 2)", "Prüfbedingung verletzt: CHECK constraint failed: b < 5"},
        {"SELECT CAST(x'80' AS TEXT) + undefined_column", "Unbekannte Spalte in der SQL-Anweisung: no such column: undefined_column"},
    };
    for (const auto& [statement, german] : cases) {
        SCOPED_TRACE(statement);
        EXPECT_NE(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sql::statementError(sqlite3_extended_errcode(db), sqlite3_errmsg(db)), german);
    }
    sqlite3_close(db);
    // A message of no kind in the table: the general sentence.
    EXPECT_EQ(sql::statementError(SQLITE_ERROR, "something new"), "Fehler in der SQL-Anweisung: something new");
    EXPECT_EQ(sql::statementError(SQLITE_ERROR, "something new", "SELECT x", 7),
              "Fehler in der SQL-Anweisung an Zeichen 8: something new");
}

// The place of a fault as the editor shows it.
TEST(SqlErrors, PositionInStatement)
{
    struct Case {
        const char* statement;
        // Byte offset into the statement.
        size_t offset;
        const char* position;
    };
    const Case cases[] = {
        {"SELEC * FROM t", 0, "an Zeichen 1"},
        {"SELECT x FROM t", 7, "an Zeichen 8"},
        {"SELECT x FROM t\n", 7, "an Zeichen 8"},              // the editor's last line break
        {"SELECT x FROM t\r\n\r\n  \n", 7, "an Zeichen 8"},   // blank lines at the end
        {"SELECT 'ä', x FROM t", 13, "an Zeichen 13"},         // ä is two bytes
        {"SELECT a,\nx FROM t", 10, "an Zeichen 1 in Zeile 2"},
        {"SELECT a,\r\n  x FROM t", 13, "an Zeichen 3 in Zeile 2"},
        {"SELECT a,\r  x FROM t", 12, "an Zeichen 3 in Zeile 2"},  // a lone CR ends a line too
        {"-- Kommentar\n\nSELEC 1", 14, "an Zeichen 1 in Zeile 3"},
        {"SELECT x FROM t\nWHERE y", 9, "an Zeichen 10 in Zeile 1"},
        {"SELECT", 99, "an Zeichen 7"},                         // beyond the end: at its end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        // A line number is given only when the statement has more than one line, ignoring trailing
        // line breaks and blank lines. Columns count characters from the line start.
        EXPECT_EQ(sql::positionInStatement(c.statement, c.offset), c.position);
    }
}

// The status line and kalvio-tool recognise these messages by their start.
TEST(SqlErrors, RecognisedByTheirStart)
{
    // Recognition goes by the German start of the message.
    EXPECT_TRUE(sql::isStatementError("Syntaxfehler in der SQL-Anweisung an Zeichen 1: near \"SELEC\": syntax error"));
    EXPECT_TRUE(sql::isStatementError("Unvollständige SQL-Anweisung: incomplete input"));
    EXPECT_TRUE(sql::isStatementError("Syntaxfehler in der SQL-Anweisung: DROP TABLE erwartet einen Tabellennamen"));
    EXPECT_TRUE(sql::isStatementError("Fehler in der SQL-Anweisung an Zeichen 3: something new"));
    EXPECT_TRUE(sql::isStatementError("Zahlenüberlauf: integer overflow"));
    EXPECT_FALSE(sql::isStatementError("Tabelle FEHLT nicht gefunden"));
    EXPECT_FALSE(sql::isStatementError("Keine SQL-Anweisung verfügbar"));
    // Sharing the letters "Syntaxfehler" is not enough; the recognised start needs more than those
    // letters.
    EXPECT_FALSE(sql::isStatementError("Syntaxfehlerhaft"));
}

TEST_F(Fixture, CreateAndDropTable)
{
    // DDL reports 0 changed rows. Each declared SQL type must map to the engine field in want, for
    // example MONEY to Currency, FLOAT to Number and VARCHAR(30) to Alpha 30.
    EXPECT_EQ(session->execute("CREATE TABLE \"neu.db\" (Nr INTEGER, Name CHAR(20), Betrag MONEY, Datum DATE, "
                               "Wert NUMERIC(10,2), Kurz SMALLINT, Zaehler AUTOINC, F FLOAT, V VARCHAR(30), "
                               "Z TIME, S TIMESTAMP, B BOOLEAN, M MEMO, L BLOB, PRIMARY KEY (Nr))"),
              0);
    // The memory tables are stored under upper-case names, so "neu.db" is found as NEU.DB.
    auto d = tables.tables.at("NEU.DB");
    struct Want {
        FieldType type;
        int size, decimals;
        bool key;
    };
    const Want want[] = {{FieldType::Long, 0, 0, true},     {FieldType::Alpha, 20, 0, false},
                         {FieldType::Currency, 0, 0, false}, {FieldType::Date, 0, 0, false},
                         {FieldType::BCD, 10, 2, false},     {FieldType::Short, 0, 0, false},
                         {FieldType::AutoInc, 0, 0, false},  {FieldType::Number, 0, 0, false},
                         {FieldType::Alpha, 30, 0, false},   {FieldType::Time, 0, 0, false},
                         {FieldType::Timestamp, 0, 0, false}, {FieldType::Logical, 0, 0, false},
                         {FieldType::Memo, 0, 0, false},     {FieldType::Blob, 0, 0, false}};
    ASSERT_EQ(d->fields.size(), std::size(want));
    for (size_t i = 0; i < d->fields.size(); ++i) {
        SCOPED_TRACE(d->fields[i].name);
        EXPECT_EQ(d->fields[i].type, want[i].type);
        EXPECT_EQ(d->fields[i].size, want[i].size);
        EXPECT_EQ(d->fields[i].decimals, want[i].decimals);
        EXPECT_EQ(d->fields[i].key, want[i].key);
    }
    // Nr 2 is inserted first and gets Zaehler 1, then Nr 1 gets 2. Key order then lists Nr 1 first
    // with Zaehler 2.
    EXPECT_EQ(session->execute("INSERT INTO neu (Nr, Name, Datum, M) VALUES (2, 'b', '2024-03-31', 'Notiz'), (1, 'a', NULL, NULL)"), 2);
    EXPECT_EQ(sessionRows(*session, "SELECT Nr, Name, Datum, Zaehler, M FROM \"NEU.DB\""),
              (std::vector<std::string>{"1|a|NULL|2|NULL", "2|b|2024-03-31|1|Notiz"}));
    // An existing name is refused, while IF NOT EXISTS returns 0 and leaves the table as it is.
    EXPECT_THROW(session->execute("CREATE TABLE neu (a INTEGER)"), Error);
    EXPECT_EQ(session->execute("CREATE TABLE IF NOT EXISTS neu (a INTEGER)"), 0);
    // A key on a field that is not first, and an unknown type, are both refused without creating
    // X.DB.
    EXPECT_THROW(session->execute("CREATE TABLE \"x.db\" (a INTEGER, b INTEGER, PRIMARY KEY (b))"), Error);
    EXPECT_THROW(session->execute("CREATE TABLE \"x.db\" (a GEOMETRY)"), Error);
    EXPECT_EQ(tables.tables.count("X.DB"), 0u);

    // DROP finds the table in any case of its name.
    EXPECT_EQ(session->execute("DROP TABLE \"Neu.DB\""), 0);
    EXPECT_EQ(tables.tables.count("NEU.DB"), 0u);
    EXPECT_THROW(session->openQuery("SELECT * FROM neu"), Error);
    EXPECT_THROW(session->execute("DROP TABLE neu"), Error);
    EXPECT_EQ(session->execute("DROP TABLE IF EXISTS neu"), 0);
    // Re-created under the same name, it is a new table.
    session->execute("CREATE TABLE neu (Nr INTEGER, PRIMARY KEY (Nr))");
    EXPECT_EQ(session->execute("INSERT INTO neu VALUES (7)"), 1);
    EXPECT_EQ(sessionRows(*session, "SELECT * FROM neu"), (std::vector<std::string>{"7"}));
}

TEST_F(Fixture, MemosAndBlobsAreReadWhenAskedForAndKeptWhenNotChanged)
{
    MemoryTables t;
    auto d = t.add("NOTIZ.DB",
                   {field("NR", FieldType::Long, 0, 0, true), field("M", FieldType::Memo), field("B", FieldType::Blob),
                    field("X", FieldType::Long)},
                   {{Value(1), Value("erste Notiz"), Value(Bytes{1, 2, 3}), Value(0)},
                    {Value(2), Value(), Value(), Value(0)}});
    SqlSession s(std::make_unique<SharedTables>(t));
    // hex() of a NULL blob is empty text, and length(M) of the first memo is 11.
    EXPECT_EQ(sessionRows(s, "SELECT NR, M, hex(B), length(M) FROM notiz"),
              (std::vector<std::string>{"1|erste Notiz|010203|11", "2|NULL||NULL"}));
    // An update of another field keeps the blobs; a key change moves them along.
    EXPECT_EQ(s.execute("UPDATE notiz SET X = 5"), 2);
    // Keys 1 and 2 become 11 and 12, and records[0] keeps its memo and blob.
    EXPECT_EQ(s.execute("UPDATE notiz SET NR = NR + 10"), 2);
    EXPECT_EQ(d->records[0], (Record{Value(11), Value("erste Notiz"), Value(Bytes{1, 2, 3}), Value(5)}));
    // The memo is extended and the blob replaced by the single byte ff.
    EXPECT_EQ(s.execute("UPDATE notiz SET M = M || '!', B = x'ff' WHERE NR = 11"), 1);
    EXPECT_EQ(d->records[0], (Record{Value(11), Value("erste Notiz!"), Value(Bytes{0xff}), Value(5)}));
    // Undone with the old blob when the statement fails.
    d->failOn = Value(12);
    EXPECT_THROW(s.execute("UPDATE notiz SET M = 'neu', B = NULL"), Error);
    EXPECT_EQ(d->records[0], (Record{Value(11), Value("erste Notiz!"), Value(Bytes{0xff}), Value(5)}));
}

TEST_F(Fixture, OneTableUnderSeveralNames)
{
    // Writes through one name are seen through the other at once.
    session->execute("UPDATE buchung SET Text = 'eins' WHERE Nr = 10");
    // "BUCHUNG.DB", "buchung.db", "Buchung.DB" and buchung all reach the same memory table.
    EXPECT_EQ(sessionRows(*session, "SELECT Text FROM \"BUCHUNG.DB\" WHERE Nr = 10"), (std::vector<std::string>{"eins"}));
    session->execute("UPDATE \"buchung.db\" SET Text = 'zwei' WHERE Nr = 10");
    // A self-join through two spellings, and both sides must show the latest write.
    EXPECT_EQ(sessionRows(*session, "SELECT b.Text FROM buchung b JOIN \"Buchung.DB\" c ON c.Nr = b.Nr WHERE b.Nr = 10"),
              (std::vector<std::string>{"zwei"}));
}

} // namespace
