// The command line of kalvio-tool: help, version, and the exit status 2 with the usage line on
// standard error for whatever makes no sense as a command line.
#include "support/files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <regex>

using kalvio::testfiles::readFile;
using kalvio::testfiles::writeFile;
using kalvio::testtool::Result;

namespace {

// K.TXT with K.SCH is a one-record text table, field Name holding a, that the cases can name as an
// existing source.
class ToolUsage : public kalvio::testtool::ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        writeFile(dir / "K.SCH", "FIELD1 = Name,CHAR,10\n");
        writeFile(dir / "K.TXT", "\"a\"\n");
    }
};

// Each usage line ends standard error after a mistake in that command's line and begins its help,
// so the same constants serve both tests.
const std::string kDumpUsage = "Aufruf: kalvio-tool dump TABELLE [--format F] [--null TEXT] [--password P] [--codepage CP]\n";
const std::string kCopyUsage =
    "Aufruf: kalvio-tool copy QUELLE ZIEL [--password P] [--codepage CP] [--variant ART] [--round] [--schema DATEI] [--null TEXT] "
    "[--replace] [--verify]\n";
// sql takes a folder or a server URI and exactly one statement source: an argument, -f FILE, or -
// for standard input.
const std::string kSqlUsage = "Aufruf: kalvio-tool sql (ORDNER | URI) (ANWEISUNG | -f DATEI | -) [--param NAME=WERT] "
                              "[-f DATEI] [--format F] [--null TEXT] [--password P]\n";
// export takes a folder and the address of a whole database, with no table or query.
const std::string kExportUsage =
    "Aufruf: kalvio-tool export ORDNER URI [--password P] [--codepage CP] [--round] [--replace] [--verify]\n";
// A server that is never reached: each of these is refused before any connection.
const std::string kServer = "postgresql://kalvio-nirgends.invalid/firma";
// This line ends mistakes that belong to no command. The help overview opens with the same words
// but without the pointer to --help.
const std::string kOverall = "Aufruf: kalvio-tool BEFEHL [OPTIONEN] ARGUMENTE (kalvio-tool --help)\n";

// Every case exits with 2, writes nothing to standard output, and puts exactly one message plus
// the fitting usage line on standard error. Options are checked against the command and against
// the file or server side. So --null is refused for dump's default format, and --round=1 is
// reported under its name alone.
TEST_F(ToolUsage, MistakesInTheCommandLineExitWithTwo)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the whole of standard error
    };
    const Case cases[] = {
        {{}, kOverall},
        {{"zeige", "K.TXT"}, "Unbekannter Befehl: zeige\n" + kOverall},
        {{"--verbose"}, "Unbekannte Option --verbose\n" + kOverall},
        {{"dump"}, "dump: zu wenige Argumente\n" + kDumpUsage},
        {{"dump", "K.TXT", "L.TXT"}, "dump: zu viele Argumente\n" + kDumpUsage},
        {{"dump", "K.TXT", "--password"}, "Wert für --password fehlt\n" + kDumpUsage},
        {{"dump", "K.TXT", "--format"}, "Wert für --format fehlt\n" + kDumpUsage},
        {{"dump", "K.TXT", "--format", "xml"}, "Unbekanntes Ausgabeformat 'xml' (möglich: tsv, csv, json)\n" + kDumpUsage},
        {{"dump", "K.TXT", "--null", "-"}, "--null gilt nur für CSV (--format csv oder ein Ziel .csv)\n" + kDumpUsage},
        {{"dump", "K.TXT", "--round"}, "Unbekannte Option --round\n" + kDumpUsage},
        {{"dump", "K.TXT", "--round=1"}, "Unbekannte Option --round\n" + kDumpUsage},
        {{"copy", "K.TXT"}, "copy: zu wenige Argumente\n" + kCopyUsage},
        {{"copy", "K.TXT", "K2.TXT", "--round=ja"}, "Option --round nimmt keinen Wert\n" + kCopyUsage},
        {{"copy", "K.TXT", "K2.TXT", "--null", "x"}, "--null gilt nur für CSV (--format csv oder ein Ziel .csv)\n" + kCopyUsage},
        {{"copy", "K.TXT", "K2.csv", "--codepage", "1251"},
         "--codepage und --variant gelten nicht für CSV (CSV ist immer UTF-8)\n" + kCopyUsage},
        {{"copy", "K.TXT", "K2.xls"}, "Zieltabelle K2.xls: unbekannte Dateiendung .xls (möglich sind .DB, .DBF, .TXT und .CSV)\n" + kCopyUsage},
        {{"sql", "."}, "Die Anweisung fehlt (als Argument, mit -f DATEI oder - für die Standardeingabe)\n" + kSqlUsage},
        {{"sql", ".", "SELECT 1", "-f", "a.sql"}, "Mit -f steht die Anweisung nicht zusätzlich als Argument\n" + kSqlUsage},
        {{"sql", ".", "SELECT 1", "--param", "x"}, "--param erwartet NAME=WERT: x\n" + kSqlUsage},
        {{"sql", ".", "SELECT 1", "-x"}, "Unbekannte Option -x\n" + kSqlUsage},
        // A PostgreSQL side: options that do not fit it, and arguments that cannot be one.
        {{"copy", "K.TXT", "K2.TXT", "--replace"},
         "--replace gilt nur für ein Ziel auf dem Server (ein vorhandenes Ziel wird nie überschrieben)\n" + kCopyUsage},
        {{"copy", "K.TXT", "K2.csv", "--verify"}, "--verify gilt nur für Kopien in den Server\n" + kCopyUsage},
        {{"copy", kServer + "?table=k", "K2.TXT", "--replace"},
         "--replace gilt nur für ein Ziel auf dem Server (ein vorhandenes Ziel wird nie überschrieben)\n" + kCopyUsage},
        {{"copy", kServer + "?table=k", "K2.TXT", "--verify"}, "--verify gilt nur für Kopien in den Server\n" + kCopyUsage},
        {{"copy", kServer + "?table=k", "K2.TXT", "--password", "x"},
         "--password gilt nicht für eine Quelle auf dem Server (PGPASSWORD, ~/.pgpass)\n" + kCopyUsage},
        {{"copy", kServer + "?table=k", "postgres://anderer/db?table=k"},
         "Von Server zu Server kopiert PostgreSQL selbst (pg_dump); eine Seite muss eine Datei sein\n" + kCopyUsage},
        {{"copy", "K.TXT", kServer + "?query=SELECT 1"},
         "Ziel ist eine Tabelle (?table=NAME), keine Abfrage (?query=)\n" + kCopyUsage},
        {{"copy", "K.TXT", kServer + "?table=k", "--variant", "7"}, "--variant gilt nicht für ein Ziel auf dem Server\n" + kCopyUsage},
        {{"copy", "K.TXT", kServer + "?table=k", "--null", "x"}, "--null gilt nicht für ein Ziel auf dem Server\n" + kCopyUsage},
        {{"export", "."}, "export: zu wenige Argumente\n" + kExportUsage},
        {{"export", ".", kServer, "K.TXT"}, "export: zu viele Argumente\n" + kExportUsage},
        {{"export", ".", "K2.DB"}, "Ziel ist keine Adresse postgresql://…: K2.DB\n" + kExportUsage},
        {{"export", ".", kServer + "?table=k"}, "export nimmt die Adresse der Datenbank, ohne ?table= oder ?query=\n" + kExportUsage},
        {{"export", ".", kServer, "--variant", "7"}, "Unbekannte Option --variant\n" + kExportUsage},
        {{"export", ".", kServer, "--format", "csv"}, "Unbekannte Option --format\n" + kExportUsage},
        {{"sql", kServer}, "Die Anweisung fehlt (als Argument, mit -f DATEI oder - für die Standardeingabe)\n" + kSqlUsage},
        {{"sql", kServer, "SELECT 1", "--param", "a=1"}, "--param gilt nicht für eine Anweisung auf dem Server\n" + kSqlUsage},
        {{"sql", kServer, "SELECT 1", "--password", "x"}, "--password gilt nicht für eine Anweisung auf dem Server\n" + kSqlUsage},
        {{"sql", kServer, "SELECT 1", "--null", "x"}, "--null gilt nur für CSV (--format csv oder ein Ziel .csv)\n" + kSqlUsage},
        {{"help", "zeige"}, "Unbekannter Befehl: zeige\n" + kOverall},
        {{"help", "dump", "copy"}, "help: zu viele Argumente\nAufruf: kalvio-tool help [BEFEHL]\n"},
    };
    // The arguments joined with spaces name the failing case in the trace.
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        Result r = run(c.args);
        // Status 2 sets command-line mistakes apart from the status 1 that failing tables or
        // statements give in the other tests.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Neither copy target exists afterwards, so the refused copies wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(dir / "K2.TXT"));
    EXPECT_FALSE(std::filesystem::exists(dir / "K2.csv"));
}

// Options may stand anywhere, with their value as the next word or after '='; "--" ends them.
TEST_F(ToolUsage, OptionsAnywhere)
{
    // CSV output ends lines in \r\n. In the json-then-csv case, the last --format wins.
    const std::string expected = "Name\r\na\r\n";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"dump", "K.TXT", "--format", "csv"},
             {"dump", "--format", "csv", "K.TXT"},
             {"dump", "--format=csv", "K.TXT"},
             {"dump", "--format", "json", "K.TXT", "--format", "csv"},
             {"dump", "--format", "csv", "--", "K.TXT"},
         }) {
        Result r = run(args);
        // args[1] is the first word after dump, which is enough to tell the cases apart in a
        // failure.
        EXPECT_EQ(r.status, 0) << args[1] << r.err;
        EXPECT_EQ(r.out, expected) << args[1];
    }
    // after "--" a word that looks like an option is an argument
    writeFile(dir / "-K.SCH", "FIELD1 = Name,CHAR,10\n");
    writeFile(dir / "-K.TXT", "\"b\"\n");
    Result r = run({"dump", "--", "-K.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Name\nb\n");
}

TEST_F(ToolUsage, HelpAndVersion)
{
    // The version is the project's, as the top CMakeLists.txt sets it.
    std::smatch m;
    // The expected version comes from the project() line of the top CMakeLists.txt, so a version
    // change needs no edit here. The ASSERT stops the test if that line's form changes.
    std::string cmake = readFile(std::filesystem::path(KALVIO_SOURCE_DIR) / "CMakeLists.txt");
    ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(Kalvio VERSION ([0-9.]+))")));
    // --version alone prints the tool name and the version on one line.
    Result v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "kalvio-tool " + m[1].str() + "\n");

    struct Case {
        std::vector<std::string> args;
        std::string starts;  // the first line
    };
    // Help goes to standard output with status 0 whether it is asked for as help CMD, as CMD
    // --help, or as -h after other words. The dump FEHLT.DB -h case shows that help wins over a
    // table that does not exist.
    const Case cases[] = {
        {{"--help"}, "Aufruf: kalvio-tool BEFEHL [OPTIONEN] ARGUMENTE\n"},
        {{"-h"}, "Aufruf: kalvio-tool BEFEHL [OPTIONEN] ARGUMENTE\n"},
        {{"help"}, "Aufruf: kalvio-tool BEFEHL [OPTIONEN] ARGUMENTE\n"},
        {{"help", "dump"}, kDumpUsage},
        {{"dump", "--help"}, kDumpUsage},
        {{"dump", "FEHLT.DB", "-h"}, kDumpUsage},
        {{"help", "copy"}, kCopyUsage},
        {{"sql", "--help"}, kSqlUsage},
        {{"help", "export"}, kExportUsage},
        {{"export", "--help"}, kExportUsage},
        {{"help", "tables"}, "Aufruf: kalvio-tool tables ORDNER [--format F] [--null TEXT] [--password P]\n"},
        {{"help", "schema"}, "Aufruf: kalvio-tool schema TABELLE [--format F] [--null TEXT] [--password P] [--codepage CP]\n"},
    };
    // The trace names at most the first two words, which are enough to tell the cases apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        Result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Only the start is compared, so the rest of each help text may change freely.
        EXPECT_EQ(r.out.substr(0, c.starts.size()), c.starts);
    }
    // The overview names every command, and each command's help names each of its options.
    std::string overview = run({"--help"}).out;
    // A command counts as named only at the start of an indented line and followed by a space.
    for (const char* cmd : {"tables", "schema", "dump", "copy", "sql", "export", "help"})
        EXPECT_NE(overview.find(std::string("\n  ") + cmd + " "), std::string::npos) << cmd;
    // Each of these dump options must start an indented line of dump's help.
    for (const char* o : {"--format F", "--null TEXT", "--password P", "--codepage CP"})
        EXPECT_NE(run({"help", "dump"}).out.find(std::string("\n  ") + o), std::string::npos) << o;
}

} // namespace
