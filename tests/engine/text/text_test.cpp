// Text tables: the schema reader, the line parser and writer, and the table on disk (reading,
// appending, changing and deleting lines without ever losing the file).
#include "support/files.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/tables/tables.h"
#include "engine/text/textformat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvio;
using namespace kalvio::text;
namespace fs = std::filesystem;

using kalvio::testfiles::readFile;
using kalvio::testfiles::writeFile;

namespace {

std::string dumpRecord(const Record& r)
{
    std::vector<std::string> cells;
    for (const auto& v : r)
        cells.push_back(dumpValue(v));
    return dumpLine(cells);
}

// Dates are day counts from daysFromCivil. Times are milliseconds since midnight: 13:45:10.250 is
// ((13·60 + 45)·60 + 10)·1000 + 250 = 49510250.
Date date(int y, int m, int d) { return Date{daysFromCivil(y, m, d)}; }
Time time(int h, int m, int s, int ms = 0) { return Time{((h * 60 + m) * 60 + s) * 1000 + ms}; }
Timestamp stamp(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    // The day count is widened to int64_t before the multiply. A date in year 9999 times 86400000
    // ms does not fit in a 32-bit int.
    return Timestamp{int64_t(daysFromCivil(y, mo, d)) * 86400000 + time(h, mi, s, ms).ms};
}

// Gives each test a fresh temporary folder, plus helpers that read back every record and list
// leftover files.
class TempDir : public ::testing::Test {
protected:
    kalvio::testfiles::TempFolder folder_{"kalvio-text"};
    // Members initialise in declaration order, so folder_ exists before its path is taken.
    // Swapping the two lines would call path() on an unconstructed folder.
    fs::path dir = folder_.path();

    std::vector<std::string> dumpAll(Table& t)
    {
        std::vector<std::string> out;
        Record r;
        // recordCount() is asked for again on each pass. The same Record is reused, and readRecord
        // fills it anew for each index.
        for (uint64_t i = 0; i < t.recordCount(); ++i) {
            t.readRecord(i, r);
            out.push_back(dumpRecord(r));
        }
        return out;
    }
    // Files of the folder other than the table's own: a rewrite leaves no temporary file.
    std::vector<std::string> strayFiles()
    {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            // Only the all-upper and all-lower extensions count as the table's own. A file ending
            // in ".Sch" or ".Txt" would be reported as stray.
            if (ext != ".TXT" && ext != ".SCH" && ext != ".txt" && ext != ".sch")
                out.push_back(e.path().filename().string());
        }
        return out;
    }
};

// A schema header with CRLF line ends: varying lines, CP1252 ("ANSI"), a double quote around text,
// and a comma between cells. Tests append their FIELD lines to it.
const char* kVaryingHeader = "[T]\r\nFILETYPE = VARYING\r\nCHARSET = ANSI\r\nDELIMITER = \"\r\nSEPARATOR = ,\r\n";

} // namespace

// ---------------------------------------------------------------------------------------------
// Schema reader

TEST(TextSchema, ReadsEveryKeyAndType)
{
    // Keys match regardless of case and blanks may surround the field parts. A line starting with
    // ';' and an unknown key are both skipped. "00" reads as 0, and the fifth number of a field is
    // its offset.
    Schema s = parseSchema("; written by hand\n[KUNDEN]\nfiletype = fixed\nCharSet = ascii\nDELIMITER = '\n"
                           "SEPARATOR = TAB\nFIELD1 = Name , CHAR , 20 , 00 , 00\nFIELD2 = A,FLOAT,12,2,20\n"
                           "FIELD3=B,NUMBER,6,0,32\nFIELD4 = C,BOOL,1,0,38\nFIELD5 = D,LONGINT,11,0,39\n"
                           "FIELD6 = E,DATE,10,0,50\nFIELD7 = F,TIME,12,0,60\nFIELD8 = G,TIMESTAMP,23,0,72\n"
                           "OTHERKEY = ignored\n",
                           "KUNDEN.SCH");
    EXPECT_EQ(s.section, "KUNDEN");
    EXPECT_EQ(s.kind, FileKind::Fixed);
    // CHARSET "ascii" resolves to code page CP437, while the delimiter and separator come from the
    // quote character and the word TAB.
    EXPECT_EQ(s.codePage, "CP437");
    EXPECT_EQ(s.delimiter, '\'');
    EXPECT_EQ(s.separator, '\t');
    ASSERT_EQ(s.fields.size(), 8u);
    EXPECT_EQ(s.fields[0].name, "Name");
    EXPECT_EQ(s.fields[0].width, 20);
    EXPECT_EQ(s.fields[1].decimals, 2);
    EXPECT_EQ(s.fields[1].offset, 20);
    // The type mapping each field must get: CHAR→Alpha, FLOAT→Number, NUMBER→Short, BOOL→Logical,
    // LONGINT→Long, DATE, TIME, TIMESTAMP.
    const FieldType expected[] = {FieldType::Alpha, FieldType::Number, FieldType::Short, FieldType::Logical,
                                  FieldType::Long,  FieldType::Date,   FieldType::Time,  FieldType::Timestamp};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(fieldTypeFor(s.fields[i].type), expected[i]) << i;
}

TEST(TextSchema, CharsetsAndDefaults)
{
    struct Case { const char* charset; const char* codePage; };
    // Charset names map to code pages: ANSI and the empty name give CP1252, ascii and OEM give
    // CP437, a bare number gives that CP, and 65001 gives UTF-8.
    for (auto c : {Case{"ANSI", "CP1252"}, Case{"ascii", "CP437"}, Case{"OEM", "CP437"}, Case{"850", "CP850"},
                   Case{"cp866", "CP866"}, Case{"UTF-8", "UTF-8"}, Case{"65001", "UTF-8"}, Case{"", "CP1252"}})
        EXPECT_EQ(codePageForCharset(c.charset), c.codePage) << c.charset;

    // With no header keys the defaults apply: varying lines, CP1252, a double quote and a comma.
    // FIELD2 comes before FIELD1 in the text.
    Schema s = parseSchema("FIELD2 = B,LONGINT\nFIELD1 = A,CHAR,5\n", "X.SCH");
    EXPECT_EQ(s.kind, FileKind::Varying);
    EXPECT_EQ(s.codePage, "CP1252");
    EXPECT_EQ(s.delimiter, '"');
    EXPECT_EQ(s.separator, ',');
    ASSERT_EQ(s.fields.size(), 2u);
    EXPECT_EQ(s.fields[0].name, "A"); // ordered by number, not by line
    // A LONGINT with no width is given width 11.
    EXPECT_EQ(s.fields[1].width, 11);

    // FIXED without positions: the fields follow one another.
    Schema f = parseSchema("FILETYPE=FIXED\nFIELD1=A,CHAR,5\nFIELD2=B,NUMBER,4\nFIELD3=C,DATE,10\n", "X.SCH");
    EXPECT_EQ(f.fields[1].offset, 5);
    EXPECT_EQ(f.fields[2].offset, 9);

    // An empty DELIMITER value means no delimiter, stored as 0.
    Schema none = parseSchema("DELIMITER =\nSEPARATOR = ;\nFIELD1=A,CHAR,5\n", "X.SCH");
    EXPECT_EQ(none.delimiter, 0);
    EXPECT_EQ(none.separator, ';');
}

TEST(TextSchema, RefusesBrokenSchemas)
{
    struct Case { const char* text; const char* detail; };
    // Each text must be refused with an Error naming the file and carrying the given German
    // detail. Examples: a width of 70000 is "breiter als", FLOAT 5,6 has more decimals than width,
    // "A" and "a" count as the same name, and FIELD2 at offset 3 falls inside FIELD1's 0–4.
    const Case cases[] = {
        {"", "keine Felder"},
        {"FILETYPE = VARYING\n", "keine Felder"},
        {"FILETYPE = CSV\nFIELD1=A,CHAR,5\n", "unbekannter Dateityp"},
        {"FIELD1=A,STRING,5\n", "unbekannter Feldtyp"},
        {"FIELD1=A,CHAR\n", "Textfeld ohne Breite"},
        {"FIELD1=A,CHAR,-3\n", "ungültige Zahl"},
        {"FIELD1=A,CHAR,abc\n", "ungültige Zahl"},
        {"FIELD1=A,CHAR,99999999\n", "ungültige Zahl"},
        {"FIELD1=A,CHAR,70000\n", "breiter als"},
        {"FIELD1=A,FLOAT,5,6\n", "Dezimalstellen"},
        {"FIELD1=A,CHAR,5\nFIELD1=B,CHAR,5\n", "doppelt"},
        {"FIELD1=A,CHAR,5\nFIELD2=a,CHAR,5\n", "doppelt"},
        {"FIELD0=A,CHAR,5\n", "Feldnummer"},
        {"FIELD1=,CHAR,5\n", "Feldname fehlt"},
        {"FIELD1=A\n", "erwartet"},
        {"FIELD1=A,CHAR,5,0,0,7\n", "erwartet"},
        {"FIELD1 A,CHAR,5\n", "'=' fehlt"},
        {"[T\nFIELD1=A,CHAR,5\n", "Abschnitt"},
        {"[T]\n[U]\nFIELD1=A,CHAR,5\n", "mehr als ein Abschnitt"},
        {"SEPARATOR = ab\nFIELD1=A,CHAR,5\n", "Trennzeichen"},
        {"SEPARATOR = x\nFIELD1=A,CHAR,5\n", "Trennzeichen"},
        {"DELIMITER = ,\nFIELD1=A,CHAR,5\n", "gleich"},
        {"FILETYPE=FIXED\nFIELD1=A,CHAR,5,0,0\nFIELD2=B,CHAR,5,0,3\n", "überlappen"},
    };
    for (const auto& c : cases) {
        try {
            parseSchema(c.text, "X.SCH");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Error& e) {
            std::string m = e.what();
            // Every refusal shares this prefix with the file name, whatever the detail.
            EXPECT_NE(m.find("Schemadatei X.SCH ist ungültig"), std::string::npos) << m;
            EXPECT_NE(m.find(c.detail), std::string::npos) << c.text << " -> " << m;
        }
    }
}

TEST(TextSchema, WrittenSchemaReadsBack)
{
    // A schema built in memory with no delimiter and a tab separator goes through writeSchema and
    // back through parseSchema.
    Schema s;
    s.section = "T";
    s.kind = FileKind::Fixed;
    s.codePage = "CP850";
    s.charset = "CP850";
    s.delimiter = 0;
    s.separator = '\t';
    // Each field reads as name, type, width, decimals, offset. "Wert" at offset 30 follows the
    // 30-wide "Name".
    s.fields = {{"Name", TextType::Char, 30, 0, 0}, {"Wert", TextType::Float, 24, 3, 30}};
    Schema b = parseSchema(writeSchema(s), "T.SCH");
    EXPECT_EQ(b.kind, s.kind);
    EXPECT_EQ(b.codePage, "CP850");
    // A delimiter of 0 must survive being written and read as "no delimiter".
    EXPECT_EQ(b.delimiter, 0);
    EXPECT_EQ(b.separator, '\t');
    ASSERT_EQ(b.fields.size(), 2u);
    EXPECT_EQ(b.fields[1].name, "Wert");
    EXPECT_EQ(b.fields[1].decimals, 3);
    EXPECT_EQ(b.fields[1].offset, 30);
}

// ---------------------------------------------------------------------------------------------
// Line parser

namespace {

// Eight fields covering every text type, with offsets that also serve fixed lines: S 0–7, I 8–13,
// F 14–23, D 24–33, B 34, T 35–46, TS 47–69, N from 70. The separator and delimiter are set after
// parsing so each layout can be tried on one schema text.
Schema lineSchema(FileKind kind, char sep = ',', char del = '"')
{
    std::string text = std::string("FILETYPE=") + (kind == FileKind::Fixed ? "FIXED" : "VARYING") +
                       "\nFIELD1=S,CHAR,8,0,0\nFIELD2=I,LONGINT,6,0,8\nFIELD3=F,FLOAT,10,2,14\n"
                       "FIELD4=D,DATE,10,0,24\nFIELD5=B,BOOL,1,0,34\nFIELD6=T,TIME,12,0,35\n"
                       "FIELD7=TS,TIMESTAMP,23,0,47\nFIELD8=N,NUMBER,6,0,70\n";
    Schema s = parseSchema(text, "L.SCH");
    s.separator = sep;
    s.delimiter = del;
    return s;
}

// FieldDefs are built from the schema fields in CP1252, one line is parsed into a Record, and the
// dump gives a single comparable string.
std::string parseToDump(const Schema& s, const std::string& line)
{
    auto cp = CodePage::get("CP1252");
    std::vector<FieldDef> defs;
    for (const auto& f : s.fields)
        defs.push_back(fieldDefFor(f, *cp));
    Record r;
    std::vector<Cell> scratch;
    parseLine(s, defs, line, *cp, r, scratch);
    return dumpRecord(r);
}

} // namespace

TEST(TextLine, VaryingLines)
{
    Schema s = lineSchema(FileKind::Varying);
    struct Case { const char* line; const char* dump; };
    // "+3" reads as 3, "wahr" as true, "7:05" as 07:05:00, "1e3" as 1000, and ".5" seconds as
    // .500. 03/31/2024 is read month first and 20240101 as a compact date. A trailing comma adds
    // one empty cell beyond the eight, which is dropped.
    const Case cases[] = {
        {"\"abc\",12,1.5,2024-03-31,T,13:45:10.250,2024-03-31 13:45:10,-7",
         "abc\t12\t1.5\t2024-03-31\tT\t13:45:10.250\t2024-03-31 13:45:10\t-7"},
        // quotes doubled inside, separators inside the enclosure, blanks around values
        {"\"a \"\"b\"\", c\" , +3 , 2.5 , 31.12.1999 , wahr , 7:05 , 1999-12-31T23:59:59.5 , 0",
         "a \"b\", c\t3\t2.5\t1999-12-31\tT\t07:05:00\t1999-12-31 23:59:59.500\t0"},
        // too few cells: the rest is NULL
        {"\"x\"", "x\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"},
        {"\"x\",5", "x\t5\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"},
        // empty cells and an empty enclosure are NULL
        {",,,,,,,", "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"},
        {"\"\",,,,,,,", "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"},
        // an unenclosed text, trimmed; US and compact dates; other boolean words
        {" frei ,1,1e3,03/31/2024,n,00:00,20240101,32767", "frei\t1\t1000\t2024-03-31\tF\t00:00:00\t2024-01-01 00:00:00\t32767"},
        // extreme values
        {"\"\",-2147483648,-1.7976931348623157e308,0001-01-01,J,23:59:59.999,9999-12-31 23:59:59.999,-32768",
         "\\N\t-2147483648\t-1.7976931348623157e+308\t0001-01-01\tT\t23:59:59.999\t9999-12-31 23:59:59.999\t-32768"},
        // one empty cell too many (a trailing separator) is tolerated
        {"\"x\",1,2,2000-01-01,T,01:00,2000-01-01,3,", "x\t1\t2\t2000-01-01\tT\t01:00:00\t2000-01-01 00:00:00\t3"},
        // a tab in a text value
        {"\"a\tb\\c\"", "a\\tb\\\\c\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseToDump(s, c.line), c.dump) << c.line;
}

TEST(TextLine, BadCellsNameTheFieldAndValue)
{
    Schema s = lineSchema(FileKind::Varying);
    struct Case { const char* line; const char* message; };
    // The limits shown: 2147483648 is 2³¹, one past the LONGINT maximum, and 32768 is one past the
    // NUMBER maximum. Year 0000 is refused while 0001 is read above. 24:00 and minute 60 are not
    // times. A ninth non-empty cell is refused, unlike a ninth empty one.
    const Case cases[] = {
        {"\"x\",abc", "'abc' ist kein gültiger Integerwert für Feld 'I'"},
        {"\"x\",1.5", "'1.5' ist kein gültiger Integerwert für Feld 'I'"},
        {"\"x\",2147483648", "'2147483648' liegt außerhalb des Bereichs von Feld 'I'"},
        {"\"x\",1,zwei", "'zwei' ist kein gültiger Fließkommawert für Feld 'F'"},
        {"\"x\",1,inf", "'inf' ist kein gültiger Fließkommawert"},
        {"\"x\",1,nan", "'nan' ist kein gültiger Fließkommawert"},
        {"\"x\",1,1e999", "'1e999' ist kein gültiger Fließkommawert"},
        {"\"x\",1,2,2024-02-30", "'2024-02-30' ist kein gültiges Datum für Feld 'D'"},
        {"\"x\",1,2,0000-01-01", "ist kein gültiges Datum"},
        {"\"x\",1,2,31.12.199", "ist kein gültiges Datum"},
        {"\"x\",1,2,,vielleicht", "'vielleicht' ist kein gültiger boolescher Wert für Feld 'B'"},
        {"\"x\",1,2,,,24:00", "'24:00' ist keine gültige Zeit für Feld 'T'"},
        {"\"x\",1,2,,,12:60", "ist keine gültige Zeit"},
        {"\"x\",1,2,,,,2024-01-01 25:00", "ist kein gültiger Zeitstempel für Feld 'TS'"},
        {"\"x\",1,2,,,,,32768", "'32768' liegt außerhalb des Bereichs von Feld 'N'"},
        {"\"x\",1,2,,,,,3,4", "mehr Felder als im Schema"},
        {"\"x,1", "nicht geschlossen"},
        {"\"x\"y,1", "Zeichen nach dem Textbegrenzer"},
    };
    for (const auto& c : cases) {
        try {
            parseToDump(s, c.line);
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.line << " -> " << e.what();
        }
    }
}

TEST(TextLine, FixedLines)
{
    Schema s = lineSchema(FileKind::Fixed);
    struct Case { const char* line; const char* dump; };
    // The first line splits at the offsets: "  ab    " keeps its leading blanks but loses its
    // trailing ones. The "T" at position 34 is the boolean field right after the 10-character
    // date, not an ISO separator. "-5" starts at 70.
    const Case cases[] = {
        {"  ab    123   1.25      2024-03-31T13:45:10    2024-03-31 13:45:10    -5",
         "  ab\t123\t1.25\t2024-03-31\tT\t13:45:10\t2024-03-31 13:45:10\t-5"},
        // a short line: the fields beyond it are NULL
        {"abc", "abc\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"},
        {"abcdefgh42", "abcdefgh\t42\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"},
        // quotes and separators are plain characters here
        {"\"a,b\"  ", "\"a,b\"\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseToDump(s, c.line), c.dump) << c.line;
}

TEST(TextLine, WrittenLinesReadBack)
{
    auto cp = CodePage::get("CP1252");
    // The four records test extremes. Text holds quotes, a comma, a semicolon and blanks, and must
    // survive every layout. "12345678" fills S's width of 8 exactly. Long and NUMBER hold their
    // limits, and doubles range from 0.1 to 5e-324.
    const Record records[] = {
        {Value("Ä \"q\", ;"), Value(int64_t(-2147483648LL)), Value(0.1), Value(date(1, 1, 1)), Value(true),
         Value(time(0, 0, 0, 1)), Value(stamp(9999, 12, 31, 23, 59, 59, 999)), Value(int64_t(-32768))},
        {Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}),
         Value(Null{})},
        {Value("  x\t y "), Value(int64_t(2147483647)), Value(-1e300), Value(date(2024, 2, 29)), Value(false),
         Value(time(23, 59, 59, 999)), Value(stamp(1, 1, 1, 0, 0, 0)), Value(int64_t(32767))},
        {Value("12345678"), Value(int64_t(0)), Value(5e-324), Value(Null{}), Value(Null{}), Value(Null{}),
         Value(Null{}), Value(int64_t(0))},
    };
    struct Layout { FileKind kind; char sep; char del; };
    // The layouts pair separators and delimiters that also appear inside the values, including a
    // tab and a blank. Each record must therefore be enclosed or formatted so it parses back
    // unchanged.
    for (auto layout : {Layout{FileKind::Varying, ',', '"'}, Layout{FileKind::Varying, ';', '\''},
                        Layout{FileKind::Varying, '\t', '"'}, Layout{FileKind::Varying, ' ', '"'},
                        Layout{FileKind::Varying, ',', '\t'}, Layout{FileKind::Varying, ';', ' '}}) {
        Schema s = lineSchema(layout.kind, layout.sep, layout.del);
        // F's width is raised from 10 to 24 before the FieldDefs are built from the schema.
        s.fields[2].width = 24;
        std::vector<FieldDef> defs;
        for (const auto& f : s.fields)
            defs.push_back(fieldDefFor(f, *cp));
        for (const auto& rec : records) {
            // Every record, even the all-NULL one, must produce a non-empty line.
            std::string line = formatLine(s, defs, rec, *cp);
            EXPECT_FALSE(line.empty());
            Record back;
            std::vector<Cell> scratch;
            parseLine(s, defs, line, *cp, back, scratch);
            EXPECT_EQ(dumpRecord(back), dumpRecord(rec)) << line;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tables on disk

namespace {

// One field of each type a text table stores. Number carries 2 decimals and Alpha 20 characters.
std::vector<FieldDef> allTypes()
{
    return {
        {.name = "Name", .type = FieldType::Alpha, .size = 20},
        {.name = "Kurz", .type = FieldType::Short},
        {.name = "Lang", .type = FieldType::Long},
        {.name = "Wert", .type = FieldType::Number, .decimals = 2},
        {.name = "Ja", .type = FieldType::Logical},
        {.name = "Tag", .type = FieldType::Date},
        {.name = "Uhr", .type = FieldType::Time},
        {.name = "Zeitpunkt", .type = FieldType::Timestamp},
    };
}

std::vector<Record> sampleRecords()
{
    // Three rows: one with separators, quotes and the Short and Long extremes; one entirely NULL;
    // and one with the opposite extremes, the first possible date, and the last millisecond of
    // year 9999.
    return {
        {Value("Müller, \"Hans\""), Value(int64_t(-32768)), Value(int64_t(2147483647)), Value(12.5), Value(true),
         Value(date(2024, 3, 31)), Value(time(13, 45, 10, 250)), Value(stamp(1999, 12, 31, 23, 59, 59))},
        {Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}),
         Value(Null{})},
        {Value("Größe; 100 %"), Value(int64_t(7)), Value(int64_t(-2147483648LL)), Value(0.1), Value(false),
         Value(date(1, 1, 1)), Value(time(0, 0, 0)), Value(stamp(9999, 12, 31, 0, 0, 0, 1))},
    };
}

} // namespace

TEST_F(TempDir, CreatedTablesKeepEveryValue)
{
    struct Case { const char* name; const char* variant; const char* codePage; };
    // Varying, fixed, the default variant with CP850, and fixed UTF-8. "dos.txt" in lower case
    // checks that its schema file takes the same case.
    for (auto c : {Case{"VAR.TXT", "varying", ""}, Case{"FIX.TXT", "fixed", ""}, Case{"dos.txt", "", "CP850"},
                   Case{"UTF.TXT", "fixed", "UTF-8"}}) {
        SCOPED_TRACE(c.name);
        {
            // The table is created and filled inside this block. It is closed when t goes out of
            // scope, before openTable reads it back.
            auto t = createTable(dir, c.name, allTypes(), CreateOptions{c.codePage, c.variant});
            EXPECT_EQ(t->recordCount(), 0u);
            for (const auto& r : sampleRecords())
                t->insertRecord(r);
            EXPECT_EQ(t->recordCount(), 3u);
        }
        auto t = openTable(dir, c.name);
        ASSERT_EQ(t->fields().size(), 8u);
        // The reopened table's fields must carry the size, type and decimals of allTypes().
        EXPECT_EQ(t->fields()[0].size, 20);
        EXPECT_EQ(t->fields()[1].type, FieldType::Short);
        EXPECT_EQ(t->fields()[3].decimals, 2);
        std::vector<std::string> expected;
        for (const auto& r : sampleRecords())
            expected.push_back(dumpRecord(r));
        EXPECT_EQ(dumpAll(*t), expected);
        EXPECT_FALSE(t->isReadOnly());
        EXPECT_TRUE(strayFiles().empty());
    }
    // the schema file sits beside the table with a matching case
    EXPECT_TRUE(fs::exists(dir / "dos.sch"));
    EXPECT_NE(readFile(dir / "dos.sch").find("CHARSET = CP850"), std::string::npos);
    EXPECT_NE(readFile(dir / "FIX.SCH").find("FILETYPE = FIXED"), std::string::npos);
}

TEST_F(TempDir, UpdateAndDeleteRewriteTheFile)
{
    auto t = createTable(dir, "T.TXT", allTypes());
    // Records with only two values. The remaining six fields are NULL, as the expected dumps show.
    for (int i = 0; i < 5; ++i)
        t->insertRecord({Value("r" + std::to_string(i)), Value(int64_t(i))});
    Record r;
    t->readRecord(2, r);
    r[0] = Value("neu, länger");
    // updateRecord reports the position it wrote, here 2.
    EXPECT_EQ(t->updateRecord(2, r), 2u);
    t->deleteRecord(0);
    // After deleting index 0 the rows are r1, r2 (changed), r3, r4, so index 3 is r4, the last
    // row.
    t->deleteRecord(3); // the last one
    EXPECT_EQ(t->recordCount(), 3u);
    t->insertRecord({Value("ende")});
    std::vector<std::string> expected = {
        "r1\t1\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N", "neu, länger\t2\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N",
        "r3\t3\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N", "ende\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"};
    EXPECT_EQ(dumpAll(*t), expected);
    auto again = openTable(dir, "T.TXT");
    EXPECT_EQ(dumpAll(*again), expected);
    EXPECT_TRUE(strayFiles().empty());
    // Writes move the change counter above 0.
    EXPECT_GT(t->changeCounter(), 0u);
}

TEST_F(TempDir, KeepsTheFilesLineEndsAndSkipsBlankLines)
{
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> rows;
        // The rows read are the dumps of each record with one text field. afterAppend is the exact
        // file content after inserting "z".
        std::string afterAppend;   // whole file after appending "z"
    };
    std::string sch = std::string(kVaryingHeader) + "FIELD1 = A,CHAR,10,00,00\r\n";
    // The appended line takes the file's line end: \n for LF files and \r\n for CRLF files. A
    // blank line between rows is kept, but trailing blank lines and the end-of-file mark are
    // dropped. A missing final line end is added first. An empty file gets \r\n, and "b " is read
    // trimmed but left as written.
    const Case cases[] = {
        {"lf", "\"a\"\n\"b\"\n", {"a", "b"}, "\"a\"\n\"b\"\n\"z\"\n"},
        {"crlf", "\"a\"\r\n\r\n\"b\"\r\n", {"a", "b"}, "\"a\"\r\n\r\n\"b\"\r\n\"z\"\r\n"},
        {"no final line end", "\"a\"\n\"b\"", {"a", "b"}, "\"a\"\n\"b\"\n\"z\"\n"},
        {"trailing blank lines", "\"a\"\r\n\r\n\r\n", {"a"}, "\"a\"\r\n\"z\"\r\n"},
        {"end-of-file mark", "\"a\"\r\n\x1a", {"a"}, "\"a\"\r\n\"z\"\r\n"},
        {"only blank lines", "\n\n", {}, "\"z\"\n"},
        {"empty", "", {}, "\"z\"\r\n"},
        {"unquoted", "a\nb \n", {"a", "b"}, "a\nb \n\"z\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are rewritten for each case, so no case sees the previous case's appended
        // line.
        writeFile(dir / "L.SCH", sch);
        writeFile(dir / "L.TXT", c.content);
        auto t = openTable(dir, "L.TXT");
        EXPECT_EQ(dumpAll(*t), c.rows);
        t->insertRecord({Value("z")});
        EXPECT_EQ(readFile(dir / "L.TXT"), c.afterAppend);
        auto again = openTable(dir, "L.TXT");
        auto rows = c.rows;
        rows.push_back("z");
        EXPECT_EQ(dumpAll(*again), rows);
    }
}

TEST_F(TempDir, UpdateKeepsOtherLinesByteForByte)
{
    writeFile(dir / "L.SCH", std::string(kVaryingHeader) + "FIELD1 = A,CHAR,10,00,00\r\nFIELD2 = N,LONGINT,11,00,00\r\n");
    // A line with blanks around its values, a blank line, a line whose text is not enclosed in
    // double quotes, and a last line without a line end.
    writeFile(dir / "L.TXT", "a , 1\n\n 'b',2\n\"c\",3");
    auto t = openTable(dir, "L.TXT");
    t->updateRecord(1, {Value("B"), Value(int64_t(20))});
    // Only record 1's line is replaced. It is written with the schema's double quote, and every
    // other byte, including the blank line and the missing final line end, stays.
    EXPECT_EQ(readFile(dir / "L.TXT"), "a , 1\n\n\"B\",20\n\"c\",3");
    t->deleteRecord(2);
    // Deleting the last record removes its line and leaves the previous line's \n.
    EXPECT_EQ(readFile(dir / "L.TXT"), "a , 1\n\n\"B\",20\n");
    t->deleteRecord(0);
    // Deleting record 0 also removes the blank line that followed it.
    EXPECT_EQ(readFile(dir / "L.TXT"), "\"B\",20\n");
}

TEST_F(TempDir, ValuesTheFieldCannotHoldAreRefusedAndNothingChanges)
{
    std::vector<FieldDef> defs = {
        {.name = "S", .type = FieldType::Alpha, .size = 5},  {.name = "K", .type = FieldType::Short},
        {.name = "L", .type = FieldType::Long},              {.name = "F", .type = FieldType::Number},
        {.name = "D", .type = FieldType::Date},              {.name = "B", .type = FieldType::Logical},
    };
    struct Case { size_t field; Value value; const char* message; };
    // Worked limits: "sechs!" is 6 characters for size 5. Six € are six bytes in CP1252, one more
    // than fits. Ω has no CP1252 byte. 40000 exceeds Short. 9007199254740993 is 2⁵³ + 1, which no
    // double holds exactly. A Decimal with 20 places cannot be stored exactly either.
    const Case cases[] = {
        {0, Value("sechs!"), "Text 'sechs!' ist zu lang für Feld 'S'"},
        {0, Value("a\nb"), "Zeilenumbruch in Feld 'S'"},
        {0, Value("a\rb"), "Zeilenumbruch in Feld 'S'"},
        {0, Value("€€€€€€"), "zu lang"},
        {0, Value("Ω"), "in der Codeseite CP1252 nicht darstellbar"},
        {1, Value(int64_t(40000)), "'40000' liegt außerhalb des Bereichs von Feld 'K'"},
        {2, Value(int64_t(1) << 40), "liegt außerhalb des Bereichs von Feld 'L'"},
        {2, Value(2.5), "'2.5' ist kein gültiger Integerwert für Feld 'L'"},
        {3, Value(int64_t(9007199254740993LL)), "kann in Feld 'F' nicht genau gespeichert werden"},
        {3, Value(*Decimal::parse("0.10000000000000000001")), "nicht genau gespeichert"},
        {3, Value(std::numeric_limits<double>::infinity()), "außerhalb des Bereichs von Feld 'F'"},
        {4, Value(Date{0}), "außerhalb des Bereichs von Feld 'D'"},
        {4, Value("morgen"), "'morgen' ist kein gültiges Datum für Feld 'D'"},
        {5, Value(int64_t(2)), "ist kein gültiger boolescher Wert für Feld 'B'"},
        {0, Value(Bytes{1, 2}), "Feld 'S' kann nicht geändert werden"},
    };
    for (const char* variant : {"varying", "fixed"}) {
        std::string name = std::string(variant) + ".TXT";
        // Both variants are created with the default code page, and each gets one record whose
        // file bytes are kept as the baseline.
        auto t = createTable(dir, name, defs, CreateOptions{"", variant});
        t->insertRecord({Value("alt"), Value(int64_t(1))});
        std::string before = readFile(dir / name);
        for (const auto& c : cases) {
            // A full-width record that is NULL except for the field under test, so only that value
            // can cause the refusal.
            Record r(defs.size());
            r[c.field] = c.value;
            // Each value is tried first as an insert, then as an update of record 0. Both must
            // throw.
            for (int op = 0; op < 2; ++op) {
                try {
                    if (op == 0)
                        t->insertRecord(r);
                    else
                        t->updateRecord(0, r);
                    ADD_FAILURE() << variant << ": accepted " << dumpValue(c.value);
                } catch (const Error& e) {
                    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
                }
            }
        }
        // After every refusal the file is byte-for-byte as before and still has one record.
        EXPECT_EQ(readFile(dir / name), before);
        EXPECT_EQ(t->recordCount(), 1u);
    }
    // Exact values that only look awkward are kept.
    auto t = openTable(dir, "varying.TXT");
    // Values of another type that convert exactly are accepted. The double 2.0 goes into Short,
    // the Decimal −17 into Long, and the Decimal 0.1 into Number. A midnight Timestamp goes into
    // Date and the integer 1 into Logical, which dumps as T.
    t->insertRecord({Value(Null{}), Value(2.0), Value(*Decimal::parse("-17")), Value(*Decimal::parse("0.1")),
                     Value(stamp(2020, 5, 6, 0, 0, 0)), Value(int64_t(1))});
    Record r;
    t->readRecord(1, r);
    EXPECT_EQ(dumpRecord(r), "\\N\t2\t-17\t0.1\t2020-05-06\tT");
}

TEST_F(TempDir, FixedWidthLimitsEveryField)
{
    std::vector<FieldDef> defs = {{.name = "W", .type = FieldType::Number}};
    auto t = createTable(dir, "F.TXT", defs, CreateOptions{"", "fixed"});
    // "-1.2345678901234567e-300" is 24 characters: sign, one digit, point, 16 digits and "e-300".
    // A fixed Number field created with the default width must take it.
    t->insertRecord({Value(-1.2345678901234567e-300)}); // 24 characters, the widest double
    Record r;
    t->readRecord(0, r);
    EXPECT_EQ(r[0], Value(-1.2345678901234567e-300));
    // A hand-written schema with a narrow field refuses what does not fit.
    writeFile(dir / "N.SCH", "FILETYPE=FIXED\nFIELD1=W,FLOAT,4,0,0\nFIELD2=D,DATE,8,0,4\n");
    writeFile(dir / "N.TXT", "");
    auto n = openTable(dir, "N.TXT");
    n->insertRecord({Value(1.5)});
    EXPECT_THROW(n->insertRecord({Value(12.25)}), Error);
    EXPECT_THROW(n->insertRecord({Value(Null{}), Value(date(2020, 1, 1))}), Error);
    EXPECT_EQ(n->recordCount(), 1u);
    // Only the accepted record is written, padded to 12 characters and ended with \r\n, since the
    // new file had no line end to follow.
    EXPECT_EQ(readFile(dir / "N.TXT"), "1.5         \r\n");
}

TEST_F(TempDir, OpeningNeedsTheSchemaFile)
{
    writeFile(dir / "OHNE.TXT", "\"a\"\n");
    try {
        openTable(dir, "OHNE.TXT");
        ADD_FAILURE();
    } catch (const Error& e) {
        // With no schema file the error names both the text file and the expected schema file.
        EXPECT_STREQ(e.what(), "Zur Textdatei OHNE.TXT gibt es keine Schemadatei OHNE.SCH");
    }
    // the schema file is found without regard to case, and so is the table
    writeFile(dir / "ohne.Sch", "FIELD1=A,CHAR,3\n");
    // The lower-case schema "ohne.Sch" and the mixed-case table name are both found, and the one
    // line is counted.
    auto t = openTable(dir, "Ohne.txt");
    EXPECT_EQ(t->recordCount(), 1u);
    EXPECT_EQ(t->formatName(), "Textdatei (getrennt)");
    // a broken schema file names itself
    writeFile(dir / "ohne.Sch", "FIELD1=A,CHAR\n");
    try {
        openTable(dir, "OHNE.TXT");
        ADD_FAILURE();
    } catch (const Error& e) {
        // A broken schema names the file as found on disk, then the line number and detail.
        EXPECT_EQ(std::string(e.what()), "Schemadatei ohne.Sch ist ungültig: Zeile 1: Textfeld ohne Breite");
    }
    writeFile(dir / "ohne.Sch", "CHARSET = KLINGONISCH\nFIELD1=A,CHAR,3\n");
    // An unknown CHARSET makes opening fail.
    EXPECT_THROW(openTable(dir, "OHNE.TXT"), Error);
}

TEST_F(TempDir, DamagedLinesFailAloneAndOpeningReadsNoRecords)
{
    writeFile(dir / "D.SCH", "FIELD1=A,CHAR,5\nFIELD2=N,LONGINT,11\n");
    // The middle line holds a word where LONGINT expects a number.
    writeFile(dir / "D.TXT", "\"a\",1\n\"b\",zwei\n\"c\",3\n");
    auto t = openTable(dir, "D.TXT");
    // Opening did not read the file: it may vanish now, and the damage shows only on access.
    Record r;
    t->readRecord(0, r);
    EXPECT_EQ(dumpRecord(r), "a\t1");
    try {
        t->readRecord(1, r);
        ADD_FAILURE();
    } catch (const Error& e) {
        // Record index 1 is reported as "Datensatz 2", counting from 1. Records 0 and 2 stay
        // readable.
        EXPECT_STREQ(e.what(), "Tabelle D.TXT ist beschädigt: Datensatz 2: 'zwei' ist kein gültiger Integerwert für Feld 'N'");
    }
    t->readRecord(2, r);
    EXPECT_EQ(dumpRecord(r), "c\t3");
    // Index 3 is past the three records, readBlob fails as well, and findKey fails because the
    // table has no index.
    EXPECT_THROW(t->readRecord(3, r), Error);
    EXPECT_THROW(t->readBlob(0, 0), Error);
    EXPECT_THROW(t->findKey(Value("a")), Error); // no index on a text table
}

TEST_F(TempDir, OpeningIsLazy)
{
    writeFile(dir / "G.SCH", "FIELD1=A,LONGINT\n");
    std::string big;
    // 200000 lines are written, then the file is replaced by two lines before any access.
    for (int i = 0; i < 200000; ++i)
        big += std::to_string(i) + "\n";
    writeFile(dir / "G.TXT", big);
    auto t = openTable(dir, "G.TXT");
    // Shrinking the file under the open table is noticed on first access, not before.
    writeFile(dir / "G.TXT", "1\n2\n");
    // The count of 2, not 200000, shows the lines are first counted at this access.
    EXPECT_EQ(t->recordCount(), 2u);
}

TEST_F(TempDir, ASchemaChangedByAnotherProgramIsNoticed)
{
    writeFile(dir / "S.SCH", "FIELD1=A,LONGINT\n");
    writeFile(dir / "S.TXT", "1\n2\n");
    auto t = openTable(dir, "S.TXT");
    EXPECT_EQ(t->recordCount(), 2u);
    // Another program gives the table a second field: the open table does not read the lines
    // with its old fields, nor write them; opened anew it reads them.
    writeFile(dir / "S.SCH", "FIELD1=A,LONGINT\nFIELD2=B,CHAR,5\n");
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { t->recordCount(); }, [&] { t->insertRecord({Value(int64_t(3))}); }}) {
        try {
            attempt();
            ADD_FAILURE() << "a changed schema went unnoticed";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Tabelle S.TXT wurde von einem anderen Programm umgebaut; bitte neu öffnen");
        }
    }
    // The refused insert left the file unchanged.
    EXPECT_EQ(readFile(dir / "S.TXT"), "1\n2\n");
    // A fresh open reads the schema with its second field.
    EXPECT_EQ(openTable(dir, "S.TXT")->fields().size(), 2u);
}

TEST_F(TempDir, WritesOfAnotherTableObjectAreNeverUndone)
{
    // The table is created and its object dropped at once. a and b are two separate objects on the
    // same files.
    createTable(dir, "Z.TXT", {{.name = "A", .type = FieldType::Alpha, .size = 10}});
    auto a = openTable(dir, "Z.TXT");
    auto b = openTable(dir, "Z.TXT");
    a->insertRecord({Value("eins")});
    a->insertRecord({Value("zwei")});
    // b counts the two rows a inserted.
    EXPECT_EQ(b->recordCount(), 2u);
    // Each of b's writes takes the table's lock, sees what a wrote meanwhile and writes into
    // that: nothing of a's is undone, and b's change counter moves.
    struct Write {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> after;
    };
    // Each write's expected rows, traced with a's two writes before it. For the update, a's insert
    // then delete leave EINS, zwei, and b's update gives EINS, ZWEI. For the insert, b appends
    // drei. For the delete, a inserts mehr and deletes drei, leaving EINS, ZWEI, mehr, and b
    // deletes mehr.
    const Write writes[] = {
        {"update", [&] { b->updateRecord(1, {Value("ZWEI")}); }, {"EINS", "ZWEI"}},
        {"insert", [&] { b->insertRecord({Value("drei")}); }, {"EINS", "ZWEI", "drei"}},
        {"delete", [&] { b->deleteRecord(2); }, {"EINS", "ZWEI"}},
    };
    // a changes row 0 before the loop, so every expected list starts with EINS rather than eins.
    a->updateRecord(0, {Value("EINS")});
    for (const auto& w : writes) {
        const uint64_t seen = b->changeCounter();
        // a inserts at the end and deletes index 2. This changes the file between b's writes even
        // when the rows look the same afterwards.
        a->insertRecord({Value("mehr")});
        a->deleteRecord(2);
        w.run();
        // b's counter must rise over what it was before a's writes and its own.
        EXPECT_GT(b->changeCounter(), seen) << w.what;
        // a and b must read the same rows.
        EXPECT_EQ(dumpAll(*a), w.after) << w.what;
        EXPECT_EQ(dumpAll(*b), w.after) << w.what;
    }
}

TEST_F(TempDir, CodePagesOfTheSchema)
{
    struct Case { const char* charset; std::string bytes; const char* text; };
    // Bytes in the file with the text they must read as. ASCII resolves to CP437, ANSI to CP1252,
    // 850 to CP850, and UTF-8 to UTF-8.
    const Case cases[] = {
        {"ASCII", "\x81\xe1", "üß"},
        {"ANSI", "\xfc\xdf\x80", "üß€"},
        {"850", "\x9a", "Ü"},
        {"UTF-8", "\xc3\xbc", "ü"},
    };
    for (const auto& c : cases) {
        writeFile(dir / "C.SCH", std::string("CHARSET = ") + c.charset + "\nFIELD1=A,CHAR,10\n");
        writeFile(dir / "C.TXT", "\"" + c.bytes + "\"\n");
        auto t = openTable(dir, "C.TXT");
        Record r;
        t->readRecord(0, r);
        EXPECT_EQ(r[0], Value(c.text)) << c.charset;
        // Writing the unchanged record back must give the very same bytes, so encoding reverses
        // decoding in each code page.
        t->updateRecord(0, r);
        EXPECT_EQ(readFile(dir / "C.TXT"), "\"" + c.bytes + "\"\n") << c.charset;
    }
    // a code page given when opening wins over the schema's
    writeFile(dir / "C.SCH", "CHARSET = ANSI\nFIELD1=A,CHAR,10\n");
    writeFile(dir / "C.TXT", "\x81\n");
    OpenOptions o;
    // The schema says ANSI, but the override CP437 makes the byte \x81 read as ü, as in the ASCII
    // case above.
    o.codePageOverride = "CP437";
    auto t = openTable(dir, "C.TXT", o);
    Record r;
    t->readRecord(0, r);
    EXPECT_EQ(r[0], Value("ü"));
}

TEST_F(TempDir, ReadOnlyTablesRefuseWrites)
{
    auto t = createTable(dir, "R.TXT", allTypes());
    t->insertRecord({Value("a")});
    // The writable table is closed before the same file is opened read-only.
    t.reset();
    OpenOptions o;
    o.readOnly = true;
    auto r = openTable(dir, "R.TXT", o);
    // The read-only table refuses each write and keeps its one record.
    EXPECT_TRUE(r->isReadOnly());
    EXPECT_THROW(r->insertRecord({Value("b")}), Error);
    EXPECT_THROW(r->updateRecord(0, {Value("b")}), Error);
    EXPECT_THROW(r->deleteRecord(0), Error);
    EXPECT_EQ(r->recordCount(), 1u);
}

TEST_F(TempDir, CreateRefusesWhatATextTableCannotHold)
{
    struct Case { std::vector<FieldDef> fields; const char* variant; const char* message; };
    // Graphic and bytes fields are refused. Field names are refused if they hold a comma, start
    // with a blank, or use a character outside the default code page. An unknown variant and an
    // empty field list are refused too.
    const Case cases[] = {
        {{{.name = "Bild", .type = FieldType::Graphic}}, "", "Feld 'Bild' vom Typ graphic kann in einer Textdatei nicht gespeichert werden"},
        {{{.name = "Roh", .type = FieldType::Bytes, .size = 4}}, "", "vom Typ bytes"},
        {{{.name = "a,b", .type = FieldType::Alpha, .size = 4}}, "", "Feldname 'a,b' ist in einer Textdatei nicht möglich"},
        {{{.name = " a", .type = FieldType::Alpha, .size = 4}}, "", "Feldname ' a'"},
        {{{.name = "Ω", .type = FieldType::Alpha, .size = 4}}, "", "Feldname 'Ω'"},
        {{{.name = "A", .type = FieldType::Alpha, .size = 4}}, "csv", "Unbekannte Art 'csv'"},
        {{}, "", "keine Felder"},
    };
    for (const auto& c : cases) {
        try {
            createTable(dir, "X.TXT", c.fields, CreateOptions{"", c.variant});
            ADD_FAILURE() << c.message;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // A refused create leaves neither the text file nor the schema file behind.
        EXPECT_FALSE(fs::exists(dir / "X.TXT"));
        EXPECT_FALSE(fs::exists(dir / "X.SCH"));
    }
    // a schema file left behind is not overwritten
    writeFile(dir / "Y.SCH", "FIELD1=A,CHAR,3\n");
    // A schema file that already exists makes the create fail, and its text stays as it was.
    EXPECT_THROW(createTable(dir, "Y.TXT", allTypes()), Error);
    EXPECT_EQ(readFile(dir / "Y.SCH"), "FIELD1=A,CHAR,3\n");
    // types without their own text type get the nearest one that holds their values
    std::vector<FieldDef> defs = {{.name = "Auto", .type = FieldType::AutoInc},
                                  {.name = "Geld", .type = FieldType::Currency, .decimals = 2},
                                  {.name = "Genau", .type = FieldType::BCD, .size = 10, .decimals = 3},
                                  {.name = "Gross", .type = FieldType::LargeInt},
                                  {.name = "Notiz", .type = FieldType::Memo}};
    // AutoInc becomes Long, and Currency, BCD and LargeInt become Number. A memo becomes Alpha.
    auto t = createTable(dir, "Z.TXT", defs);
    EXPECT_EQ(t->fields()[0].type, FieldType::Long);
    EXPECT_EQ(t->fields()[1].type, FieldType::Number);
    EXPECT_EQ(t->fields()[2].type, FieldType::Number);
    EXPECT_EQ(t->fields()[3].type, FieldType::Number);
    EXPECT_EQ(t->fields()[4].type, FieldType::Alpha);
    EXPECT_EQ(t->fields()[4].size, 65535); // a memo takes a whole line of a delimited file
    // 2⁵³ is exactly a double, so the LargeInt value held in a Number field dumps back as
    // 9007199254740992. 1234567.125 is exact as well.
    t->insertRecord({Value(int64_t(5)), Value(19.99), Value(*Decimal::parse("1234567.125")),
                     Value(int64_t(1) << 53), Value("Zeile")});
    Record r;
    t->readRecord(0, r);
    EXPECT_EQ(dumpRecord(r), "5\t19.99\t1234567.125\t9007199254740992\tZeile");
}

TEST_F(TempDir, DropRemovesTableAndSchema)
{
    createTable(dir, "W.TXT", allTypes());
    // Dropping removes both the text file and its schema.
    dropTable(dir, "W.TXT");
    EXPECT_FALSE(fs::exists(dir / "W.TXT"));
    EXPECT_FALSE(fs::exists(dir / "W.SCH"));
}

TEST_F(TempDir, RandomEditsMatchAModel)
{
    std::vector<FieldDef> defs = {{.name = "S", .type = FieldType::Alpha, .size = 12},
                                  {.name = "N", .type = FieldType::Long},
                                  {.name = "F", .type = FieldType::Number}};
    // The fixed seed makes each run the same sequence of edits, so a failure can be repeated.
    std::mt19937 rng(4711);
    for (const char* variant : {"varying", "fixed"}) {
        std::string name = std::string("M") + variant + ".TXT";
        auto t = createTable(dir, name, defs, CreateOptions{"", variant});
        // The model holds the dump of each row in table order, changed in step with the table.
        std::vector<std::string> model;
        // Separators, both quote marks, a blank and two characters outside ASCII, each two bytes
        // in UTF-8.
        const std::string alphabet = "ab ,\"'äÖ;x";
        for (int step = 0; step < 300; ++step) {
            Record r(3);
            std::string s;
            // Between 0 and 5 characters per string.
            for (int k = int(rng() % 6); k > 0; --k) {
                size_t i = 0;
                do {
                    i = rng() % alphabet.size();
                } while ((alphabet[i] & 0xC0) == 0x80);
                size_t len = 1;
                // The following continuation bytes are taken with it, so ä and Ö are copied whole.
                while (i + len < alphabet.size() && (alphabet[i + len] & 0xC0) == 0x80)
                    ++len;
                s += alphabet.substr(i, len);
            }
            while (!s.empty() && s.back() == ' ')
                s.pop_back(); // trailing blanks are padding
            if (!s.empty())
                r[0] = Value(s);
            // Three chances in four of a value, otherwise NULL.
            if (rng() % 4)
                r[1] = Value(int64_t(int32_t(rng())));
            // A 32-bit integer divided by 1024 is exact in a double, so the value reads back
            // unchanged.
            if (rng() % 4)
                r[2] = Value(double(int32_t(rng())) / 1024.0);
            // op 0–4 inserts, 5–7 updates and 8–9 deletes. An empty table always inserts.
            unsigned op = rng() % 10;
            if (op < 5 || model.empty()) {
                t->insertRecord(r);
                model.push_back(dumpRecord(r));
            } else if (op < 8) {
                size_t pos = rng() % model.size();
                t->updateRecord(pos, r);
                model[pos] = dumpRecord(r);
            } else {
                size_t pos = rng() % model.size();
                t->deleteRecord(pos);
                model.erase(model.begin() + ptrdiff_t(pos));
            }
        }
        // The open table and a fresh open must both match the model after all 300 edits.
        EXPECT_EQ(dumpAll(*t), model) << variant;
        auto again = openTable(dir, name);
        EXPECT_EQ(dumpAll(*again), model) << variant;
    }
    // Neither variant left a file other than its own text and schema files.
    EXPECT_TRUE(strayFiles().empty());
}
