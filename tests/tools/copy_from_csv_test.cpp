// `kalvio-tool copy FILE.csv TABLE`: a CSV file with a header line becomes a dBASE, Paradox or
// text table with the types its values show (or a schema file gives), read back by pxlib and
// python3-dbfread; a file Python's csv module wrote arrives unchanged; and a file that cannot be
// read whole fails with a German message naming the line, leaving nothing behind.
#include "support/files.h"
#include "support/tool_runner.h"
#include "engine/value.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace kalvio;
using kalvio::testfiles::readFile;
using kalvio::testfiles::writeFile;
using kalvio::testtool::quote;
using kalvio::testtool::Result;

namespace {

// This Python script reads a dBASE table through python3-dbfread. As the expected strings below
// show, its output starts with a line of record and field counts, then one tab-separated line per
// record.
const std::string kDbfreadDump = std::string(KALVIO_SOURCE_DIR) + "/tests/tools/writes/dbfread_dump.py";

// Each test copies a CSV file with kalvio-tool, then compares the copy against the tool's own
// schema and dump and against the independent readers reached through shell().
class CsvCopy : public testtool::ToolTest {
protected:
    // Runs `cmd` in the test folder and returns its standard output, while errors go to the test's
    // own output. The command is joined in as given, so callers quote its parts. A non-zero exit
    // fails the test, but the output is still returned.
    std::string shell(const std::string& cmd)
    {
        std::string out = (dir / ".shell").string();
        int rc = std::system(("cd " + quote(dir.string()) + " && " + cmd + " >" + quote(out)).c_str());
        EXPECT_EQ(rc, 0) << cmd;
        std::string text = readFile(out);
        fs::remove(out);
        return text;
    }
    std::string dbfread(const std::string& table) { return shell("/usr/bin/python3 " + quote(kDbfreadDump) + " " + table); }
    std::string pxlib(const std::string& table) { return shell(quote(KALVIO_PXDUMP_PATH) + " " + table); }

    // Standard output of a kalvio-tool run that must succeed; on failure the tool's error text is
    // shown.
    std::string tool(const std::vector<std::string>& args)
    {
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // `kalvio-tool schema` without its header line and its closing line of the record count.
    std::string fieldsOf(const std::string& table)
    {
        std::string out = tool({"schema", table});
        // The record-count line is the last one starting with "# ". If there is none, everything
        // after the header line is kept. If there is no newline at all, npos + 1 wraps to 0 and
        // the whole text is kept.
        size_t first = out.find('\n') + 1, last = out.rfind("# ");
        return out.substr(first, last == std::string::npos ? std::string::npos : last - first);
    }

    // Names in the test folder. The runner's .in, .out and .err files are already removed when
    // this is called, so only what the tool left behind shows.
    std::set<std::string> files()
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }
};

// pxlib prints a date as its day number, so expected pxlib lines are built from the same count.
std::string day(int y, int m, int d) { return std::to_string(daysFromCivil(y, m, d)); }

// Every type the values can show, empty cells, quotes and separators in text.
const char* const kMixed =
    "Nr,Name,Preis,Datum,Aktiv,PLZ,Leer\r\n"
    "1,\"M\xC3\xBCller, Hans\",9.90,2024-03-31,ja,01067,\r\n"
    "-20,\"sagt \"\"hallo\"\"\",12.5,31.12.1999,nein,80331,\r\n"
    "300,,0.125,,J,,\r\n";

TEST_F(CsvCopy, InfersTheTypesForEachFormat)
{
    writeFile(dir / "mixed.csv", kMixed);
    struct Target {
        std::string table, schema, dump;
    };
    // Expected dump for all three formats. Empty cells become \N, ja/J/nein become T/F and 9.90
    // becomes 9.9. 31.12.1999 is read as a date, and the PLZ 01067 stays text so its leading zero
    // survives.
    const std::string values = "1\tMüller, Hans\t9.9\t2024-03-31\tT\t01067\t\\N\n"
                               "-20\tsagt \"hallo\"\t12.5\t1999-12-31\tF\t80331\t\\N\n"
                               "300\t\\N\t0.125\t\\N\tT\t\\N\t\\N\n";
    const std::string names = "Nr\tName\tPreis\tDatum\tAktiv\tPLZ\tLeer\n";
    // The dBASE widths follow the widest value. Nr "-20" and "300" give 3. "Müller, Hans" gives 12
    // characters. Preis with 3 places is widest as "12.500", giving 6. A column with no values
    // becomes alpha of width 1.
    const Target targets[] = {
        {"mixed.dbf",
         "Nr\tlargeint\t3\t0\tF\nName\talpha\t12\t0\tF\nPreis\tbcd\t6\t3\tF\nDatum\tdate\t0\t0\tF\n"
         "Aktiv\tlogical\t0\t0\tF\nPLZ\talpha\t5\t0\tF\nLeer\talpha\t1\t0\tF\n",
         names + values},
        {"mixed.db",
         "Nr\tshort\t0\t0\tF\nName\talpha\t12\t0\tF\nPreis\tbcd\t32\t3\tF\nDatum\tdate\t0\t0\tF\n"
         "Aktiv\tlogical\t0\t0\tF\nPLZ\talpha\t5\t0\tF\nLeer\talpha\t1\t0\tF\n",
         names + values},
        {"mixed.txt",
         "Nr\tshort\t0\t0\tF\nName\talpha\t12\t0\tF\nPreis\tnumber\t0\t3\tF\nDatum\tdate\t0\t0\tF\n"
         "Aktiv\tlogical\t0\t0\tF\nPLZ\talpha\t5\t0\tF\nLeer\talpha\t1\t0\tF\n",
         names + values},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.table);
        Result r = run({"copy", "mixed.csv", t.table});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(fieldsOf(t.table), t.schema);
        EXPECT_EQ(tool({"dump", t.table}), t.dump);
    }
    // Independent readers. dBASE III keeps no NULL: a blank text reads as "".
    EXPECT_EQ(dbfread("mixed.dbf"), "3\t7\n"
                                    "1\tMüller, Hans\t9.9\t2024-03-31\tT\t01067\t\n"
                                    "-20\tsagt \"hallo\"\t12.5\t1999-12-31\tF\t80331\t\n"
                                    "300\t\t0.125\t\\N\tT\t\t\n");
    // pxlib shows dates as day numbers and does not read BCD ("?").
    EXPECT_EQ(pxlib("mixed.db"), "3\t7\n"
                                 "1\tMüller, Hans\t?\t" + day(2024, 3, 31) + "\t1\t01067\t\\N\n"
                                 "-20\tsagt \"hallo\"\t?\t" + day(1999, 12, 31) + "\t0\t80331\t\\N\n"
                                 "300\t\\N\t?\t\\N\t1\t\\N\t\\N\n");
    // The text table is written in CP1252 (ü as byte 0xFC) with CRLF line ends. The PLZ values are
    // quoted to stay text, and a null is an empty cell.
    EXPECT_EQ(readFile(dir / "mixed.txt"), "1,\"M\xFCller, Hans\",9.9,2024-03-31,T,\"01067\",\r\n"
                                           "-20,\"sagt \"\"hallo\"\"\",12.5,1999-12-31,F,\"80331\",\r\n"
                                           "300,,0.125,,T,,\r\n");
}

TEST_F(CsvCopy, TakesWhatPythonsCsvModuleWrites)
{
    // Python writes the file (RFC 4180 quoting, CRLF) and afterwards checks every value that
    // python3-dbfread reads from the copy against what it wrote.
    writeFile(dir / "rows.py", R"PY(
import csv, datetime, decimal, sys
rows = []
for i in range(2000):
    text = ["", "plain", "a,b", 'say "hi"', "two\nlines", "crlf\r\nline", " lead", "Grüße ÄÖÜ ß", ";", '"'][i % 10]
    price = None if i % 7 == 0 else decimal.Decimal(i * 37 % 100000) / 100
    day = datetime.date(1990, 1, 1) + datetime.timedelta(days=i * 13)
    flag = ["ja", "nein", ""][i % 3]
    memo = ("x" * (i % 400)) + ("\n" if i % 5 == 0 else "")
    rows.append((i - 1000, text, price, day, flag, memo))
if sys.argv[1] == "write":
    with open("py.csv", "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["Nummer", "Text", "Preis", "Tag", "Flag", "Notiz"])
        for n, text, price, day, flag, memo in rows:
            w.writerow([n, text, "" if price is None else str(price), day.isoformat(), flag, memo])
else:
    import dbfread, dbfread.memo
    exec(open(sys.argv[2]).read().split("def cell")[0])  # dbfread's memo fix from dbfread_dump.py
    got = list(dbfread.DBF("PY.DBF", encoding="cp1252", char_decode_errors="strict"))
    assert len(got) == len(rows), len(got)
    for r, (n, text, price, day, flag, memo) in zip(got, rows):
        v = list(r.values())
        want = [n, text, None if price is None else float(price), day, {"ja": True, "nein": False, "": None}[flag], memo]
        assert v[0] == want[0] and v[2] == want[2] and v[3] == want[3] and v[4] == want[4], (v, want)
        assert v[1] == want[1], (v[1], want[1])
        assert (v[5] or "") == want[5], (v[5], want[5])
    print("ok", len(got))
)PY");
    // First mode of the script: it writes py.csv with 2000 rows from the same list of rows that
    // the check mode compares against.
    shell("/usr/bin/python3 rows.py write");
    Result r = run({"copy", "py.csv", "PY.DBF"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Widths follow the generated data. Nummer is widest at "-1000" (5). Text is widest at "Grüße
    // ÄÖÜ ß" (11). Preis is at most 999.99 (6 with 2 places). Notes of up to 399 x's become a
    // memo.
    EXPECT_EQ(fieldsOf("PY.DBF"), "Nummer\tlargeint\t5\t0\tF\nText\talpha\t11\t0\tF\nPreis\tbcd\t6\t2\tF\n"
                                          "Tag\tdate\t0\t0\tF\nFlag\tlogical\t0\t0\tF\nNotiz\tmemo\t0\t0\tF\n");
    // Check mode gets the path of dbfread_dump.py to borrow its memo fix, and prints "ok 2000"
    // only if every record matched.
    EXPECT_EQ(shell("/usr/bin/python3 rows.py check " + quote(kDbfreadDump)), "ok 2000\n");
}

TEST_F(CsvCopy, ReadsAGermanSpreadsheetExport)
{
    // Excel in German: byte order mark, semicolons, decimal commas, German dates, ja/nein.
    writeFile(dir / "excel.csv", "\xEF\xBB\xBFKunde;Betrag;Datum;Bezahlt\r\n"
                                 "M\xC3\xBCller;1234,50;31.12.2024;ja\r\n"
                                 "\"Schmidt; Sohn\";-0,5;01.02.2025;nein\r\n");
    ASSERT_EQ(run({"copy", "excel.csv", "excel.dbf"}).status, 0);
    // Kunde is widest at "Schmidt; Sohn" (13), the semicolon kept because the cell is quoted.
    // Betrag "1234,50" becomes 1234.50: 7 wide with 2 places.
    EXPECT_EQ(fieldsOf("excel.dbf"),
              "Kunde\talpha\t13\t0\tF\nBetrag\tbcd\t7\t2\tF\nDatum\tdate\t0\t0\tF\nBezahlt\tlogical\t0\t0\tF\n");
    EXPECT_EQ(dbfread("excel.dbf"), "2\t4\nMüller\t1234.5\t2024-12-31\tT\nSchmidt; Sohn\t-0.5\t2025-02-01\tF\n");
}

TEST_F(CsvCopy, QuotedLineBreaksArrive)
{
    writeFile(dir / "lines.csv", "id,text\n1,\"eins\r\nzwei\"\n2,\"drei\nvier\"\n");
    ASSERT_EQ(run({"copy", "lines.csv", "lines.db"}).status, 0);
    // The quoted CRLF arrives as \r\n and the quoted LF as \n, shown escaped by pxlib, while the
    // file's own line ends only separate records.
    EXPECT_EQ(pxlib("lines.db"), "2\t2\n1\teins\\r\\nzwei\n2\tdrei\\nvier\n");
    // A text table has one line per record: there the copy fails, naming the line.
    Result r = run({"copy", "lines.csv", "lines.txt"});
    EXPECT_EQ(r.status, 1);
    // The line named is the one where the record starts, not where its break is.
    EXPECT_EQ(r.err, "Zeile 2: Zeilenumbruch in Feld 'text' ist in einer Textdatei nicht möglich\n");
}

TEST_F(CsvCopy, TimestampsMakeAVisualFoxProTable)
{
    // dBASE has a timestamp only in Visual FoxPro; dbfread also lists its hidden _NullFlags.
    writeFile(dir / "zeit.csv", "Nr,Zeit\n1,2024-03-31 10:00:00\n2,2024-01-01T00:00:01.250\n3,\n");
    ASSERT_EQ(run({"copy", "zeit.csv", "zeit.dbf"}).status, 0);
    EXPECT_EQ(fieldsOf("zeit.dbf"), "Nr\tlargeint\t1\t0\tF\nZeit\ttimestamp\t0\t0\tF\n");
    // The null flags byte is the same for the first two records and different for the third, whose
    // empty time reads as \N.
    EXPECT_EQ(dbfread("zeit.dbf"), "3\t3\n1\t2024-03-31 10:00:00\tb'\\\\x00'\n"
                                   "2\t2024-01-01 00:00:01.250000\tb'\\\\x00'\n3\t\\N\tb'\\\\x02'\n");
}

TEST_F(CsvCopy, ASchemaFileGivesTheTypes)
{
    writeFile(dir / "artikel.csv", "Nr,Name,Preis,Lager,Seit\n1,Schraube,0.05,T,2024-01-31\n70000,Mutter,1.5,F,\n");
    writeFile(dir / "artikel.sch", "[ARTIKEL]\nFIELD1 = Nr,LONGINT\nFIELD2 = Name,CHAR,20\n"
                                   "FIELD3 = Preis,FLOAT,10,2\nFIELD4 = Lager,BOOL\nFIELD5 = Seit,DATE\n");
    ASSERT_EQ(run({"copy", "artikel.csv", "artikel.db", "--schema", "artikel.sch"}).status, 0);
    // The schema file decides the types over what the values show. FLOAT becomes a Paradox number
    // without size or places, and LONGINT becomes long, which holds 70000.
    EXPECT_EQ(fieldsOf("artikel.db"), "Nr\tlong\t0\t0\tF\nName\talpha\t20\t0\tF\nPreis\tnumber\t0\t0\tF\n"
                                              "Lager\tlogical\t0\t0\tF\nSeit\tdate\t0\t0\tF\n");
    // pxlib prints the double nearest 0.05 to 17 digits, showing that the schema's 2 places did
    // not round it.
    EXPECT_EQ(pxlib("artikel.db"), "2\t5\n1\tSchraube\t0.050000000000000003\t1\t" + day(2024, 1, 31) +
                                       "\n70000\tMutter\t1.5\t0\t\\N\n");
}

TEST_F(CsvCopy, NamesTheTargetCannotTakeAreReported)
{
    // The third header cell is empty. "betrag" clashes with "Betrag" once letter case is ignored,
    // and "Kundennummer" is longer than dBASE's 10 characters.
    writeFile(dir / "namen.csv", "Kundennummer,Betrag,,betrag\n1,2,3,4\n");
    Result r = run({"copy", "namen.csv", "namen.dbf"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The unnamed column is reported first, then the renames in column order.
    EXPECT_EQ(r.err, "Spalte 3 hat keinen Namen und heißt in der Kopie 'Feld3'\n"
                     "Feld 'Kundennummer' heißt in der Kopie 'Kundennumm'\n"
                     "Feld 'betrag' heißt in der Kopie 'betrag_2'\n");
    EXPECT_EQ(dbfread("namen.dbf"), "1\t4\n1\t2\t3\t4\n");
}

// A file that cannot be read whole, or a value that does not fit, fails the copy with the line
// (and column) named; no table and nothing half made stays behind.
TEST_F(CsvCopy, RefusesWhatItCannotCopyAndLeavesNothing)
{
    std::string many;
    for (int i = 0; i < 50000; ++i)
        many += std::to_string(i) + ",x\n";
    writeFile(dir / "menge.sch", "[M]\nFIELD1 = Name,CHAR,4\nFIELD2 = Menge,NUMBER\n");
    writeFile(dir / "zwei.sch", "[M]\nFIELD1 = Name,CHAR,4\n");
    writeFile(dir / "anders.sch", "[M]\nFIELD1 = Name,CHAR,4\nFIELD2 = Anzahl,NUMBER\n");
    struct Case {
        std::string csv;
        std::vector<std::string> options;
        std::string message;
    };
    // Every case fails with status 1 and exactly this message for both targets. There are cases
    // for the shape, UTF-8 and quoting of the CSV file, an empty file, a character CP1252 lacks, a
    // value or text too large for a schema field, and a schema that does not match the columns or
    // does not exist.
    const Case cases[] = {
        {"a,b\n1,2\n3,4,5\n", {}, "Zeile 3: 3 statt 2 Felder wie in der Kopfzeile"},
        {"a,b\n1,2\n\n3\n", {}, "Zeile 4: 1 statt 2 Felder wie in der Kopfzeile"},
        {"a,b\n" + many + "1\n", {}, "Zeile 50002: 1 statt 2 Felder wie in der Kopfzeile"},
        {"a,b\n1,2\nK\xF6ln,3\n", {}, "Zeile 3: Byte 0xF6 ist kein gültiges UTF-8 (CSV-Dateien werden als UTF-8 gelesen)"},
        {"a,b\n1,\"offen\n2,3\n", {}, "Zeile 2: das Anführungszeichen am Anfang eines Feldes wird nicht geschlossen"},
        {"", {}, "CSV-Datei in.csv ist leer: ihre erste Zeile muss die Feldnamen tragen"},
        // found only while writing: the records before it were written already
        {"a,b\n" + many + "\xE4\xB8\xAD,1\n", {},
         "Zeile 50002: Zeichen in '\xE4\xB8\xAD' sind in der Codeseite CP1252 nicht darstellbar (Feld 'a')"},
        {"Name,Menge\nAb,1\nCd,70000\n", {"--schema", "menge.sch"},
         "Zeile 3, Spalte 2: Wert '70000' liegt außerhalb des Bereichs von Feld 'Menge'"},
        {"Name,Menge\nMeyer,1\n", {"--schema", "menge.sch"}, "Zeile 2, Spalte 1: Text 'Meyer' ist zu lang für Feld 'Name'"},
        {"Name,Menge\nAb,1\n", {"--schema", "zwei.sch"}, "Schemadatei zwei.sch beschreibt 1 Felder, die CSV-Datei hat 2 Spalten"},
        {"Name,Menge\nAb,1\n", {"--schema", "anders.sch"},
         "Spalte 2 heißt 'Menge', die Schemadatei anders.sch nennt das Feld 'Anzahl'"},
        {"Name,Menge\nAb,1\n", {"--schema", "fehlt.sch"}, "Lesefehler in Datei fehlt.sch"},
    };
    // Only the inputs may remain after a failure. in.csv is rewritten for each case, so it is
    // always there.
    const std::set<std::string> before = {"menge.sch", "zwei.sch", "anders.sch", "in.csv"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        writeFile(dir / "in.csv", c.csv);
        // Each case runs against a dBASE and a Paradox target, and each must leave the folder as
        // it was.
        for (const char* target : {"out.dbf", "out.db"}) {
            std::vector<std::string> args = {"copy", "in.csv", target};
            args.insert(args.end(), c.options.begin(), c.options.end());
            Result r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.message + "\n");
            EXPECT_EQ(files(), before);
        }
    }
    // A valid Paradox table to serve as a non-CSV source, for the check that --schema needs a CSV
    // source.
    writeFile(dir / "in.csv", "a\n1\n");
    ASSERT_EQ(run({"copy", "in.csv", "t.db"}).status, 0);
    // Mistakes of the command line (status 2, with the usage line).
    const std::string usage = "Aufruf: kalvio-tool copy QUELLE ZIEL [--password P] [--codepage CP] [--variant ART] "
                              "[--round] [--schema DATEI] [--null TEXT] [--replace] [--verify]\n";
    Result r = run({"copy", "t.db", "u.db", "--schema", "menge.sch"});
    // Command-line mistakes end with status 2 and the copy usage line after the message, unlike
    // the failures with status 1 above.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "--schema gilt nur für eine CSV-Datei als Quelle\n" + usage);
    r = run({"copy", "in.csv", "out.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Eine CSV-Datei wird in eine Tabelle (.DB, .DBF, .TXT) kopiert, nicht in eine CSV-Datei\n" + usage);
}

} // namespace
