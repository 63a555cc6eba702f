// The SQL session on real table files: writes read back by independent readers (Python's
// dbfread for dBASE, pxlib for Paradox), a join across both formats against native SQLite, and
// `kalvio-tool sql`.
#include "engine/dbase/dbase.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/sql/sql_session.h"
#include "engine/tables/tables.h"
#include "support/corpus.h"
#include "support/files.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <charconv>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

using namespace kalvio;
using kalvio::sql::SqlSession;
namespace fs = std::filesystem;

namespace {

using kalvio::testfiles::runCommand;
using kalvio::testfiles::TempFolder;

// Splits text at each '\n' with getline, so a final line break adds no empty entry and empty text
// gives no lines; a '\r' would stay at the end of its line.
std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Runs the query with its parameters and renders each row as its columns' dumpValue text joined by
// '|', so whole results compare as string vectors.
std::vector<std::string> rows(SqlSession& s, const std::string& q, const sql::ParamValues& params = {})
{
    std::vector<std::string> out;
    auto c = s.openQuery(q, params);
    while (c->step()) {
        std::string line;
        for (size_t i = 0; i < c->columnCount(); ++i)
            line += (i ? "|" : "") + dumpValue(c->value(i));
        out.push_back(line);
    }
    return out;
}

// Four customers covering a NULL in every column but NR, umlauts, a negative amount and a leap
// day. The same statements feed the native SQLite side at 273, so any change here changes both
// sides of that comparison.
const char* kDbaseInserts[] = {
    "INSERT INTO \"Kunden.dbf\" VALUES (1, 'Müller', 'Köln', 12.5, '2024-03-31', 1)",
    "INSERT INTO \"Kunden.dbf\" VALUES (2, 'Öztürk', 'Berlin', NULL, NULL, 0)",
    "INSERT INTO \"Kunden.dbf\" VALUES (3, 'Weiß', 'Köln', -0.25, '1999-12-31', NULL)",
    "INSERT INTO \"Kunden.dbf\" VALUES (4, 'Jäger', NULL, 1000, '2024-02-29', 1)",
};

const char* kParadoxInserts[] = {
    "INSERT INTO buchung VALUES (30, 1, 'Miete', 700.5, '2024-03-01')",
    "INSERT INTO buchung VALUES (10, 3, 'Übertrag', 12, '2024-01-15')",
    "INSERT INTO buchung VALUES (20, 1, 'Strom', NULL, '2024-02-10')",
    "INSERT INTO buchung VALUES (40, 4, 'Gas', 55.25, NULL)",
    "INSERT INTO buchung VALUES (50, 2, 'Zinsen', 0.01, '2024-03-31')",
};

// Creates one unkeyed dBASE table and one keyed Paradox table in the session's folder and fills
// both. Each insert must report exactly one changed row.
void createBoth(SqlSession& s)
{
    // The quoted name with its .dbf extension chooses the dBASE file. Later tests reach it as
    // KUNDEN.DBF, kunden.dbf and kunden.
    s.execute("CREATE TABLE \"Kunden.dbf\" (NR INTEGER, NAME CHAR(20), ORT VARCHAR(20), BETRAG NUMERIC(10,2), "
              "DATUM DATE, AKTIV BOOLEAN)");
    // PRIMARY KEY (Nr) makes the Paradox table keyed, so its records are held in Nr order.
    s.execute("CREATE TABLE \"BUCHUNG.DB\" (Nr INTEGER, KundeNr SMALLINT, Text CHAR(20), Betrag MONEY, Datum DATE, "
              "PRIMARY KEY (Nr))");
    for (const char* q : kDbaseInserts)
        EXPECT_EQ(s.execute(q), 1) << q;
    for (const char* q : kParadoxInserts)
        EXPECT_EQ(s.execute(q), 1) << q;
}

TEST(SqlFiles, DbaseWritesAreReadByDbfread)
{
    TempFolder dir;
    {
        // The session lives only in this block, so it is gone before python opens the file.
        SqlSession s(dir.path());
        createBoth(s);
        // The two Köln rows are NR 1 and 3, so the count is 2. BETRAG goes from 12.5 to 25 and
        // from -0.25 to -0.5.
        EXPECT_EQ(s.execute("UPDATE \"KUNDEN.DBF\" SET BETRAG = BETRAG * 2, ORT = 'Bonn' WHERE ORT = 'Köln'"), 2);
        // Removes Öztürk, so no record 2 appears in the expected output.
        EXPECT_EQ(s.execute("DELETE FROM \"kunden.dbf\" WHERE NR = 2"), 1);
        // Only NR and NAME are given. The expected row shows ORT as blank text and BETRAG, DATUM
        // and AKTIV as NULL.
        EXPECT_EQ(s.execute("INSERT INTO \"kunden.dbf\" (NR, NAME) VALUES (5, 'Groß')"), 1);
    }
    // Prints each record's values joined by '|', with Python's None shown as NULL to match the
    // expected lines.
    const char* script =
        "import sys, dbfread\n"
        "for r in dbfread.DBF(sys.argv[1]):\n"
        "    print('|'.join('NULL' if v is None else str(v) for v in r.values()))\n";
    fs::path py = dir.path() / "read.py";
    std::ofstream(py) << script;
    int status = 0;
    // Both paths are single-quoted for the shell, because runCommand takes one command line.
    std::string out = runCommand("/usr/bin/python3 '" + py.string() + "' '" + (dir.path() / "Kunden.dbf").string() + "'", &status);
    // On a non-zero status the test stops and prints what python wrote.
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(lines(out), (std::vector<std::string>{
                              "1|Müller|Bonn|25.0|2024-03-31|True",
                              "3|Weiß|Bonn|-0.5|1999-12-31|NULL",
                              "4|Jäger||1000.0|2024-02-29|True",  // dBASE keeps no null text: blanks
                              "5|Groß||NULL|NULL|NULL",
                          }));
}

TEST(SqlFiles, KeyedParadoxWritesAreReadByPxlib)
{
    TempFolder dir;
    {
        SqlSession s(dir.path());
        createBoth(s);
        // New keys move records; the table stays in key order.
        EXPECT_EQ(s.execute("UPDATE buchung SET Nr = 100 - Nr WHERE Nr IN (10, 20)"), 2);
        // Only booking 40 has no date, so one record goes. The name is yet another spelling of the
        // same file.
        EXPECT_EQ(s.execute("DELETE FROM \"Buchung.DB\" WHERE Datum IS NULL"), 1);
        // The NULL amount belonged to Strom, which now has key 80, hence 80 with 1.5 below.
        EXPECT_EQ(s.execute("UPDATE buchung SET Betrag = 1.5 WHERE Betrag IS NULL"), 1);
    }
    int status = 0;
    // pxdump's stderr is folded into out, so any message it prints shows up in the assertion
    // output.
    std::string out = runCommand(std::string("'") + KALVIO_PXDUMP_PATH + "' '" + (dir.path() / "BUCHUNG.DB").string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    // The expected lines hold dates as daysFromCivil day numbers, built here rather than written
    // as literals.
    auto day = [](int y, int m, int d) { return std::to_string(daysFromCivil(y, m, d)); };
    // The first line pairs the record count with the field count: 4 records remain (30, 50, 80,
    // 90) and each has 5 fields.
    EXPECT_EQ(lines(out), (std::vector<std::string>{
                              "4\t5",
                              "30\t1\tMiete\t700.5\t" + day(2024, 3, 1),
                              "50\t2\tZinsen\t0.01\t" + day(2024, 3, 31),
                              "80\t1\tStrom\t1.5\t" + day(2024, 2, 10),
                              "90\t3\tÜbertrag\t12\t" + day(2024, 1, 15),
                          }));
}

TEST(SqlFiles, KeyViolationLeavesTheFileAsItWas)
{
    TempFolder dir;
    SqlSession s(dir.path());
    createBoth(s);
    // The rows as they were before three statements that must each fail.
    auto before = rows(s, "SELECT * FROM buchung");
    // 60 - 10 = 50 and 60 - 20 = 40, and both keys already exist, so this is a key violation.
    EXPECT_THROW(s.execute("UPDATE buchung SET Nr = 60 - Nr WHERE Nr IN (10, 20)"), Error);
    // Every record would get key 10.
    EXPECT_THROW(s.execute("UPDATE buchung SET Nr = 10"), Error);
    // Each name plus the suffix is longer than the CHAR(20) field.
    EXPECT_THROW(s.execute("UPDATE \"kunden.dbf\" SET NAME = NAME || ' mit einem viel zu langen Zusatz'"), Error);
    // The same session still sees the old rows.
    EXPECT_EQ(rows(s, "SELECT * FROM buchung"), before);
    // A second session opens the files afresh, so this checks what is on disk and not only what
    // the first session holds.
    SqlSession again(dir.path());
    EXPECT_EQ(rows(again, "SELECT * FROM buchung"), before);
    // Every name keeps its original text and its place in record order.
    EXPECT_EQ(rows(again, "SELECT NAME FROM \"KUNDEN.dbf\""),
              (std::vector<std::string>{"Müller", "Öztürk", "Weiß", "Jäger"}));
}

// A statement that fails part way leaves a dBASE table byte for byte as it was: whether it
// fails while updating, after its inserts and deletes were written, or after a long run of
// changes that the table could no longer keep in memory and partly wrote to the file.
TEST(SqlFiles, FailedDbaseStatementsLeaveTheFileByteForByte)
{
    // A long statement writes part of its records before it ends (every 4 MiB here).
    struct Limit {
        // setSeriesMemoryLimit returns the previous limit. The destructor puts it back even when a
        // failing ASSERT returns from the test early.
        size_t old = dbase::setSeriesMemoryLimit(size_t(4) << 20);
        ~Limit() { dbase::setSeriesMemoryLimit(old); }
    } limit;
    TempFolder dir;
    SqlSession s(dir.path());
    // t.dbf gets NR 1..500, NAME 'N'||i and BETRAG i * 1.5. The sum 1.5 × 125250 = 187875 is
    // checked at 193.
    s.execute("CREATE TABLE \"t.dbf\" (NR INTEGER, NAME CHAR(10), BETRAG NUMERIC(10,2))");
    s.execute("INSERT INTO \"t.dbf\" WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
              "SELECT i, 'N' || i, i * 1.5 FROM n");
    // NR plus sixteen CHAR(250) fields makes each record more than 4000 bytes, so 5000 records far
    // exceed the 4 MiB limit set above.
    std::string wide = "CREATE TABLE \"w.dbf\" (NR INTEGER";
    for (int i = 0; i < 16; ++i)
        wide += ", T" + std::to_string(i) + " CHAR(250)";
    s.execute(wide + ")");
    // T0 holds i zero-padded to exactly 250 characters, which fills the field. T7 and T15 get one
    // letter each and the other text fields stay empty.
    std::string fill = "INSERT INTO \"w.dbf\" (NR, T0, T7, T15) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                       "FROM n WHERE i < 5000) SELECT i, printf('%0250d', i), 'x', 'y' FROM n";
    EXPECT_EQ(s.execute(fill), 5000);
    // Byte-for-byte snapshots of both files, taken before any failing statement runs.
    const std::string t0 = testfiles::readFile(dir.path() / "t.dbf"), w0 = testfiles::readFile(dir.path() / "w.dbf");

    const char* failing[] = {
        // the last record's name does not fit
        "UPDATE \"t.dbf\" SET BETRAG = BETRAG + 1, NAME = CASE WHEN NR = 500 THEN 'viel zu lang' ELSE NAME END",
        // inserts and deletes are written when the statement ends; the last insert is refused
        "INSERT INTO \"t.dbf\" SELECT NR + 1000, CASE WHEN NR = 400 THEN 'viel zu lang' ELSE NAME END, 1 FROM \"t.dbf\"",
        // malformed JSON when the scan reaches the last record
        "DELETE FROM \"t.dbf\" WHERE NR % 2 = 0 OR (NR = 499 AND json('kein JSON') IS NULL)",
        // 20 MB of changes: part of them is in the file when the last one is refused
        "UPDATE \"w.dbf\" SET T3 = T0, T7 = CASE WHEN NR = 5000 THEN printf('%0300d', 1) ELSE 'neu' END",
    };
    // After each failure both files are compared byte for byte with the snapshots, not just read
    // back as rows.
    for (const char* q : failing) {
        EXPECT_THROW(s.execute(q), Error) << q;
        EXPECT_EQ(testfiles::readFile(dir.path() / "t.dbf"), t0) << q;
        EXPECT_EQ(testfiles::readFile(dir.path() / "w.dbf"), w0) << q;
    }
    // 500 records and the original sum 187875 show that no partial UPDATE, INSERT or DELETE
    // remained.
    EXPECT_EQ(rows(s, "SELECT COUNT(*), SUM(BETRAG) FROM \"t.dbf\""), (std::vector<std::string>{"500|187875"}));
    // And the session goes on writing from there.
    EXPECT_EQ(s.execute("UPDATE \"w.dbf\" SET T3 = 'a' WHERE NR > 4990"), 10);
    EXPECT_EQ(rows(s, "SELECT COUNT(*) FROM \"w.dbf\" WHERE T3 = 'a'"), (std::vector<std::string>{"10"}));
}

// Decimal numbers of a dBASE table reach SQLite straight from their text. Whatever the field
// holds, SQLite gets what the exact decimal the engine decodes would give it: an integer when
// the value is whole, else the nearest double; and a field that cannot be read stays an error.
TEST(SqlFiles, DbaseDecimalsReachSqliteAsTheirExactValueWould)
{
    // Field texts as another program might have written them: ordinary decimals, leading zeros,
    // signs, a bare point, more digits than a double holds, and some that may not parse at all.
    // Which ones the engine rejects is decided by the readRecord call at 233, not assumed here.
    const char* cells[] = {
        "12.50", "-0.00", "0.05", "-123.45", "+5.10", "00012.30", "12.", ".5", "-.25", "0",
        "123456789012.12345", "99999999999999.9", "0.00000000000000001", "9007199254740993",
        "1234567890123456.5", "-0.1", "", "1.2.3", "*****", "12a", "1 2", "1e5",
    };
    TempFolder dir;
    {
        SqlSession s(dir.path());
        // NUMERIC(20,5) makes A twenty bytes wide, which the offset arithmetic below relies on.
        s.execute("CREATE TABLE \"n.dbf\" (NR INTEGER, A NUMERIC(20,5))");
        // Records are written with NR only, so each A field is there to be overwritten in the
        // file.
        for (size_t i = 0; i < std::size(cells); ++i)
            s.execute("INSERT INTO \"n.dbf\" (NR) VALUES (" + std::to_string(i) + ")");
    }
    // Each record's A field gets the text as another program might have written it.
    std::string bytes = testfiles::readFile(dir.path() / "n.dbf");
    // The dBASE header stores the header length at bytes 8–9 and the record length at bytes 10–11,
    // both little-endian.
    const size_t headerLength = uint8_t(bytes[8]) | size_t(uint8_t(bytes[9])) << 8;
    const size_t recordLength = uint8_t(bytes[10]) | size_t(uint8_t(bytes[11])) << 8;
    // The record is 1 deletion-flag byte, 11 bytes of NR and 20 of A. The ASSERT guards the fixed
    // offset 12 used below.
    ASSERT_EQ(recordLength, 1u + 11u + 20u);
    for (size_t i = 0; i < std::size(cells); ++i) {
        std::string cell = cells[i];
        // Record i starts at headerLength + i × recordLength, and +12 skips the flag and NR. The
        // cell is right-aligned with leading blanks, so every cell must be at most 20 characters
        // long.
        bytes.replace(headerLength + i * recordLength + 12, 20, std::string(20 - cell.size(), ' ') + cell);
    }
    testfiles::writeFile(dir.path() / "n.dbf", bytes);

    // The engine's own table reader gives the reference decoding of each field, independent of the
    // SQL session.
    auto table = openTable(dir.path(), "n.dbf");
    SqlSession s(dir.path());
    for (size_t i = 0; i < std::size(cells); ++i) {
        Record r;
        // exact stays empty when readRecord throws, which marks a field that cannot be read.
        std::optional<Value> exact;
        try {
            table->readRecord(i, r);
            exact = r[1];
        } catch (const Error&) {
        }
        // A = :v compares the column with the value SQLite ought to receive, and typeof shows the
        // storage class it actually got.
        const std::string q = "SELECT typeof(A), A = :v FROM \"n.dbf\" WHERE NR = " + std::to_string(i);
        // A field the reader rejects must make the SQL query throw as well.
        if (!exact) {
            EXPECT_THROW(rows(s, q), Error) << cells[i];
            continue;
        }
        // If the decoded value is not a Decimal (a blank field), v stays a default Value. A = v is
        // then NULL, and "null|\\N" is expected.
        std::string type = "null";
        Value v;
        if (exact->kind() == Value::Kind::Decimal) {
            const std::string& t = exact->asDecimal().text;
            int64_t whole = 0;
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), whole);
            // Integer only when from_chars consumes the whole decoded text and it is at most 18
            // characters long, which keeps it within int64. For example, "9007199254740993" is 16
            // digits, so it must arrive as an integer that a double could not hold exactly.
            if (ec == std::errc() && end == t.data() + t.size() && t.size() <= 18) {
                type = "integer";
                v = Value(whole);
            } else {
                type = "real";
                v = Value(exact->asDecimal().toDouble());
            }
        }
        auto got = rows(s, q, {{"v", v}});
        ASSERT_EQ(got.size(), 1u) << cells[i];
        // "|1" means the comparison with the expected value was true.
        EXPECT_EQ(got[0], type == "null" ? std::string("null|\\N") : type + "|1") << cells[i];
    }
}

TEST(SqlFiles, JoinAcrossFormatsAgreesWithNativeSqlite)
{
    TempFolder dir;
    SqlSession s(dir.path());
    createBoth(s);
    // An in-memory native SQLite database serves as the oracle, holding the same rows in ordinary
    // tables.
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE kunden (NR INTEGER, NAME CHAR(20), ORT VARCHAR(20), BETRAG DECIMAL(10,2), DATUM DATE, AKTIV BOOLEAN);"
                 "CREATE TABLE buchung (Nr INTEGER, KundeNr SMALLINT, Text CHAR(20), Betrag MONEY, Datum DATE)",
                 nullptr, nullptr, nullptr);
    for (const char* q : kDbaseInserts) {
        // Only the dBASE table name differs between the two sides, so it is rewritten to the plain
        // name kunden.
        std::string n = std::regex_replace(q, std::regex("\"Kunden.dbf\""), "kunden");
        sqlite3_exec(db, n.c_str(), nullptr, nullptr, nullptr);
    }
    for (const char* q : kParadoxInserts)
        sqlite3_exec(db, q, nullptr, nullptr, nullptr);
    // {K} and {B} stand for the two tables and are replaced per side below.
    const char* queries[] = {
        "SELECT k.NAME, COUNT(b.Nr), SUM(b.Betrag), MAX(b.Datum) FROM {K} k LEFT JOIN {B} b ON b.KundeNr = k.NR "
        "GROUP BY k.NAME ORDER BY k.NAME",
        "SELECT b.Nr, k.ORT FROM {B} b, {K} k WHERE k.NR = b.KundeNr AND b.Datum >= '2024-02-01' ORDER BY b.Nr",
        "SELECT NAME FROM {K} WHERE NAME LIKE '%ü%' OR NAME LIKE '_ä%' ORDER BY NAME",
        "SELECT COUNT(*), COUNT(DATUM), SUM(BETRAG), SUM(AKTIV) FROM {K}",
        "SELECT Nr FROM {B} WHERE Nr BETWEEN 15 AND 45 AND Betrag IS NOT NULL",
    };
    for (const char* q : queries) {
        // The session side names the tables "kunden.DBF" and BUCHUNG, spellings that differ in
        // case from the files.
        std::string mine = std::regex_replace(std::regex_replace(q, std::regex("\\{K\\}"), "\"kunden.DBF\""),
                                              std::regex("\\{B\\}"), "BUCHUNG");
        std::string theirs = std::regex_replace(std::regex_replace(q, std::regex("\\{K\\}"), "kunden"),
                                                std::regex("\\{B\\}"), "buchung");
        SCOPED_TRACE(mine);
        std::vector<std::string> expected;
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, theirs.c_str(), -1, &st, nullptr), SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i)
                    line += "|";
                int t = sqlite3_column_type(st, i);
                line += t == SQLITE_NULL    ? "NULL"
                        : t == SQLITE_FLOAT ? shortestDouble(sqlite3_column_double(st, i))
                                            : reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            }
            expected.push_back(line);
        }
        sqlite3_finalize(st);
        std::vector<std::string> got;
        auto c = s.openQuery(mine);
        while (c->step()) {
            std::string line;
            for (size_t i = 0; i < c->columnCount(); ++i) {
                Value v = c->value(i);
                line += (i ? "|" : "");
                line += v.isNull() ? "NULL" : v.kind() == Value::Kind::Float ? shortestDouble(v.asFloat()) : dumpValue(v);
            }
            got.push_back(line);
        }
        // Without this a query that matched nothing on both sides would pass unnoticed.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(got, expected);
    }
    sqlite3_close(db);
}

TEST(SqlFiles, DropTableRemovesTheFiles)
{
    TempFolder dir;
    SqlSession s(dir.path());
    // A dBASE table with a memo field.
    s.execute("CREATE TABLE \"memo.dbf\" (A INTEGER, M MEMO)");
    s.execute("INSERT INTO \"memo.dbf\" VALUES (1, 'Text')");
    // A keyed Paradox table.
    s.execute("CREATE TABLE neu (Nr INTEGER, PRIMARY KEY (Nr))");
    s.execute("INSERT INTO neu VALUES (1)");
    EXPECT_FALSE(fs::is_empty(dir.path()));
    s.execute("DROP TABLE \"MEMO.DBF\"");
    s.execute("DROP TABLE neu");
    // An empty folder after both drops means each table's files were all removed, including any
    // memo file.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SqlFiles, KalvioToolSql)
{
    TempFolder dir;
    {
        SqlSession s(dir.path());
        createBoth(s);
    }
    // The tool is run on the folder. Each case's arguments are appended after the trailing space.
    std::string tool = std::string("'") + KALVIO_TOOL_PATH + "' sql '" + dir.path().string() + "' ";
    // Arguments for one run, the expected exit status and the expected combined stdout and stderr.
    struct Case {
        std::string args;
        int status;
        std::string out;
    };
    // Parameters may come before or after the statement, and their names match case-insensitively
    // (M=1 binds :m). Results print a tab-separated header and rows, with a logical as T and NULL
    // as \N. The fourth case depends on the third having set Text to NULL, so the order of the
    // cases matters.
    const Case cases[] = {
        {"'SELECT Nr, Text, Datum FROM buchung WHERE Nr <= :bis' --param bis=20", 0,
         "Nr\tText\tDatum\n10\tÜbertrag\t2024-01-15\n20\tStrom\t2024-02-10\n"},
        {"--param n=Köln --param M=1 'SELECT NAME, AKTIV FROM \"kunden.dbf\" WHERE ORT = :n AND AKTIV = :m'", 0,
         "NAME\tAKTIV\nMüller\tT\n"},
        {"'UPDATE buchung SET Text = NULL WHERE Nr > 25'", 0, "3\n"},
        {"'SELECT Text FROM buchung WHERE Nr = 30'", 0, "Text\n\\N\n"},
        {"'SELECT * FROM buchung WHERE Nr = :x'", 1, "Typ für Feld 'x' ist unbekannt\n"},
        {"''", 1, "Keine SQL-Anweisung verfügbar\n"},
        {"'SELECT * FROM fehlt'", 1,
         "Tabelle fehlt nicht gefunden: weder fehlt.DB noch fehlt.DBF noch fehlt.TXT im Ordner " + dir.path().string() +
             "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        int status = 0;
        // 2>&1 lets the error messages be compared as output. WEXITSTATUS takes the exit code out
        // of the wait status.
        std::string out = runCommand(tool + c.args + " 2>&1", &status);
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(out, c.out);
    }
}

} // namespace

namespace {

// A copy of the corpus's keyed Paradox tables of US area codes, states and counties.
struct GeogFolder : TempFolder {
    // Copies each table's .DB and .PX file into the temporary folder, so the tests work on copies
    // and never on the corpus itself.
    GeogFolder()
    {
        for (const char* f : {"County.DB", "County.PX", "tblAC.DB", "tblAC.PX", "tblsttes.DB", "tblsttes.PX"})
            fs::copy_file(testcorpus::file("paradox/paradoxdriver/geog") / f, path() / f);
    }
};

// Counts recorded in the corpus's PROVENANCE.md for these tables.
TEST(SqlCorpus, JoinCountsOfTheGeogTables)
{
    KALVIO_NEED_CORPUS();
    GeogFolder dir;
    SqlSession s(dir.path());
    EXPECT_EQ(rows(s, "SELECT COUNT(*) FROM tblAC ac, tblsttes st, County c "
                      "WHERE st.State = ac.State AND c.StateID = st.State"),
              (std::vector<std::string>{"14722"}));
    // With no WHERE, the count is the product of the three tables' record counts: County's 3218 ×
    // 12760 = 41061680. The names are given in three spellings.
    EXPECT_EQ(rows(s, "SELECT COUNT(*) FROM \"tblAC.DB\", \"TBLSTTES.db\", county"),
              (std::vector<std::string>{"41061680"}));
}

// Every county as pxlib reads it, and each one found again by its key and by its FIPS code.
TEST(SqlCorpus, CountiesAgreeWithPxlib)
{
    KALVIO_NEED_CORPUS();
    GeogFolder dir;
    int status = 0;
    // pxdump prints one tab-separated line per record, preceded by a header line.
    auto px = lines(runCommand(std::string("'") + KALVIO_PXDUMP_PATH + "' '" + (dir.path() / "County.DB").string() + "'", &status));
    ASSERT_EQ(status, 0);
    // The header gives 3218 records and 4 fields. It is erased so the remaining lines compare row
    // by row.
    ASSERT_EQ(px.front(), "3218\t4");
    px.erase(px.begin());
    SqlSession s(dir.path());
    // Rows are joined with tabs like pxdump's, so content and record order must both agree.
    auto c = s.openQuery("SELECT * FROM County");
    std::vector<std::string> mine;
    while (c->step()) {
        std::string line;
        for (size_t i = 0; i < c->columnCount(); ++i)
            line += (i ? "\t" : "") + dumpValue(c->value(i));
        mine.push_back(line);
    }
    EXPECT_EQ(mine, px);
    // Every 97th county is checked by key and by FIPS instead of all 3218.
    for (size_t i = 0; i < px.size(); i += 97) {
        // The key is the first tab-separated field and the FIPS code is the last.
        std::string id = px[i].substr(0, px[i].find('\t'));
        std::string fips = px[i].substr(px[i].rfind('\t') + 1);
        SCOPED_TRACE(px[i]);
        // The key is bound as an integer.
        auto byKey = s.openQuery("SELECT * FROM County WHERE CountyID = :id", {{"id", Value(int64_t(std::stoll(id)))}});
        ASSERT_TRUE(byKey->step());
        // Column 1 must equal the text between the line's first and second tab, and column 3 must
        // equal the FIPS code.
        EXPECT_EQ(dumpValue(byKey->value(1)) + "\t" + dumpValue(byKey->value(3)),
                  px[i].substr(px[i].find('\t') + 1, px[i].find('\t', px[i].find('\t') + 1) - px[i].find('\t') - 1) + "\t" + fips);
        // A key finds exactly one record.
        EXPECT_FALSE(byKey->step());
        // FIPS is bound as text. Only the first matching record is checked, and its key must be
        // the county's.
        auto byFips = s.openQuery("SELECT CountyID FROM County WHERE FIPS = :f", {{"f", Value(fips)}});
        ASSERT_TRUE(byFips->step());
        EXPECT_EQ(dumpValue(byFips->value(0)), id);
    }
}

} // namespace

namespace {

// A name without extension is NAME.DB, else NAME.DBF, else NAME.TXT, the first that exists,
// each found without regard to case.
struct LookupCase {
    // Label shown by SCOPED_TRACE.
    const char* name;
    std::vector<std::pair<std::string, int>> files;  // table files and their record counts
    std::string statement;
    std::string result;  // the count, or the message
};

TEST(SqlFiles, NameWithoutExtensionFindsDbThenDbfThenTxt)
{
    // "Paradox first" finds Kunden.DB with 1 record although the .dbf and .txt files also exist.
    // "in a join" gives 2 × 3 = 6 rows. "an update" returns the number of changed records.
    const LookupCase cases[] = {
        {"only dBASE", {{"kunden.dbf", 2}}, "SELECT COUNT(*) FROM kunden", "2"},
        {"only dBASE, other case", {{"KUNDEN.DBF", 2}}, "SELECT COUNT(*) FROM kunden", "2"},
        {"only text", {{"kunden.txt", 3}}, "SELECT COUNT(*) FROM Kunden", "3"},
        {"Paradox first", {{"kunden.dbf", 2}, {"Kunden.DB", 1}, {"kunden.txt", 3}}, "SELECT COUNT(*) FROM kunden", "1"},
        {"dBASE before text", {{"kunden.txt", 3}, {"kunden.DBF", 2}}, "SELECT COUNT(*) FROM KUNDEN", "2"},
        {"in a join", {{"kunden.dbf", 2}, {"orte.txt", 3}}, "SELECT COUNT(*) FROM kunden, orte", "6"},
        {"an update", {{"kunden.dbf", 2}}, "UPDATE kunden SET NR = NR + 10", "2"},
        {"none", {{"andere.dbf", 1}}, "SELECT COUNT(*) FROM kunden",
         "Tabelle kunden nicht gefunden: weder kunden.DB noch kunden.DBF noch kunden.TXT im Ordner "},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        // Each file is written by the engine's createTable with one Long field NR holding
        // 1..count. It is flushed before the session opens the folder.
        for (const auto& [file, count] : c.files) {
            FieldDef nr;
            nr.name = "NR";
            nr.type = FieldType::Long;
            auto t = createTable(dir.path(), file, {nr});
            for (int i = 0; i < count; ++i)
                t->insertRecord({Value(i + 1)});
            t->flush();
        }
        SqlSession s(dir.path());
        std::string got;
        try {
            // An UPDATE returns its change count through execute. Queries return the first column
            // of their first row.
            if (c.statement.rfind("UPDATE", 0) == 0)
                got = std::to_string(s.execute(c.statement));
            else
                got = rows(s, c.statement).at(0);
        } catch (const Error& e) {
            // Errors become the result string, so the "none" case compares the message itself.
            got = e.what();
        }
        // The folder path is known only at run time, so it is appended to expected messages that
        // start with "Tabelle".
        const std::string want = c.result.rfind("Tabelle", 0) == 0 ? c.result + dir.path().string() : c.result;
        EXPECT_EQ(got, want);
    }
}

} // namespace

// A session keeps its tables open between statements, with lookup indexes built on them. What
// another program (here: another table object, which the table lock treats alike) writes in
// between shows in the next statement, through the key lookup as well as in a scan.
class SqlSeesOtherWriters : public ::testing::TestWithParam<const char*> {};

TEST_P(SqlSeesOtherWriters, BetweenTwoStatements)
{
    TempFolder dir;
    // The parameter is the file name, t.db or t.dbf, which chooses the format.
    const std::string name = GetParam();
    SqlSession s(dir.path());
    s.execute("CREATE TABLE \"" + name + "\" (ID INTEGER, NAME VARCHAR(10))");
    for (int i = 1; i <= 50; ++i)
        s.execute("INSERT INTO \"" + name + "\" VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    // Prepares the statement, expects a row and returns its first column as dumpValue text.
    auto one = [&](const std::string& sql) {
        auto c = s.prepare(sql);
        EXPECT_TRUE(c->step()) << sql;
        return dumpValue(c->value(0));
    };
    const std::string byKey = "SELECT NAME FROM \"" + name + "\" WHERE ID = 7";
    const std::string count = "SELECT COUNT(*) FROM \"" + name + "\"";
    EXPECT_EQ(one(byKey), "n7");
    EXPECT_EQ(one(byKey), "n7");  // the lookup index is built by now
    EXPECT_EQ(one(count), "50");

    // A second, independent table object on the same file, separate from the one the session keeps
    // open.
    auto other = openTable(dir.path(), name);
    Record r;
    // Finds ID 7 by scanning record positions with the second object.
    for (uint64_t pos = 0; pos < other->recordCount(); ++pos) {
        other->readRecord(pos, r);
        if (r[0] == Value(int64_t(7))) {
            r[1] = Value(std::string("anders"));
            other->updateRecord(pos, r);
            break;
        }
    }
    other->insertRecord({int64_t(51), std::string("neu")});
    // The key lookup must return the new name, so the session cannot answer from a stale lookup
    // index.
    EXPECT_EQ(one(byKey), "anders");
    EXPECT_EQ(one(count), "51");
    // Deletes whatever record sits at position 0, bringing the count back to 50.
    other->deleteRecord(0);
    EXPECT_EQ(one(count), "50");
}

// Index 0 is t.db, named Paradox, and index 1 is t.dbf, named dBASE.
INSTANTIATE_TEST_SUITE_P(Formats, SqlSeesOtherWriters, ::testing::Values("t.db", "t.dbf"),
                         [](const auto& info) { return std::string(info.index ? "dBASE" : "Paradox"); });
