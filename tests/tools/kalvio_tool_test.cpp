// kalvio-tool as users' scripts see it: the real program run on small tables, its output
// compared character by character, its errors on standard error with exit status 1, and
// copies between text, dBASE and Paradox tables that keep every value.
#include "support/files.h"
#include "support/tool_runner.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kalvio;

using kalvio::testfiles::readFile;
using kalvio::testfiles::writeFile;

using kalvio::testtool::Result;
using kalvio::testtool::quote;

namespace {



class Tool : public testtool::ToolTest {
protected:
    // Any failure or text on standard error is only recorded; the output is still returned so the
    // caller can compare it.
    std::string dump(const std::string& table)
    {
        Result r = run({"dump", table});
        EXPECT_EQ(r.status, 0) << table << ": " << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    // A text table of every text type, with values at the edges and text that needs escaping.
    void writeSample(const std::string& base)
    {
        // The schema: a VARYING file in ANSI with a double quote as delimiter and a comma as
        // separator. Its eight fields cover one of each text type, given as name, type, width and
        // decimals.
        writeFile(dir / (base + ".SCH"),
                  "[" + base + "]\r\nFILETYPE = VARYING\r\nCHARSET = ANSI\r\nDELIMITER = \"\r\nSEPARATOR = ,\r\n"
                  "FIELD1 = Name,CHAR,20,00,00\r\nFIELD2 = Nr,LONGINT,11,00,00\r\nFIELD3 = Betrag,FLOAT,20,02,00\r\n"
                  "FIELD4 = Datum,DATE,10,00,00\r\nFIELD5 = Ok,BOOL,1,00,00\r\nFIELD6 = Kurz,NUMBER,6,00,00\r\n"
                  "FIELD7 = Zeit,TIME,12,00,00\r\nFIELD8 = Stempel,TIMESTAMP,23,00,00\r\n");
        // Record 1 has a comma and doubled quotes inside quotes, and byte 0xFC, which the dump
        // shows as ü. Record 2 is all empty, so all null. Record 3 has a tab and a backslash and
        // values at the type limits. Record 4 has an empty quoted name, read as null, and a date
        // written 31.12.1999. It also has "nein" as a logical and a timestamp with no time.
        writeFile(dir / (base + ".TXT"),
                  "\"M\xfcller, \"\"Hans\"\"\",1,12.5,2024-03-31,T,-5,13:45:10.250,2024-03-31 01:02:03\r\n"
                  ",,,,,,,\r\n"
                  "\"Tab\there \\ back\",-2147483647,-0.25,0001-01-01,F,32767,00:00:00,9999-12-31 23:59:59.999\r\n"
                  "\"\",2147483647,0.1,31.12.1999,nein,0,23:59:59,2000-02-29\r\n");
    }

    // Dump output is tab-separated with a header of field names and \N for null. A tab or
    // backslash in a value is escaped as \t or \\. Values are normalised: 31.12.1999 becomes
    // 1999-12-31, "nein" becomes F, and a date-only timestamp gains 00:00:00.
    static constexpr const char* kSampleDump =
        "Name\tNr\tBetrag\tDatum\tOk\tKurz\tZeit\tStempel\n"
        "Müller, \"Hans\"\t1\t12.5\t2024-03-31\tT\t-5\t13:45:10.250\t2024-03-31 01:02:03\n"
        "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"
        "Tab\\there \\\\ back\t-2147483647\t-0.25\t0001-01-01\tF\t32767\t00:00:00\t9999-12-31 23:59:59.999\n"
        "\\N\t2147483647\t0.1\t1999-12-31\tF\t0\t23:59:59\t2000-02-29 00:00:00\n";
};

} // namespace

TEST_F(Tool, SchemaOfATextTable)
{
    writeSample("KUNDEN");
    Result r = run({"schema", "KUNDEN.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Only the alpha field shows a size; other types show 0, and Betrag keeps its 2 decimals. The
    // last line counts the four records, including the all-null one.
    EXPECT_EQ(r.out, "Feld\tTyp\tGröße\tDezimalen\tSchlüssel\n"
                     "Name\talpha\t20\t0\tF\n"
                     "Nr\tlong\t0\t0\tF\n"
                     "Betrag\tnumber\t0\t2\tF\n"
                     "Datum\tdate\t0\t0\tF\n"
                     "Ok\tlogical\t0\t0\tF\n"
                     "Kurz\tshort\t0\t0\tF\n"
                     "Zeit\ttime\t0\t0\tF\n"
                     "Stempel\ttimestamp\t0\t0\tF\n"
                     "# Datensätze: 4\n");
}

TEST_F(Tool, DumpOfATextTable)
{
    writeSample("KUNDEN");
    EXPECT_EQ(dump("KUNDEN.TXT"), kSampleDump);
    // the name is found without regard to case, and with a folder in front
    EXPECT_EQ(dump("kunden.txt"), kSampleDump);
    // A full path with the folder in front finds the same table as the bare name.
    EXPECT_EQ(dump((dir / "KUNDEN.TXT").string()), kSampleDump);
}

TEST_F(Tool, DumpOfAFixedTable)
{
    // For a FIXED file the last number is the field's start column: A takes columns 0–5, B takes
    // 6–13 and C takes 14–23.
    writeFile(dir / "FEST.SCH", "FILETYPE = FIXED\nCHARSET = ASCII\nFIELD1 = A,CHAR,6,0,0\nFIELD2 = B,FLOAT,8,2,6\n"
                                "FIELD3 = C,DATE,10,0,14\n");
    writeFile(dir / "FEST.TXT", "  \x84x  1e3     2024-01-02\n\nabcdef-0.5\n");
    // The leading blanks of A are kept, while B is trimmed and 1e3 prints as 1000. The empty line
    // yields no record. The short last line "abcdef-0.5" ends before column 14, so C is null.
    EXPECT_EQ(dump("FEST.TXT"), "A\tB\tC\n  äx\t1000\t2024-01-02\nabcdef\t-0.5\t\\N\n");
}

TEST_F(Tool, FailuresGoToStandardErrorWithStatusOne)
{
    writeSample("KUNDEN");
    writeFile(dir / "OHNE.TXT", "\"a\"\n");
    writeFile(dir / "KAPUTT.SCH", "FIELD1 = N,LONGINT\n");
    writeFile(dir / "KAPUTT.TXT", "1\nzwei\n");
    writeFile(dir / "SCHLECHT.SCH", "FIELD1 = N,INTEGER\n");
    writeFile(dir / "SCHLECHT.TXT", "1\n");
    struct Case { std::vector<std::string> args; std::string message; };
    const Case cases[] = {
        {{"dump", "FEHLT.TXT"}, "Tabelle FEHLT.TXT nicht gefunden\n"},
        {{"schema", "FEHLT.TXT"}, "Tabelle FEHLT.TXT nicht gefunden\n"},
        {{"dump", "OHNE.TXT"}, "Zur Textdatei OHNE.TXT gibt es keine Schemadatei OHNE.SCH\n"},
        {{"schema", "SCHLECHT.TXT"}, "Schemadatei SCHLECHT.SCH ist ungültig: Zeile 1: unbekannter Feldtyp 'INTEGER'\n"},
        {{"dump", "KAPUTT.TXT"},
         "Tabelle KAPUTT.TXT ist beschädigt: Datensatz 2: 'zwei' ist kein gültiger Integerwert für Feld 'N'\n"},
        {{"copy", "KUNDEN.TXT", "NEU.TXT", "--variant", "csv"},
         "Unbekannte Art 'csv' für Textdateien (erlaubt: varying, fixed)\n"},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        // A label for the failure output: the command and its first argument.
        std::string what = c.args.empty() ? "(no arguments)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.message) << what;
        // nothing of these small tables reaches standard output before the error
        EXPECT_EQ(r.out, "") << what;
    }
    // The copy that was refused for its --variant left neither the data file nor the schema file.
    EXPECT_FALSE(fs::exists(dir / "NEU.TXT"));
    EXPECT_FALSE(fs::exists(dir / "NEU.SCH"));
}

TEST_F(Tool, CopyBetweenTextKinds)
{
    writeSample("KUNDEN");
    // A copy into each text variant must dump exactly like the source.
    for (std::string variant : {"fixed", "varying"}) {
        std::string dest = "K_" + variant + ".TXT";
        Result r = run({"copy", "KUNDEN.TXT", dest, "--variant", variant});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dump(dest), kSampleDump) << variant;
    }
    // an existing destination is never overwritten
    std::string before = readFile(dir / "K_fixed.TXT");
    Result r = run({"copy", "KUNDEN.TXT", "K_fixed.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kann nicht erstellt werden"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "K_fixed.TXT"), before);
    // a code page that cannot hold the text fails, names the record, and leaves nothing behind
    writeFile(dir / "U.SCH", "CHARSET = UTF-8\nFIELD1 = A,CHAR,10\n");
    writeFile(dir / "U.TXT", "\"a\"\n\"Ωmega\"\n");
    r = run({"copy", "U.TXT", "U2.TXT", "--codepage", "CP1252"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Datensatz 2: Zeichen in 'Ωmega' sind in der Codeseite CP1252 nicht darstellbar\n");
    EXPECT_FALSE(fs::exists(dir / "U2.TXT"));
    EXPECT_FALSE(fs::exists(dir / "U2.SCH"));
}

// Text -> dBASE -> Paradox -> text and every other order: the values come back as they were.
TEST_F(Tool, CopyBetweenFormatsKeepsEveryValue)
{
    writeSample("KUNDEN");
    struct Chain { std::vector<std::string> tables; };
    // Each chain copies the sample on through the formats in order. Every table along the way must
    // dump as kSampleDump, so no step may lose or change a value.
    const Chain chains[] = {
        {{"KUNDEN.TXT", "A.DBF", "A.TXT"}},
        {{"KUNDEN.TXT", "B.DB", "B.TXT"}},
        {{"KUNDEN.TXT", "C.DBF", "C.DB", "C.TXT"}},
        {{"KUNDEN.TXT", "D.DB", "D.DBF", "D.TXT"}},
    };
    for (const auto& chain : chains) {
        for (size_t i = 1; i < chain.tables.size(); ++i) {
            Result r = run({"copy", chain.tables[i - 1], chain.tables[i]});
            ASSERT_EQ(r.status, 0) << chain.tables[i - 1] << " -> " << chain.tables[i] << ": " << r.err;
            EXPECT_EQ(dump(chain.tables[i]), kSampleDump) << chain.tables[i];
        }
    }
}

// The dBASE variants and Paradox versions as copy targets, and back to text.
TEST_F(Tool, CopyIntoEveryVariant)
{
    writeFile(dir / "S.SCH", "FIELD1 = Name,CHAR,10\nFIELD2 = Nr,LONGINT\nFIELD3 = Wert,FLOAT,12,2\n"
                             "FIELD4 = Tag,DATE\nFIELD5 = Ja,BOOL\n");
    // Byte 0xC4 dumps as Ä. The second line is all empty, so all its fields are null.
    writeFile(dir / "S.TXT", "\"\xc4pfel\",1,2.5,2024-03-31,T\n,,,,\n\"x\",-7,-1000000.25,1900-01-01,F\n");
    const std::string expected = "Name\tNr\tWert\tTag\tJa\n"
                                 "Äpfel\t1\t2.5\t2024-03-31\tT\n"
                                 "\\N\t\\N\t\\N\t\\N\t\\N\n"
                                 "x\t-7\t-1000000.25\t1900-01-01\tF\n";
    struct Case { const char* dest; const char* variant; };
    // Five dBASE variants and Paradox versions 7 and 5. Each is written from text, dumped, then
    // copied back to text and dumped again.
    for (auto c : {Case{"V3.DBF", "dbase3"}, Case{"V4.DBF", "dbase4"}, Case{"VF.DBF", "foxpro"},
                   Case{"VV.DBF", "vfp"}, Case{"V7.DBF", "dbase7"}, Case{"P7.DB", "7"}, Case{"P5.DB", "5"}}) {
        SCOPED_TRACE(c.dest);
        Result r = run({"copy", "S.TXT", c.dest, "--variant", c.variant});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dump(c.dest), expected);
        // The name of the copy back, for example "RV3.DBF.TXT".
        std::string back = std::string("R") + c.dest + ".TXT";
        r = run({"copy", c.dest, back});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dump(back), expected);
    }
}

// What a text table cannot hold makes the copy fail with a message, and leaves no table.
TEST_F(Tool, CopyFailsClearlyWhereTheTargetCannotHoldAValue)
{
    {
        // The inner block ends the lifetime of both table objects before the tool opens their
        // files.
        auto t = createTable(dir, "BILD.DB", {{.name = "Nr", .type = FieldType::Long},
                                              {.name = "Bild", .type = FieldType::Graphic}});
        t->insertRecord({Value(int64_t(1)), Value(Bytes{1, 2, 3})});
        auto m = createTable(dir, "MEMO.DB", {{.name = "Nr", .type = FieldType::Long},
                                              {.name = "Notiz", .type = FieldType::Memo}});
        m->insertRecord({Value(int64_t(1)), Value("eine Zeile")});
        m->insertRecord({Value(int64_t(2)), Value("zwei\r\nZeilen")});
    }
    struct Case { const char* src; const char* dest; std::string message; };
    // The graphic field is refused for its type alone, before any record. The memo fails only at
    // record 2, the one with a line break; "eine Zeile" in record 1 would fit.
    const Case cases[] = {
        {"BILD.DB", "BILD.TXT", "Feld 'Bild' vom Typ graphic kann in einer Textdatei nicht gespeichert werden\n"},
        {"MEMO.DB", "MEMO.TXT", "Datensatz 2: Zeilenumbruch in Feld 'Notiz' ist in einer Textdatei nicht möglich\n"},
    };
    for (const auto& c : cases) {
        Result r = run({"copy", c.src, c.dest});
        EXPECT_EQ(r.status, 1) << c.src;
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir / c.dest));
        // Neither the data file nor the .SCH schema beside it may remain after the failure.
        EXPECT_FALSE(fs::exists(fs::path(dir / c.dest).replace_extension(".SCH")));
    }
    // Into the other formats: a text longer than a Paradox alpha field, a logical field that
    // Paradox 4 does not know. Each fails with a message naming the field, and leaves no table.
    writeFile(dir / "LANG.SCH", "FIELD1 = A,CHAR,300\n");
    writeFile(dir / "LANG.TXT", "\"" + std::string(300, 'x') + "\"\n");
    writeFile(dir / "LOG.SCH", "FIELD1 = Ja,BOOL\n");
    writeFile(dir / "LOG.TXT", "T\n");
    struct Other { std::vector<std::string> args; const char* dest; const char* field; };
    const Other others[] = {
        {{"copy", "LANG.TXT", "LANG.DB"}, "LANG.DB", "'A'"},
        {{"copy", "LOG.TXT", "LOG.DB", "--variant", "4"}, "LOG.DB", "'Ja'"},
    };
    for (const auto& o : others) {
        Result r = run(o.args);
        EXPECT_EQ(r.status, 1) << o.dest;
        EXPECT_NE(r.err.find(o.field), std::string::npos) << r.err;
        // The first newline must be the last character, so the error is a single line.
        EXPECT_EQ(r.err.find("\n"), r.err.size() - 1) << r.err; // one line
        EXPECT_FALSE(fs::exists(dir / o.dest));
    }
}

// Types a text table has no type of its own for get the nearest that holds their values.
TEST_F(Tool, CopyFromTypesWithoutATextType)
{
    {
        auto t = createTable(dir, "ART.DB", {{.name = "Nr", .type = FieldType::AutoInc},
                                             {.name = "Preis", .type = FieldType::Currency},
                                             {.name = "Genau", .type = FieldType::BCD, .size = 32, .decimals = 4},
                                             {.name = "Notiz", .type = FieldType::Memo}});
        // Null is given for the AutoInc field on insert. The currency holds 19.99 and -0.5, and
        // the BCD has 4 decimals. One memo is over 300 characters long.
        t->insertRecord({Value(Null{}), Value(19.99), Value(*Decimal::parse("12345.6789")),
                         Value("eine lange Notiz, " + std::string(300, 'n'))});
        t->insertRecord({Value(Null{}), Value(-0.5), Value(*Decimal::parse("-1")), Value(Null{})});
    }
    std::string source = dump("ART.DB");
    // This makes sure the BCD value is dumped with all four decimals, so the comparison below
    // would catch a rounded copy.
    ASSERT_NE(source.find("12345.6789"), std::string::npos) << source;
    Result r = run({"copy", "ART.DB", "ART.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dump("ART.TXT"), source);
    r = run({"schema", "ART.TXT"});
    // AutoInc becomes long and currency becomes number with 2 decimals. BCD becomes number with
    // its 4 decimals, and memo becomes alpha of size 65535.
    EXPECT_EQ(r.out, "Feld\tTyp\tGröße\tDezimalen\tSchlüssel\nNr\tlong\t0\t0\tF\nPreis\tnumber\t0\t2\tF\n"
                     "Genau\tnumber\t0\t4\tF\nNotiz\talpha\t65535\t0\tF\n# Datensätze: 2\n");
}

namespace {

// A copy writes only the table formats and CSV; an unknown extension is refused before anything is
// written, so no table of that name appears.
TEST_F(Tool, CopyRefusesAnUnknownTargetExtension)
{
    writeSample("KUNDEN");
    struct Case {
        std::string dest;
        std::string message;  // empty: the copy works
        std::string written;  // the file the copy leaves
    };
    const Case cases[] = {
        {"OUT.XLSX", "Zieltabelle OUT.XLSX: unbekannte Dateiendung .XLSX (möglich sind .DB, .DBF, .TXT und .CSV)\n", ""},
        {"sub.dir/out.Dat", "Zieltabelle out.Dat: unbekannte Dateiendung .Dat (möglich sind .DB, .DBF, .TXT und .CSV)\n", ""},
        {"out.csv", "", "out.csv"},
        {"sub.dir/out.Csv", "", "sub.dir/out.Csv"},
        {"out.dbf", "", "out.dbf"},
        {"out.Db", "", "out.Db"},
        {"OUT2.txt", "", "OUT2.txt"},
        {"ohne", "", "ohne.DB"},
    };
    // sub.dir exists so that the dot in the folder name is not read as the extension. The message
    // names only the file part, "out.Dat".
    fs::create_directory(dir / "sub.dir");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        Result r = run({"copy", "KUNDEN.TXT", c.dest});
        // the message, then the usage line: the name of the target is a mistake in the command line
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
        // A refused extension is a command-line mistake, so it exits with 2 rather than 1. The
        // check uses the message as a prefix because the usage line follows it.
        EXPECT_EQ(r.status, c.message.empty() ? 0 : 2);
        // A target with no extension, "ohne", is written as a Paradox table named ohne.DB.
        if (c.message.empty())
            EXPECT_TRUE(fs::exists(dir / c.written));
        else
            EXPECT_FALSE(fs::exists(dir / c.dest));
    }
}

// `sql` needs a folder that exists and can be read.
TEST_F(Tool, SqlRefusesAFolderThatIsNone)
{
    writeFile(dir / "datei", "x");
    fs::create_directory(dir / "leer");
    struct Case {
        std::string folder;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"/no/such/folder", 1, "Ordner /no/such/folder nicht gefunden\n"},
        {"fehlt", 1, "Ordner fehlt nicht gefunden\n"},
        {"datei", 1, "datei ist kein Ordner\n"},
        {"leer", 0, ""},
        {".", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Result r = run({"sql", c.folder, "SELECT 1"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Only a readable folder runs the query. Its expected output is exactly "1\n1\n"; a
        // refused folder prints nothing.
        EXPECT_EQ(r.out, c.status == 0 ? "1\n1\n" : "");
    }
}

TEST_F(Tool, SqlRefusesAFolderThatCannotBeRead)
{
    fs::create_directory(dir / "gesperrt");
    // gesperrt has no permissions at all. Its parent is made readable to group and others, so the
    // run reaches the folder itself and fails only there.
    fs::permissions(dir / "gesperrt", fs::perms::none);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    Result r = testtool::runTool(dir, {"sql", "gesperrt", "SELECT 1"}, true);
    // Owner rights are restored right after the run, before the checks, so the folder does not
    // stay unreadable.
    fs::permissions(dir / "gesperrt", fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Ordner gesperrt kann nicht gelesen werden\n");
}

} // namespace

// --codepage takes the usual names of a code page for both formats, and names those it knows
// when it knows none.
TEST_F(Tool, CodePageNamesAreTheSameForBothFormats)
{
    // The source a.dbf is created through SQL with one record, whose name "Zug" is looked for in
    // each copy.
    ASSERT_EQ(run({"sql", ".", "CREATE TABLE \"a.dbf\" (ID INTEGER, NAME VARCHAR(10))"}).status, 0);
    ASSERT_EQ(run({"sql", ".", "INSERT INTO \"a.dbf\" VALUES (1, 'Zug')"}).status, 0);
    struct Case {
        const char* name;
        const char* target;
        const char* error;  // empty: the copy is made and reads back
    };
    // The same code page is accepted as CP1251, as bare 1251 and as windows-1251 in either case.
    // GBK and cp936 are also accepted. UTF-8 works for dBASE but is refused for Paradox, and an
    // unknown name gets a message listing the known ones.
    const Case cases[] = {
        {"CP1251", "o.dbf", ""},       {"1251", "o.dbf", ""},         {"windows-1251", "o.db", ""},
        {"WINDOWS-1251", "o.dbf", ""}, {"1251", "o.db", ""},          {"GBK", "o.db", ""},
        {"cp936", "o.dbf", ""},        {"UTF-8", "o.dbf", ""},
        {"UTF-8", "o.db", "Codeseite UTF-8 ist in Paradox-Tabellen nicht möglich"},
        {"HP-ROMAN8", "o.db", "Codeseite HP-ROMAN8 ist in Paradox-Tabellen nicht möglich"},
        {"KLINGON", "o.dbf", "Unbekannte Codeseite KLINGON (bekannt: CP437,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
        // The previous case's target and its memo and index files are removed first. Otherwise
        // this copy would be refused because the target already exists.
        fs::remove_all(dir / c.target);
        for (const char* ext : {".DBT", ".dbt", ".MB", ".PX"})
            fs::remove(dir / (std::string("o") + ext));
        Result r = run({"copy", "a.dbf", c.target, "--codepage", c.name});
        // A non-empty error text marks a case that must fail and leave no target.
        if (*c.error) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir / c.target));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        Result d = run({"dump", c.target});
        EXPECT_NE(d.out.find("Zug"), std::string::npos) << d.out << d.err;
    }
}
