// `kalvio-tool sql FOLDER -f FILE` and `sql FOLDER -`: the statement from a file or from
// standard input, in the encodings and line ends the files come in: Windows-1252 with CRLF as
// the window saves a .SQL file, UTF-8 with or without a byte order mark, LF or CR alone.
#include "test_files.h"
#include "tools/tool_runner.h"

#include <gtest/gtest.h>

using kalvio::testfiles::writeFile;
using kalvio::testtool::Result;

namespace {

class SqlInput : public kalvio::testtool::ToolTest {};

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
