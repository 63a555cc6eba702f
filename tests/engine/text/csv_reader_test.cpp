// The CSV reader: RFC 4180 records (quoted cells with doubled quotes, separators and line
// breaks inside, CRLF or LF), a byte order mark, the separator found in the header, blank
// lines, and German errors naming the line for what cannot be read.
#include "support/files.h"
#include "engine/error.h"
#include "engine/text/csv_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace kalvio;
using namespace kalvio::text;

namespace {

using Records = std::vector<std::vector<std::string>>;

// Holds what one full read produced: each record's cells, the line on which that record starts
// (reader.line() taken just after next() returns it), and the separator.
struct ReadAll {
    Records records;
    std::vector<uint64_t> lines;
    char separator = 0;
};

ReadAll readAll(CsvReader& reader)
{
    ReadAll r;
    // The separator is asked for before the first next(), so the expected values below require the
    // reader to have settled it from the header already.
    r.separator = reader.separator();
    std::vector<std::string> cells;
    while (reader.next(cells)) {
        // cells is refilled by each next() call, so each record is copied out before the next one
        // is read.
        r.records.push_back(cells);
        r.lines.push_back(reader.line());
    }
    return r;
}

ReadAll readAll(const std::string& text)
{
    CsvReader reader(text, "test.csv");
    return readAll(reader);
}

// One table row: a label for the trace, the input, and the separator, records and start lines
// expected back.
struct ReadCase {
    const char* what;
    std::string text;
    char separator;
    Records records;
    std::vector<uint64_t> lines;
};

TEST(CsvReader, ReadsRecordsAsWritten)
{
    const ReadCase cases[] = {
        {"LF", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"CRLF, last line without end", "a,b\r\n1,2\r\n3,4", ',', {{"a", "b"}, {"1", "2"}, {"3", "4"}}, {1, 2, 3}},
        {"quoted: separator, doubled quote, line breaks",
         "a,b\r\n\"x,y\",\"sag \"\"ja\"\"\"\r\n\"zwei\r\nZeilen\",\"und\nLF\"\r\nende,\"\"\r\n", ',',
         {{"a", "b"}, {"x,y", "sag \"ja\""}, {"zwei\r\nZeilen", "und\nLF"}, {"ende", ""}},
         {1, 2, 3, 6}},
        {"byte order mark", "\xEF\xBB\xBFName,Ort\nM\xC3\xBCller,K\xC3\xB6ln\n", ',',
         {{"Name", "Ort"}, {"M\xC3\xBCller", "K\xC3\xB6ln"}}, {1, 2}},
        {"semicolon when the header has no comma", "Name;Betrag\nM\xC3\xBCller;1,5\n", ';',
         {{"Name", "Betrag"}, {"M\xC3\xBCller", "1,5"}}, {1, 2}},
        {"a comma inside quotes does not count", "\"a,b\";c\n1;2\n", ';', {{"a,b", "c"}, {"1", "2"}}, {1, 2}},
        {"tab when there is neither", "a\tb\n1\t2\n", '\t', {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"comma wins over semicolon", "a;b,c\n", ',', {{"a;b", "c"}}, {1}},
        {"one column", "Name\nx\n", ',', {{"Name"}, {"x"}}, {1, 2}},
        {"blank lines are no records", "a,b\n\n1,2\r\n\r\n\n3,4\n\n", ',', {{"a", "b"}, {"1", "2"}, {"3", "4"}},
         {1, 3, 6}},
        {"empty cells", "a,b,c\n,,\n\"\",x,\n", ',', {{"a", "b", "c"}, {"", "", ""}, {"", "x", ""}}, {1, 2, 3}},
        {"blanks belong to the cell", "a,b\n x , y\n", ',', {{"a", "b"}, {" x ", " y"}}, {1, 2}},
        {"a quote inside an unquoted cell is text", "a,b\n5\" Rohr,x\n", ',', {{"a", "b"}, {"5\" Rohr", "x"}}, {1, 2}},
        {"a carriage return alone is text", "a,b\nx\ry,z\n", ',', {{"a", "b"}, {"x\ry", "z"}}, {1, 2}},
        {"empty file", "", ',', {}, {}},
        {"only a byte order mark", "\xEF\xBB\xBF", ',', {}, {}},
    };
    for (const auto& c : cases) {
        // Puts the case label into any failure message so the failing row can be told apart.
        SCOPED_TRACE(c.what);
        ReadAll r = readAll(c.text);
        EXPECT_EQ(r.separator, c.separator);
        EXPECT_EQ(r.records, c.records);
        EXPECT_EQ(r.lines, c.lines);
    }
}

TEST(CsvReader, RefusesWhatItCannotRead)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a,b\n1,2\n\"offen,3\n4,5\n", "Zeile 3: das Anführungszeichen am Anfang eines Feldes wird nicht geschlossen"},
        {"a,b\n\"x\"y,2\n", "Zeile 2: nach dem schließenden Anführungszeichen folgt weiterer Text"},
        {"a,b\n\"zwei\nZeilen\" ,2\n", "Zeile 3: nach dem schließenden Anführungszeichen"},
        {"a,b\n1,2\nK\xF6ln,3\n", "Zeile 3: Byte 0xF6 ist kein gültiges UTF-8 (CSV-Dateien werden als UTF-8 gelesen)"},
        {"a,b\n\"eins\nzwei \xE4\",1\n", "Zeile 3: Byte 0xE4 ist kein gültiges UTF-8"},
        {"a,b\nx,\xC0\xAF\n", "Zeile 2: Byte 0xC0"},          // overlong form of '/'
        {"a,b\nx,\xED\xA0\x80\n", "Zeile 2: Byte 0xED"},      // a surrogate
        {"a,b\nx,\xF4\x90\x80\x80\n", "Zeile 2: Byte 0xF4"},  // beyond U+10FFFF
        {"a,b\nx,ab\xE2\x82", "Zeile 2: Byte 0xE2"},          // cut off at the end
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            readAll(text);
            // ADD_FAILURE rather than FAIL, so a case that reads cleanly does not stop the
            // remaining cases.
            ADD_FAILURE() << "read without error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(CsvReader, RefusesARecordLongerThanItsLimit)
{
    // A quotation mark never closed would otherwise take the rest of the file into memory.
    std::string text = "a\n\"" + std::string(kMaxCsvRecord + 10, 'x');
    try {
        readAll(text);
        FAIL() << "read without error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Zeile 2: der Datensatz ist länger als 16 MB"), std::string::npos)
            << e.what();
    }
}

// Records of every length, so that cells, quotes, doubled quotes and CRLF fall on every side of
// the reader's 1 MiB pieces; read back as they were written, and again after rewind().
TEST(CsvReader, RecordsAcrossItsPiecesOfTheFile)
{
    // A fixed seed makes the generated file the same on every run.
    std::mt19937 rng(7);
    Records want = {{"id", "text", "n"}};
    std::string text = "id,text,n\r\n";
    std::vector<uint64_t> lines = {1};
    uint64_t line = 2;
    // The last byte is never drawn (size() - 1 below), so 0xC3 only appears followed by 0xA4 and
    // cells stay valid UTF-8.
    const std::string alphabet = "ab,\"\n\r x\xC3\xA4";
    // Generates records until the text reaches 3 MiB, so it spans several of the reader's 1 MiB
    // pieces.
    for (int i = 0; text.size() < 3u * 1024 * 1024; ++i) {
        std::string cell;
        // n counts draws, not bytes, since each 0xC3 adds two bytes; the third column records this
        // same n.
        size_t n = rng() % 300;
        for (size_t k = 0; k < n; ++k) {
            char c = alphabet[rng() % (alphabet.size() - 1)];
            if (c == '\xC3')
                cell += "\xC3\xA4";
            else
                cell += c;
        }
        // Every cell is quoted with its quotes doubled, so commas, CR and LF inside it stay part
        // of the cell.
        std::string quoted = "\"";
        for (char c : cell)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        want.push_back({std::to_string(i), cell, std::to_string(n)});
        lines.push_back(line);
        // The next record starts one line later plus one per LF in this cell; a lone CR adds none,
        // and a CRLF adds one through its LF. For example, the cell "a\r\nb\nc" moves it on by 3.
        line += 1 + uint64_t(std::count(cell.begin(), cell.end(), '\n'));
        text += std::to_string(i) + "," + quoted + "," + std::to_string(n) + "\r\n";
    }
    CsvReader reader(text, "big.csv");
    ReadAll first = readAll(reader);
    EXPECT_EQ(first.records.size(), want.size());
    // Comparing with EXPECT_TRUE keeps a failure from printing megabytes of records.
    EXPECT_TRUE(first.records == want);
    EXPECT_TRUE(first.lines == lines);
    // After rewind() the same reader must give back exactly the same records.
    reader.rewind();
    ReadAll again = readAll(reader);
    EXPECT_TRUE(again.records == want);
}

TEST(CsvReader, SaysWhichFileItCannotRead)
{
    // The test relies on this directory not existing, so opening the file must fail.
    std::filesystem::path missing = std::filesystem::temp_directory_path() / "kalvio-csv-missing" / "nicht.csv";
    try {
        CsvReader reader(missing);
        FAIL() << "opened a missing file";
    } catch (const Error& e) {
        // The error must name the file it could not open.
        EXPECT_NE(std::string(e.what()).find("nicht.csv"), std::string::npos) << e.what();
    }
}

} // namespace
