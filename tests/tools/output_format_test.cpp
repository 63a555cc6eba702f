// The output formats of dump and sql (--format tsv, csv, json): one row per case of quoting,
// NULL, umlauts, numbers, dates, memos with line breaks and binary values, written exactly as
// documented, and read back by Python's csv and json modules into the same values the dump
// format shows.
#include "engine/tables/tables.h"
#include "support/files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kalvio;
using kalvio::testfiles::readFile;
using kalvio::testfiles::writeFile;
using kalvio::testtool::Result;

namespace {

// One record of the table F.DB and the line it must produce in each of the three formats. The tsv,
// csv and json strings carry no line ending, because all() adds one after each line.
struct Case {
    const char* what;
    Record values;     // Text, Zahl, Genau, Tag, Stempel, Ja, Notiz, Bild
    // The tsv line without its line ending. NULL is written as \N, and the memo case shows CR, LF
    // and tab escaped as \r, \n and \t. The control-character case shows \x01 written through
    // unchanged.
    const char* tsv;
    const char* csv;   // without the CRLF
    const char* json;  // without the LF
};

// Builds a Date from its day count. The dates case also feeds it to a Timestamp:
// day(1999,12,31).day * 86400000 + 86399999 is the last millisecond of that day, which every
// format writes as 23:59:59.999.
Date day(int y, int m, int d) { return Date{daysFromCivil(y, m, d)}; }

// The shared NULL that fills every field a case does not test, so each case exercises just the
// values it is about.
const Value N = Value(Null{});

const std::vector<Case>& cases()
{
    // Built once, and used both for the inserts in SetUp and for the expected output. The
    // expectations therefore assume dump writes records in this same order. Ten cases give ten
    // records, the count the schema test looks for.
    static const std::vector<Case> all = {
        {"all NULL", {N, N, N, N, N, N, N, N}, "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N", ",,,,,,,",
         R"({"Text":null,"Zahl":null,"Genau":null,"Tag":null,"Stempel":null,"Ja":null,"Notiz":null,"Bild":null})"},
        {"plain text and umlauts", {Value("Müller Straße"), N, N, N, N, N, N, N}, "Müller Straße\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N",
         "Müller Straße,,,,,,,",
         R"({"Text":"Müller Straße","Zahl":null,"Genau":null,"Tag":null,"Stempel":null,"Ja":null,"Notiz":null,"Bild":null})"},
        {"comma and quote", {Value("a,b \"c\""), N, N, N, N, N, N, N}, "a,b \"c\"\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N",
         R"("a,b ""c""",,,,,,,)",
         R"({"Text":"a,b \"c\"","Zahl":null,"Genau":null,"Tag":null,"Stempel":null,"Ja":null,"Notiz":null,"Bild":null})"},
        {"leading and trailing space", {Value(" x "), N, N, N, N, N, Value("y "), N},
         " x \t\\N\t\\N\t\\N\t\\N\t\\N\ty \t\\N", R"(" x ",,,,,,"y ",)",
         R"({"Text":" x ","Zahl":null,"Genau":null,"Tag":null,"Stempel":null,"Ja":null,"Notiz":"y ","Bild":null})"},
        {"numbers", {N, Value(0.1), Value(*Decimal::parse("-12345678901234.5678")), N, N, Value(true), N, N},
         "\\N\t0.1\t-12345678901234.5678\t\\N\t\\N\tT\t\\N\t\\N", ",0.1,-12345678901234.5678,,,T,,",
         R"({"Text":null,"Zahl":0.1,"Genau":-12345678901234.5678,"Tag":null,"Stempel":null,"Ja":true,"Notiz":null,"Bild":null})"},
        {"large and negative floating values", {N, Value(-1.5e300), Value(*Decimal::parse("0.0001")), N, N, Value(false), N, N},
         "\\N\t-1.5e+300\t0.0001\t\\N\t\\N\tF\t\\N\t\\N", ",-1.5e+300,0.0001,,,F,,",
         R"({"Text":null,"Zahl":-1.5e+300,"Genau":0.0001,"Tag":null,"Stempel":null,"Ja":false,"Notiz":null,"Bild":null})"},
        {"dates", {N, N, N, Value(day(2024, 2, 29)), Value(Timestamp{int64_t(day(1999, 12, 31).day) * 86400000 + 86399999}), N, N, N},
         "\\N\t\\N\t\\N\t2024-02-29\t1999-12-31 23:59:59.999\t\\N\t\\N\t\\N", ",,,2024-02-29,1999-12-31 23:59:59.999,,,",
         R"({"Text":null,"Zahl":null,"Genau":null,"Tag":"2024-02-29","Stempel":"1999-12-31 23:59:59.999","Ja":null,"Notiz":null,"Bild":null})"},
        {"memo with line breaks and a tab", {N, N, N, N, N, N, Value("eins\r\nzwei\n\tdrei"), N},
         "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\teins\\r\\nzwei\\n\\tdrei\t\\N", ",,,,,,\"eins\r\nzwei\n\tdrei\",",
         R"({"Text":null,"Zahl":null,"Genau":null,"Tag":null,"Stempel":null,"Ja":null,"Notiz":"eins\r\nzwei\n\tdrei","Bild":null})"},
        {"binary", {N, N, N, N, N, N, N, Value(Bytes{0x00, 0xff, 0x10, 0x2c})},
         "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t00ff102c", ",,,,,,,00ff102c",
         R"({"Text":null,"Zahl":null,"Genau":null,"Tag":null,"Stempel":null,"Ja":null,"Notiz":null,"Bild":"00ff102c"})"},
        {"control character", {Value(std::string("a\x01" "b")), N, N, N, N, N, N, N},
         "a\x01" "b\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N", "a\x01" "b,,,,,,,",
         R"({"Text":"a\u0001b","Zahl":null,"Genau":null,"Tag":null,"Stempel":null,"Ja":null,"Notiz":null,"Bild":null})"},
    };
    return all;
}

// Each test gets F.DB in dir, with one field per entry of Case::values, and every case inserted as
// one record.
class OutputFormat : public testtool::ToolTest {
protected:
    void SetUp() override
    {
        // The base setup runs before the table is created in dir.
        ToolTest::SetUp();
        // Field order must match Case::values and the header lines the tests expect. Genau, a BCD
        // of size 32 with 4 decimals, takes -12345678901234.5678: 14 integer digits and 4
        // decimals.
        auto t = createTable(dir, "F.DB",
                             {{.name = "Text", .type = FieldType::Alpha, .size = 40},
                              {.name = "Zahl", .type = FieldType::Number},
                              {.name = "Genau", .type = FieldType::BCD, .size = 32, .decimals = 4},
                              {.name = "Tag", .type = FieldType::Date},
                              {.name = "Stempel", .type = FieldType::Timestamp},
                              {.name = "Ja", .type = FieldType::Logical},
                              {.name = "Notiz", .type = FieldType::Memo},
                              {.name = "Bild", .type = FieldType::Blob}});
        // Every case becomes one record, in the order cases() lists them.
        for (const Case& c : cases())
            t->insertRecord(c.values);
    }

    // The lines of every case in one format, after a header line where the format has one.
    static std::string all(const char* Case::*line, const std::string& header, const std::string& end)
    {
        // The header goes first. For json it is empty, since json has no header line.
        std::string out = header;
        for (const Case& c : cases())
            out += c.*line + end;
        return out;
    }
};

TEST_F(OutputFormat, EveryCaseInEveryFormat)
{
    struct Form {
        std::vector<std::string> options;
        std::string expected;
    };
    // Both the form without options and --format tsv expect the same text, so tsv is what comes
    // out when no format is given. csv ends each line with CRLF, and json writes one object per
    // line with no header.
    const Form forms[] = {
        {{}, all(&Case::tsv, "Text\tZahl\tGenau\tTag\tStempel\tJa\tNotiz\tBild\n", "\n")},
        {{"--format", "tsv"}, all(&Case::tsv, "Text\tZahl\tGenau\tTag\tStempel\tJa\tNotiz\tBild\n", "\n")},
        {{"--format", "csv"}, all(&Case::csv, "Text,Zahl,Genau,Tag,Stempel,Ja,Notiz,Bild\r\n", "\r\n")},
        {{"--format=json"}, all(&Case::json, "", "\n")},
    };
    for (const Form& f : forms) {
        // Each form runs twice: dump on the file, and sql running SELECT * over the folder ".".
        std::vector<std::string> dump = {"dump", "F.DB"}, sql = {"sql", ".", "SELECT * FROM \"F.DB\""};
        // args is taken by value, so the options are appended to a copy and dump and sql stay
        // unchanged for the next form.
        for (auto args : {dump, sql}) {
            args.insert(args.end(), f.options.begin(), f.options.end());
            // Labels a failure with the command and the last option, as "sql csv" or "dump
            // --format=json".
            SCOPED_TRACE(args[0] + (f.options.empty() ? "" : " " + f.options.back()));
            Result r = run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // dump output must match in full, every record included.
            if (args[0] == "dump") {
                EXPECT_EQ(r.out, f.expected);
                continue;
            }
            // SQL has no decimal type of its own: the exact decimals come out as floating values.
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), f.expected.substr(0, f.expected.find('\n')));
        }
    }
}

TEST_F(OutputFormat, NullTextInCsv)
{
    // --null sets the text written for NULL in csv.
    Result r = run({"dump", "F.DB", "--format", "csv", "--null", "NULL"});
    ASSERT_EQ(r.status, 0) << r.err;
    // `second` is where the line after the header starts. That line is the all-NULL case, so every
    // cell must read NULL.
    size_t second = r.out.find("\r\n") + 2;
    EXPECT_EQ(r.out.substr(second, r.out.find("\r\n", second) - second), "NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL");
    // An empty text stays apart from NULL (a Paradox field holds no empty text; SQL has one).
    struct Case { std::vector<std::string> options; std::string out; };
    // In csv an empty text is written as a quoted "" and NULL as an empty cell, unless --null
    // names a text for it. An empty --null gives the same output as the default. tsv writes an
    // empty cell against \N, and json writes "" against null.
    const Case cases[] = {
        {{"--format", "csv"}, "a,b,c\r\n\"\",,x\r\n"},
        {{"--format", "csv", "--null", "NULL"}, "a,b,c\r\n\"\",NULL,x\r\n"},
        {{"--format", "csv", "--null", ""}, "a,b,c\r\n\"\",,x\r\n"},
        {{"--format", "tsv"}, "a\tb\tc\n\t\\N\tx\n"},
        {{"--format", "json"}, "{\"a\":\"\",\"b\":null,\"c\":\"x\"}\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"sql", ".", "SELECT '' AS a, NULL AS b, 'x' AS c"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // A failure is labelled with the last option of its case.
        EXPECT_EQ(r.out, c.out) << c.options.back();
    }
}

// Python's csv and json modules read the output back into the cells the dump format shows.
TEST_F(OutputFormat, PythonReadsTheSameValues)
{
    Result tsv = run({"dump", "F.DB"}), csv = run({"dump", "F.DB", "--format", "csv"}),
           json = run({"dump", "F.DB", "--format", "json"});
    ASSERT_EQ(csv.status, 0);
    ASSERT_EQ(json.status, 0);
    // The three outputs go into dir, where the script is run, under the names read.py opens.
    writeFile(dir / "out.tsv", tsv.out);
    writeFile(dir / "out.csv", csv.out);
    writeFile(dir / "out.jsonl", json.out);
    // Each format's cells as dump text: NULL \N, escapes as the dump format has them.
    writeFile(dir / "read.py", R"(import csv, json, sys
def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')
def cell(v):
    if v is None: return '\\N'
    if v is True: return 'T'
    if v is False: return 'F'
    return esc(v) if isinstance(v, str) else str(v)
names = None
out_csv = []
with open('out.csv', newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
    names = rows[0]
    for row in rows[1:]:
        out_csv.append('\t'.join(esc(c) if c != '' else '\\N' for c in row))
out_json = []
with open('out.jsonl', encoding='utf-8') as f:
    for line in f:
        obj = json.loads(line, parse_float=lambda s: s, parse_int=lambda s: s)
        assert list(obj.keys()) == names, obj.keys()
        out_json.append('\t'.join(cell(obj[n]) for n in names))
with open('out.tsv', encoding='utf-8') as f:
    tsv = f.read().split('\n')[1:-1]
tsv_nulls = ['\t'.join(c if c != '' else '\\N' for c in l.split('\t')) for l in tsv]
print('csv', 'same' if out_csv == tsv_nulls else (out_csv, tsv_nulls))
print('json', 'same' if out_json == tsv else out_json)
)");
    // The script turns the csv and json cells into dump text and compares them with the tsv lines.
    // In csv an empty cell counts as NULL. For json, parse_float and parse_int keep numbers as
    // their written text, so 0.1 and -1.5e+300 compare exactly, and True and False become T and F.
    // The tsv text loses its header and the empty piece after the last line break.
    std::string cmd = "cd " + testtool::quote(dir.string()) + " && python3 read.py > py.out 2>&1";
    // A failing script, for instance the assert on the json keys, makes python3 exit non-zero, and
    // its captured output is shown.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(dir / "py.out");
    // CSV cannot tell an empty text from NULL once read (both are empty cells to the reader):
    // the comparison counts those as NULL.
    EXPECT_EQ(readFile(dir / "py.out"), "csv same\njson same\n");
}

TEST_F(OutputFormat, SchemaAndTablesInEveryFormat)
{
    struct Form { const char* format; const char* schema; };
    // The schema lists field, type, size, decimals and key. json gives size and decimals as
    // numbers and the key as a boolean, where tsv and csv write F.
    const Form forms[] = {
        {"tsv", "Feld\tTyp\tGröße\tDezimalen\tSchlüssel\nText\talpha\t40\t0\tF\n"},
        {"csv", "Feld,Typ,Größe,Dezimalen,Schlüssel\r\nText,alpha,40,0,F\r\n"},
        {"json", R"({"Feld":"Text","Typ":"alpha","Größe":40,"Dezimalen":0,"Schlüssel":false})" "\n"},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.format);
        Result r = run({"schema", "F.DB", "--format", f.format});
        ASSERT_EQ(r.status, 0) << r.err;
        // Only the start is compared: the header, where there is one, and the row of the first
        // field.
        EXPECT_EQ(r.out.substr(0, std::string(f.schema).size()), f.schema);
        // the record count is a line for people, in tsv only
        EXPECT_EQ(r.out.find("# Datensätze: 10\n") != std::string::npos, std::string(f.format) == "tsv") << r.out;
    }
}

} // namespace
