// Every table of the dBASE corpus against the facts its source repositories assert
// (see the corpus's PROVENANCE.md): format, live records, field names and recorded values.
#include "engine/codepage.h"
#include "engine/dbase/dbase.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/tables/tables.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;

namespace {

// Root folder of the dBASE corpus. Every Case.file, the memo and image files and the fuzz folder
// are resolved as paths below it.
const fs::path kCorpus = testcorpus::file("dbase");

// One expected value. pos is the zero-based record index passed to readRecord, and field is
// matched by exact name. dump is compared with dumpValue() of the value read with blobs, either
// whole or, after a leading '~', as a regex that only needs to occur somewhere in the dump.
struct Check {
    uint64_t pos;
    std::string field;
    std::string dump;  // dumpValue() of the value read with its blobs; "~regex" to match
};

// Facts about one corpus table. codePage goes unchanged into OpenOptions::codePageOverride. fields
// and readOnly use -1 to skip the check; readOnly 1 expects a read-only table and 0 a writable
// one. names may be shorter than the field list, because only that many leading fields are
// compared, in order.
struct Case {
    std::string file;
    std::string codePage;   // override, or empty
    std::string format;
    int64_t live;           // recordCount()
    int fields;             // -1: not checked
    int readOnly;           // -1: not checked
    std::vector<Check> checks;
    std::vector<std::string> names = {};  // leading field names
};

// Rows list file, codePage, format, live, fields, readOnly, checks and, optionally, names. In
// regex checks the backslashes are doubled twice because dumpValue spells a line break as the two
// characters backslash and r (or n). For example, "\\\\r" in the source becomes the regex \\r,
// which matches a literal backslash followed by r. The dump "(blob)" is what a memo field gives
// when its memo file is absent, and "\\N" is the dump of an empty date, logical, memo or numeric
// value.
const std::vector<Case> kCases = {
    {"infused-dbf/dbase_03.dbf", "", "dBASE III", 14, -1, 0, {}, {"Point_ID", "Type", "Shape"}},
    {"infused-dbf/dbase_30.dbf", "", "Visual FoxPro", 34, -1, 1,
     {{3, "CLASSES", "~^Agriculture.*Farming\\\\r\\\\n$"}}},
    {"infused-dbf/dbase_31.dbf", "", "Visual FoxPro", 77, 10, 1,
     {{0, "PRODUCTID", "1"}, {0, "PRODUCTNAM", "Chai"}, {0, "UNITPRICE", "18"}, {76, "PRODUCTID", "77"}}},
    {"infused-dbf/dbase_32.dbf", "", "Visual FoxPro", 1, 1, 0, {}},
    {"infused-dbf/dbase_83.dbf", "", "dBASE III", 67, -1, 0,
     {{0, "ID", "87"}, {0, "CODE", "1"}, {0, "NAME", "Assorted Petits Fours"}, {0, "WEIGHT", "5.51"},
      {0, "TAXABLE", "T"}, {0, "ACTIVE", "T"}, {0, "DESC", "~^Our Original assortment.*\\\\r\\\\n"}}},
    {"infused-dbf/dbase_83_missing_memo.dbf", "", "dBASE III", 67, -1, 1,
     {{0, "ID", "87"}, {0, "NAME", "Assorted Petits Fours"}, {0, "DESC", "(blob)"}}},
    {"infused-dbf/dbase_8b.dbf", "", "dBASE IV", 10, 6, 0,
     {{0, "CHARACTER", "One"}, {0, "NUMERICAL", "1"}, {0, "LOGICAL", "T"}, {0, "FLOAT", "1.23456789012346"},
      {0, "MEMO", "First memo\\r\\n"}, {9, "CHARACTER", "Ten records stored in this database"},
      {9, "DATE", "\\N"}, {9, "LOGICAL", "\\N"}, {9, "MEMO", "\\N"}}},
    {"infused-dbf/dbase_f5.dbf", "", "FoxPro", 975, -1, 0, {{3, "DATN", "1870-06-30"}}},
    {"infused-dbf/cp1251.dbf", "", "Visual FoxPro", 4, 2, 1, {{0, "NAME", "амбулаторно-поликлиническое"}}},
    {"infused-dbf/dbase_03_cyrillic.dbf", "", "dBASE III", 2, 2, 0, {{0, "ШАР", "Номер"}}, {"ШАР", "ПЛОЩА"}},
    {"infused-dbf/mazovia.dbf", "", "Visual FoxPro", 2, 2, 0, {{0, "A2", "English"}, {1, "A2", "Ś╫êëτ⌡ś"}}},
    {"infused-dbf/polygon.dbf", "", "dBASE III", 1, 0, 0, {}},
    {"infused-dbf/foxprodb/contacts.dbf", "", "Visual FoxPro", 5, -1, 1, {}},
    {"infused-dbf/foxprodb/calls.dbf", "", "Visual FoxPro", 16, 6, 1, {}},
    {"dbfread/tests/cases/memotest.dbf", "", "Visual FoxPro", 2, 3, 0,
     {{0, "NAME", "Alice"}, {0, "BIRTHDATE", "1987-03-01"}, {0, "MEMO", "Alice memo"},
      {1, "NAME", "Bob"}, {1, "BIRTHDATE", "1980-11-12"}, {1, "MEMO", "Bob memo"}}},
    {"dbfread/tests/cases/no_memofile.dbf", "", "Visual FoxPro", 2, 3, 1,
     {{0, "NAME", "Alice"}, {0, "MEMO", "(blob)"}}},
    {"dbfread/examples/files/people.dbf", "", "dBASE III", 2, 2, 0, {{1, "NAME", "Bob"}}},
    {"php-xbase/dBase/dBaseIII_nomemo.dbf", "", "dBASE III", 10, 18, 0,
     {{0, "REGN", "1"}, {0, "VITG", "223717"}, {0, "DT", "2019-08-01"}}},
    {"php-xbase/dBase/dBaseIII.dbf", "", "dBASE III", 3, 6, 0, {{0, "NAME", "Groot"}}},
    {"php-xbase/dBase/dBaseIV.dbf", "", "dBASE IV", 3, 7, 0,
     {{0, "RATE", "1.2"}, {1, "RATE", "1.23"}, {2, "RATE", "15.16"}}},
    {"php-xbase/dBase/dBaseVII.dbf", "", "dBASE 7", 3, 12, 0,
     {{0, "AUTO_INC", "0"}, {1, "AUTO_INC", "1"}, {2, "AUTO_INC", "2"}, {0, "INTEGER", "1"}, {2, "INTEGER", "3"},
      {0, "LARGE_INT", "4"}, {2, "LARGE_INT", "6"}, {0, "DATETIME", "1800-01-01 01:01:01"},
      {1, "DATETIME", "1970-01-01 00:00:00"}, {2, "DATETIME", "2020-02-20 20:20:20"}, {0, "BLOB", "717765"}}},
    {"php-xbase/dBase/dBaseVII_ts.dbf", "", "dBASE 7", 9, 1, 0, {}},
    {"php-xbase/dBase/dBaseVII_int.dbf", "", "dBASE 7", 6, 1, 0,
     {{0, "INT", "1"}, {1, "INT", "-1"}, {2, "INT", "5000000"}, {3, "INT", "-5000000"}, {4, "INT", "2147483647"},
      {5, "INT", "-2147483647"}}},
    {"php-xbase/dBase/dBaseVII_double.dbf", "", "dBASE 7", 5, 1, 0,
     {{0, "double", "-199.99"}, {2, "double", "43.65"}}},
    {"php-xbase/dbf/cbrf_122019N1.dbf", "CP866", "dBASE III", 442, 4, 0,
     {{0, "REGN", "1"}, {0, "NAME_B", "АО ЮниКредит Банк"}, {0, "PRIZ", "1"}, {441, "REGN", "990"},
      {441, "NAME_B", "ООО КБ \"Дружба\""}}},
    {"php-xbase/foxpro/Foxpro2.dbf", "", "FoxPro", 3, 8, 0, {{0, "RATE", "1.2"}, {2, "RATE", "15.16"}}},
    {"php-xbase/foxpro/vfp.dbf", "", "Visual FoxPro", 3, 19, 0, {{0, "NAME", "Groot"}}},
    {"php-xbase/foxpro/visual_fox_pro6.dbf", "", "Visual FoxPro", 0, -1, 1, {}},
    {"php-xbase/foxpro/91.dbf", "", "FoxPro", 0, -1, 0, {}},
    {"dbffile/PYACFL.DBF", "", "dBASE III", 15, -1, 0, {{0, "AFHRPW", "2.92308"}, {0, "AFCRDA", "1999-03-25"}}},
    {"dbffile/WSPMST.DBF", "CP874", "dBASE III", 6797, -1, 0, {{0, "DISPNAME", "รองเท้าบุรุษADDA 61S02-M1"}}},
    {"dbffile/vfp9_30.dbf", "", "Visual FoxPro", 2, 6, 0,
     {{0, "FIELD3", "2013-12-12 08:30:00"}, {0, "FIELD4", "17000000000"}, {0, "FIELD5", "2500.55"}, {0, "FIELD6", "T"}}},
    {"dbffile/vfp9_30_memo.dbf", "", "Visual FoxPro", 2, 6, 0,
     {{0, "MEMO", "~^Memo of record 1\\. Which needs to be very long"}, {0, "NUM", "999.5"},
      {0, "TIME", "2021-10-11 22:34:50"}}},
    {"dbffile/dbase_currency.dbf", "", "Visual FoxPro", 2, 11, 0,
     {{0, "UP", "350"}, {1, "UP", "560"}, {0, "DATEEND", "9999-12-31 00:00:00"}}},
    {"dbffile/vfp9_memo_bs1.dbf", "", "Visual FoxPro", 5, 2, 0, {{0, "NOTES", "Some notes here\\r\\n"}}},
    {"dbffile/dbase_not_latin1.dbf", "", "dBASE III", 1, 10, 0, {}},
    {"dbffile/dbase_8b_missing_memo.dbf", "", "dBASE IV", 10, 6, 1, {{0, "CHARACTER", "One"}, {0, "MEMO", "(blob)"}}},
    {"dbase-rs/data/line.dbf", "", "dBASE III", 1, 1, 0, {{0, "name", "linestring1"}}},
    {"dbase-rs/data/contain_none_float.dbf", "", "dBASE III", 1, 5, 0,
     {{0, "name", "tralala"}, {0, "value_f", "12.345"}, {0, "value_f_non", "\\N"}, {0, "value_n", "4"},
      {0, "value_n_non", "\\N"}}},
    {"dbase-rs/data/contain_null_padded_numeric.dbf", "", "dBASE III", 1, 1, 0, {{0, "number", "1234"}}},
    {"dbase-rs/data/cp936.dbf", "", "dBASE III", 1, 1, 0, {{0, "TEST", "测试中文"}}},
    {"dbase-rs/data/cp850.dbf", "CP850", "Visual FoxPro", 1, 1, 0, {{0, "TEXT", "Äöü!§$%&/"}}},
    {"dbase-rs/data/KUNDEN-schema-only.DBF", "", "dBASE III", 0, -1, 1, {}, {"K_N", "K_AC", "K_B", "K_UMS_MO"}},
    {"dbase-rs/data/stations.dbf", "", "dBASE III", 86, 4, 0, {}},
    {"dbase-rs/data/stations_with_deleted.dbf", "", "dBASE III", 5, 4, 0, {}},
    {"dbd-xbase/test.dbf", "", "dBASE III", 2, 5, 0,
     {{0, "ID", "1"}, {0, "MSG", "Record no 1"}, {0, "NOTE", "This is a memo for record no one"},
      {0, "BOOLEAN", "\\N"}, {0, "DATES", "1996-08-13"}, {1, "ID", "3"}, {1, "MSG", "Message no 3"},
      {1, "NOTE", "This is a memo for record 3"}, {1, "BOOLEAN", "F"}, {1, "DATES", "1996-01-02"}}},
    {"dbd-xbase/rooms.dbf", "", "dBASE III", 42, 2, 1, {{1, "ROOMNAME", "Bay  1"}, {1, "FACILITY", "Main"}}},
    {"dbd-xbase/types.dbf", "", "dBASE III", 4, 3, 0, {}},
    {"dbd-xbase/afox5.dbf", "", "Visual FoxPro", 2, 5, 0, {}},
    {"javadbf/bug-46-zero_field_count/a3.dbf", "", "dBASE III", 1, 17, 0, {}},
    {"javadbf/bug-49/student.dbf", "", "dBASE III", 3, 8, 1, {{0, "address", "(blob)"}}},
    {"javadbf/bug-56-index-out-of-bounds/56-testdata.dbf", "", "Visual FoxPro", 1, 13, 0, {}},
    {"javadbf/bug_64_excel_dbf/wrong-exented-character-field.dbf", "", "dBASE III", 16, 10, 0, {}},
    {"javadbf/bug-77-no-header-record-terminator/continents_no_header_record_terminator.dbf", "", "dBASE III", 7, 1,
     0, {}},
    {"javadbf/bug-77-no-header-record-terminator/continents-null-header-record-terminator.dbf", "", "dBASE III", 7,
     1, 0, {}},
    {"javadbf/bug-33-corrupted-file-sync-mode/myfileafter-corrupted.dbf", "", "Visual FoxPro", 1, -1, 0, {}},
    {"javadbf/bug-37/agencias.dbf", "", "dBASE III", 0, -1, 0, {}},
    {"javadbf/test_delete.dbf", "", "dBASE 7", 2, 1, 0, {}},
    {"javadbf/provincias_es.dbf", "", "dBASE III", 52, 5, 0, {}},
    {"javadbf/fixtures/dbase_7.dbf", "", "dBASE 7", 3, 4, 1,
     {{0, "DATE", "2015-02-23"}, {1, "DATE", "2013-01-31"}, {2, "DATE", "2014-10-28"}, {0, "USER", "DFG"},
      {1, "USER", "GFS"}, {2, "USER", "HSJ"}}},
    {"javadbf/bdays.dbf", "", "Visual FoxPro", 1, 3, 0, {{0, "FIRSTNAME", "jimi"}, {0, "LASTNAME", "hendrix"}}},
    {"javadbf/gbk.dbf", "", "Visual FoxPro", 28, 3, 1, {}},
    {"go-dbase/table/TEST.DBF", "", "Visual FoxPro", 2, 16, 0,
     {{0, "PRODUCTID", "1"}, {0, "PRICE", "12.3456"}, {0, "DOUBLE", "78.9"}, {0, "VARBIN_NIL", "112233445566778899aa"},
      {0, "VAR_NIL", "Test value with variable length"}, {1, "VARBIN_NIL", "aabbcc"}}},
    {"xbase64-generated/MDX512.DBF", "", "dBASE IV", 19, 7, 1,
     {{0, "NAME", "Zimmer"}, {0, "CITY", "Berlin"}, {1, "AMOUNT", "-123.5"}, {0, "NOTES", "Memo for record 1."}}},
    {"xbase64-generated/MDXDEMO.DBF", "", "dBASE IV", 19, 7, 1,
     {{0, "NAME", "Zimmer"}, {0, "NOTES", "Memo for record 1."}}},
};

// Holds no state of its own: each Case in kCases becomes a separate test through the instantiation
// below.
class CorpusCase : public ::testing::TestWithParam<Case> {};

TEST_P(CorpusCase, MatchesProvenance)
{
    // Comes before any path below kCorpus is built or opened.
    KALVIO_NEED_CORPUS();
    const Case& c = GetParam();
    fs::path p = kCorpus / c.file;
    OpenOptions o;
    o.codePageOverride = c.codePage;
    // openTable takes the folder and the file name separately, so the corpus path is split. The
    // code-page override must be set in the options before the table is opened.
    auto t = openTable(p.parent_path(), p.filename().string(), o);
    EXPECT_EQ(t->formatName(), c.format);
    // live is signed in Case, so it is converted to compare with the unsigned count.
    EXPECT_EQ(t->recordCount(), uint64_t(c.live));
    if (c.fields >= 0) {
        EXPECT_EQ(t->fields().size(), size_t(c.fields));
    }
    if (c.readOnly >= 0) {
        // The reason is streamed so that a failure shows why the table was or was not opened
        // read-only.
        EXPECT_EQ(t->isReadOnly(), c.readOnly == 1) << t->readOnlyReason();
    }
    for (size_t i = 0; i < c.names.size(); ++i) {
        // Stops this case before indexing past the field list when names lists more fields than
        // the table has.
        ASSERT_LT(i, t->fields().size());
        EXPECT_EQ(t->fields()[i].name, c.names[i]);
    }
    // Every record reads (or names its damage), with and without blobs.
    Record r;
    // Each record is read twice, first without its blobs and then with them, so a fault in either
    // path fails the case. The same Record is reused across reads.
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, r, false);
        t->readRecord(i, r, true);
        // Checked after the read with blobs: the reused Record must hold one value per field every
        // time, not leftovers from a longer record.
        ASSERT_EQ(r.size(), t->fields().size());
    }
    for (const auto& ch : c.checks) {
        // Linear search by exact, case-sensitive name; the first match wins.
        size_t fi = 0;
        while (fi < t->fields().size() && t->fields()[fi].name != ch.field)
            ++fi;
        // Aborts the remaining checks of this case if the field does not exist, naming the field
        // so the typo or missing column is visible.
        ASSERT_LT(fi, t->fields().size()) << ch.field;
        // Reread with blobs so memo fields carry their text or bytes, not just a stub.
        t->readRecord(ch.pos, r, true);
        std::string got = dumpValue(r[fi]);
        // The empty check guards the index. With regex_search a pattern such as "^Memo of record
        // 1" matches a dump that merely starts with that text.
        if (!ch.dump.empty() && ch.dump[0] == '~')
            EXPECT_TRUE(std::regex_search(got, std::regex(ch.dump.substr(1)))) << ch.field << ": " << got;
        else
            EXPECT_EQ(got, ch.dump) << "record " << ch.pos << " field " << ch.field;
    }
}

// Test names may contain only letters, digits and underscores, so every other character becomes
// '_'. For example, "infused-dbf/dbase_03.dbf" becomes "infused_dbf_dbase_03_dbf". The cast to
// uint8_t keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Dbase, CorpusCase, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.file;
    for (auto& ch : n)
        if (!std::isalnum(uint8_t(ch)))
            ch = '_';
    return n;
});

// Memo values that cannot be read are errors that name the problem; the rest stays readable.
TEST(DbaseCorpus, MissingOrDamagedMemoIsAnErrorNotACrash)
{
    KALVIO_NEED_CORPUS();
    // field is the zero-based index of the memo field whose value is lost; text is a substring the
    // error message must contain.
    struct M { std::string file; size_t field; std::string text; };
    const std::vector<M> cases = {
        {"infused-dbf/dbase_83_missing_memo.dbf", 11, "Memodatei"},
        {"dbfread/tests/cases/no_memofile.dbf", 2, "Memodatei"},
        {"javadbf/bug-49/student.dbf", 3, "Memodatei"},
        {"javadbf/bug-102/bug102.dbf", 5, "außerhalb der Datei"},
    };
    // Each case opens its table with default options and examines record 0 only.
    for (const auto& m : cases) {
        fs::path p = kCorpus / m.file;
        auto t = openTable(p.parent_path(), p.filename().string());
        Record r;
        // Reading the record with blobs must not throw: the unreadable memo stays in the record as
        // a stub.
        t->readRecord(0, r, true);
        EXPECT_EQ(r[m.field].kind(), Value::Kind::BlobStub) << m.file;
        try {
            // Only reached past the try if readBlob returns a value instead of throwing Error.
            t->readBlob(0, m.field);
            ADD_FAILURE() << m.file << ": no error";
        } catch (const Error& e) {
            // A substring is searched rather than the whole message, so wording around the named
            // problem may differ per file.
            EXPECT_NE(std::string(e.what()).find(m.text), std::string::npos) << e.what();
        }
    }
}

// Sizes of large binary memos as their repositories give them.
TEST(DbaseCorpus, ImageMemos)
{
    KALVIO_NEED_CORPUS();
    // The images sit in M (text) fields: their bytes come back as text in the table's code page.
    auto sizeOf = [](const std::string& file, const std::string& field, const std::string& cp) {
        fs::path p = kCorpus / file;
        auto t = openTable(p.parent_path(), p.filename().string());
        // Linear search for the field by exact name, as in the parameterised test.
        size_t fi = 0;
        while (t->fields()[fi].name != field)
            ++fi;
        std::vector<size_t> sizes;
        for (uint64_t i = 0; i < t->recordCount(); ++i) {
            // readBlob fetches the memo directly, so each record's memo is loaded on its own.
            Value v = t->readBlob(i, fi);
            // Text is converted back through the given code page so the size counts the stored
            // bytes, not their UTF-8 form. Bytes are counted as they are, and a null memo counts
            // as 0.
            if (v.kind() == Value::Kind::Text)
                sizes.push_back(CodePage::get(cp)->fromUtf8(v.asText()).size());
            else
                sizes.push_back(v.isNull() ? 0 : v.asBytes().size());
        }
        return sizes;
    };
    // Only membership is tested: some record of the IMAGE field must have exactly the expected
    // size.
    auto d7 = sizeOf("php-xbase/dBase/dBaseVII.dbf", "IMAGE", "CP866");
    // The repository's 98 034 is the block's length field, which counts the 8-byte block header;
    // the PNG itself ends (IEND chunk and CRC) 98 026 bytes in.
    EXPECT_NE(std::find(d7.begin(), d7.end(), size_t(98026)), d7.end());
    // The FoxPro table is measured through CP1252; again one record of the field must have 95714
    // bytes.
    auto fox = sizeOf("php-xbase/foxpro/Foxpro2.dbf", "IMAGE", "CP1252");
    EXPECT_NE(std::find(fox.begin(), fox.end(), size_t(95714)), fox.end());
}

// Values no reader can make sense of are reported with the record and field; other records read.
TEST(DbaseCorpus, UnreadableValuesNameRecordAndField)
{
    // The corpus file's first record holds a date this reader cannot parse; its second record is
    // intact.
    KALVIO_NEED_CORPUS();
    fs::path p = kCorpus / "dbfread/examples/files/invalid_value.dbf";
    auto t = openTable(p.parent_path(), p.filename().string());
    Record r;
    try {
        // Uses readRecord's default for loading blobs; record 0 must throw Error.
        t->readRecord(0, r);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        std::string m = e.what();
        // The message must name both the field (BIRTHDATE) and the unparsable text found in it
        // (NotAYear).
        EXPECT_NE(m.find("BIRTHDATE"), std::string::npos) << m;
        EXPECT_NE(m.find("NotAYear"), std::string::npos) << m;
    }
    // After the failed read, the same table and Record still serve the next record, so one bad
    // value does not make the table unusable.
    t->readRecord(1, r);
    EXPECT_EQ(dumpValue(r[0]), "Bob");
}

// Fuzzer-found inputs and other wrecks: an error or a partial read, never a crash.
TEST(DbaseCorpus, MalformedInputsFailCleanly)
{
    KALVIO_NEED_CORPUS();
    // Walks every file below dbase-rs/fuzz, including those in subfolders; directories are
    // skipped.
    for (const auto& e : fs::recursive_directory_iterator(kCorpus / "dbase-rs" / "fuzz")) {
        if (!e.is_regular_file())
            continue;
        // Every input is copied over the same T.DBF in one temporary folder, so the fuzz file's
        // own name and extension play no part in how it is opened.
        fs::path dir = fs::path(::testing::TempDir()) / "kalvio-dbase-fuzz";
        fs::create_directories(dir);
        fs::copy_file(e.path(), dir / "T.DBF", fs::copy_options::overwrite_existing);
        try {
            // The options are built positionally with the middle member set to true, unlike the
            // default options used elsewhere in these tests.
            auto t = openTable(dir, "T.DBF", OpenOptions{{}, true, {}});
            Record r;
            for (uint64_t i = 0; i < t->recordCount(); ++i) {
                // Errors from single records are swallowed so the loop reaches later records. Only
                // a crash or an exception other than Error fails the test.
                try {
                    t->readRecord(i, r, true);
                } catch (const Error&) {
                }
            }
        } catch (const Error& err) {
            // Opening may fail, but only with an Error whose message is not empty.
            EXPECT_FALSE(std::string(err.what()).empty());
        }
    }
}

} // namespace
