// `kalvio-tool sql FOLDER -f FILE` and `sql FOLDER -`: the statement from a file or from
// standard input, in the encodings and line ends the files come in: Windows-1252 with CRLF as
// the window saves a .SQL file, UTF-8 with or without a byte order mark, LF or CR alone.
#include "support/files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using kalvio::testfiles::writeFile;
using kalvio::testtool::Result;

namespace {

class SqlInput : public kalvio::testtool::ToolTest {};

// SQLite's own words for a statement it cannot prepare, over a table made by `setup`.
std::string sqliteSays(const char* setup, const std::string& statement)
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr);
    std::string m = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return m;
}

TEST_F(SqlInput, StatementFilesAndStandardInput)
{
    struct Case {
        const char* what;
        std::string bytes;  // the file's or standard input's content
        std::string out;
    };
    const Case cases[] = {
        {"Windows-1252, CRLF (the window's .SQL)", "SELECT 'Gr\xfc\xdf" "e' AS w,\r\n  'x' AS \"\xc4nderung\"\r\n", "w\t\xc3\x84nderung\nGr\xc3\xbc\xc3\x9f" "e\tx\n"},
        {"UTF-8 with byte order mark", "\xef\xbb\xbfSELECT 'Gr\xc3\xbc\xc3\x9f" "e' AS w\r\n", "w\nGr\xc3\xbc\xc3\x9f" "e\n"},
        {"UTF-8, LF", "SELECT\n'Gr\xc3\xbc\xc3\x9f" "e' AS w\n", "w\nGr\xc3\xbc\xc3\x9f" "e\n"},
        {"CR alone, a comment line", "-- Gr\xfc\xdf" "e\rSELECT 1 AS n\r", "n\n1\n"},
        {"line ends inside a text become LF", "SELECT 'a\r\nb' AS t", "t\na\\nb\n"},
        {"text after a NUL byte is cut off", std::string("SELECT 2 AS n\0 garbage", 23), "n\n2\n"},
        {"euro sign and quotes of Windows-1252", "SELECT '\x80 \x84x\x93' AS t", "t\n\xe2\x82\xac \xe2\x80\x9ex\xe2\x80\x9c\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "ANFRAGE.SQL", c.bytes);
        Result f = run({"sql", ".", "-f", "ANFRAGE.SQL"});
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.out, c.out);
        Result in = run({"sql", ".", "-"}, {.input = c.bytes});
        EXPECT_EQ(in.status, 0) << in.err;
        EXPECT_EQ(in.out, c.out);
        Result inf = run({"sql", "-f", "-", "."}, {.input = c.bytes});
        EXPECT_EQ(inf.out, c.out);
    }
}

TEST_F(SqlInput, StatementsThatChangeTablesAndParameters)
{
    writeFile(dir / "neu.sql", "CREATE TABLE \"t.dbf\" (ID INTEGER, NAME VARCHAR(10))\r\n");
    writeFile(dir / "rein.sql", "INSERT INTO \"t.dbf\"\r\nVALUES (:id, 'M\xfcller')\r\n");
    EXPECT_EQ(run({"sql", ".", "-f", "neu.sql"}).status, 0);
    Result r = run({"sql", ".", "-f", "rein.sql", "--param", "id=5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    r = run({"sql", ".", "-", "--format", "json"}, {.input = "SELECT * FROM \"t.dbf\""});
    EXPECT_EQ(r.out, "{\"ID\":5,\"NAME\":\"M\xc3\xbcller\"}\n");
}

// A fault SQLite finds: its kind and its place in the statement as the file holds it (lines of
// any line end, characters after Windows-1252 letters), then SQLite's words.
TEST_F(SqlInput, FaultsNamedWithTheirPlace)
{
    const char* table = "CREATE TABLE \"t.dbf\" (ID INTEGER, NAME VARCHAR(10))";
    ASSERT_EQ(run({"sql", ".", table}).status, 0);
    struct Case {
        const char* what;
        std::string bytes;  // the statement file
        std::string utf8;   // the statement as SQLite sees it
        std::string german;
    };
    const Case cases[] = {
        {"one line", "SELEC * FROM \"t.dbf\"", "SELEC * FROM \"t.dbf\"", "Syntaxfehler in der SQL-Anweisung an Zeichen 1"},
        {"Windows-1252, CRLF", "SELECT NAME,\r\n  'Gr\xfc\xdf', ORT FROM \"t.dbf\"\r\n",
         "SELECT NAME,\n  'Gr\xc3\xbc\xc3\x9f', ORT FROM \"t.dbf\"\n", "Unbekannte Spalte in der SQL-Anweisung an Zeichen 11 in Zeile 2"},
        {"CR alone", "SELECT ID\rFROM \"t.dbf\"\rWHERE ID = = 1\r", "SELECT ID\nFROM \"t.dbf\"\nWHERE ID = = 1\n",
         "Syntaxfehler in der SQL-Anweisung an Zeichen 12 in Zeile 3"},
        {"a parameter before the fault", "SELECT ID FROM \"t.dbf\" WHERE ID = :nummer AND NAME = nix(1)",
         "SELECT ID FROM \"t.dbf\" WHERE ID = ?1 AND NAME = nix(1)", "Unbekannte Funktion in der SQL-Anweisung an Zeichen 54"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "FEHLER.SQL", c.bytes);
        Result r = run({"sql", ".", "-f", "FEHLER.SQL", "--param", "nummer=1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.german + ": " + sqliteSays("CREATE TABLE \"t.dbf\" (ID INTEGER, NAME TEXT)", c.utf8) + "\n");
    }
}

TEST_F(SqlInput, FilesThatCannotBeRead)
{
    std::filesystem::create_directory(dir / "ordner.sql");
    writeFile(dir / "leer.sql", "");
    struct Case { std::vector<std::string> args; std::string err; };
    const Case cases[] = {
        {{"sql", ".", "-f", "fehlt.sql"}, "Anweisungsdatei fehlt.sql kann nicht gelesen werden ("},
        {{"sql", ".", "-f", "ordner.sql"}, "Anweisungsdatei ordner.sql kann nicht gelesen werden ("},
        {{"sql", ".", "-f", "leer.sql"}, "Keine SQL-Anweisung verfügbar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[3]);
        Result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
