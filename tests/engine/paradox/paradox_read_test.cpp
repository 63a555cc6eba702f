// Reading the Paradox corpus: every table opens (or fails cleanly), schemas and record counts,
// values recorded in the corpus provenance, code pages, blobs, random access.
#include "paradox_test_util.h"

#include "engine/paradox/paradox_table.h"
#include "support/corpus.h"
#include "engine/tables/tables.h"

#include <algorithm>

using namespace kalvio;
using namespace pxtest;

namespace {

// One expected row per corpus table: fields is the column count, records what recordCount() must
// report, and keyFields how many leading fields carry the key flag. fieldTypes is compared whole
// against the concatenated native letters, so it must hold exactly one letter per field. Example:
// "AN$SI#DT@ML+BY" has 14 letters for 14 fields.
struct TableCase {
    const char* path;
    // Compared with formatName() as an exact string, so the version text must match character for
    // character.
    const char* format;       // formatName()
    size_t fields;
    uint64_t records;
    size_t keyFields;
    const char* fieldTypes;   // Paradox letters of the fields, in order
    // A non-null password makes the test open through withPassword. Its callback returns this
    // string on the first request and nullopt on a retry, so a wrong password ends the open
    // instead of asking again.
    const char* password;     // nullptr: none
};

// Rows with records 0 check that empty tables still open and report their schema. Rows such as
// destination.db and origin.db have a leading '+' field but keyFields 0, so an autoincrement field
// is not expected to be a key by itself. The encrypted tables come last and are the only rows with
// a password.
const TableCase kTables[] = {
    {"paradoxReader/PCLDATA/PCL.DB", "Paradox 3.0", 17, 161, 0, "AAAAAAAAAAAAAAAAS", nullptr},
    {"paradoxReader/PCLDATA/BOLDNESS.DB", "Paradox 3.0", 2, 15, 0, "AA", nullptr},
    {"paradoxReader/PCLDATA/GREYS.DB", "Paradox 3.0", 2, 8, 0, "AA", nullptr},
    {"paradoxReader/PCLDATA/LPI.DB", "Paradox 3.0", 2, 10, 0, "AA", nullptr},
    {"paradoxReader/PCLDATA/PAGESIZE.DB", "Paradox 3.0", 2, 9, 0, "AA", nullptr},
    {"paradoxReader/PCLDATA/PATTERNS.DB", "Paradox 3.0", 2, 6, 0, "AA", nullptr},
    {"paradoxReader/PCLDATA/RASRES.DB", "Paradox 3.0", 2, 6, 0, "AA", nullptr},
    {"paradoxReader/PCLDATA/SOURCES.DB", "Paradox 3.0", 2, 7, 0, "AA", nullptr},
    {"paradoxReader/PCLDATA/SYMBOLS.DB", "Paradox 3.0", 2, 32, 0, "AA", nullptr},
    {"paradoxReader/PCLDATA/TYPEFACE.DB", "Paradox 3.0", 2, 16, 0, "AA", nullptr},
    {"paradoxdriver/fields/date35.db", "Paradox 3.5", 1, 3, 0, "D", nullptr},
    {"Rparadox/extdata/of.db", "Paradox 3.5", 19, 2197, 0, "AAAADNNAAAAAAAAAAAA", nullptr},
    {"Rparadox/extdata/of_cp866.db", "Paradox 4", 19, 2197, 0, "AAAADNNAAAAAAAAAAAA", nullptr},
    {"paradoxdriver/fields/date4.db", "Paradox 4", 1, 3, 0, "D", nullptr},
    {"paradoxdriver/db/ROMAN8.db", "Paradox 4", 1, 1, 0, "A", nullptr},
    {"paradoxdriver/joins/case.db", "Paradox 4", 1, 1, 0, "A", nullptr},
    {"paradoxdriver/joins/joina.db", "Paradox 4", 1, 3, 0, "S", nullptr},
    {"paradoxdriver/joins/joinb.db", "Paradox 4", 1, 3, 0, "S", nullptr},
    {"paradoxdriver/joins/paradox-ascii.db", "Paradox 4", 1, 0, 0, "A", nullptr},
    {"preston/COLL.DB", "Paradox 4", 2, 358, 0, "AA", nullptr},
    {"paradoxdriver/fields/bcd.db", "Paradox 5", 3, 3, 0, "###", nullptr},
    {"paradoxdriver/fields/bytes.db", "Paradox 5", 1, 1, 0, "Y", nullptr},
    {"paradoxdriver/fields/date5.db", "Paradox 5", 2, 3, 0, "DT", nullptr},
    {"paradoxdriver/fields/date7.db", "Paradox 5", 2, 5, 0, "DT", nullptr},
    {"paradoxdriver/fields/fmemo.db", "Paradox 5", 2, 2, 1, "+F", nullptr},
    {"paradoxdriver/fields/graphic.db", "Paradox 5", 3, 3, 1, "+GA", nullptr},
    {"paradoxdriver/fields/graphic240.db", "Paradox 5", 2, 1, 1, "+G", nullptr},
    {"paradoxdriver/fields/logical.db", "Paradox 5", 1, 4, 0, "L", nullptr},
    {"paradoxdriver/fields/long.db", "Paradox 5", 2, 3, 1, "+I", nullptr},
    {"paradoxdriver/fields/memo.db", "Paradox 5", 2, 2, 1, "+M", nullptr},
    {"paradoxdriver/fields/ole.db", "Paradox 5", 2, 1, 1, "+O", nullptr},
    {"paradoxdriver/fields/time.db", "Paradox 5", 1, 3, 0, "T", nullptr},
    {"paradoxdriver/fields/timestamp.db", "Paradox 5", 1, 2, 0, "@", nullptr},
    {"paradoxdriver/db/GENERAL.DB", "Paradox 5", 3, 3, 1, "IA$", nullptr},
    {"paradoxdriver/joins/A.db", "Paradox 5", 1, 3, 1, "I", nullptr},
    {"paradoxdriver/joins/B.db", "Paradox 5", 1, 3, 1, "I", nullptr},
    {"paradoxdriver/joins/C.DB", "Paradox 5", 3, 3, 1, "III", nullptr},
    {"paradoxdriver/joins/destination.db", "Paradox 5", 2, 1, 0, "+A", nullptr},
    {"paradoxdriver/joins/origin.db", "Paradox 5", 2, 1, 0, "+I", nullptr},
    {"paradoxdriver/joins/fk1.db", "Paradox 5", 2, 0, 1, "+I", nullptr},
    {"paradoxdriver/joins/fk2.db", "Paradox 5", 2, 0, 1, "+I", nullptr},
    {"paradoxdriver/joins/fk3.db", "Paradox 5", 3, 0, 1, "+II", nullptr},
    {"paradoxdriver/joins/fk4.db", "Paradox 5", 4, 2, 1, "IIAI", nullptr},
    {"paradoxdriver/joins/multiple.db", "Paradox 5", 4, 0, 1, "+IAI", nullptr},
    {"paradoxdriver/joins/primary.db", "Paradox 5", 2, 0, 1, "+A", nullptr},
    {"paradoxdriver/joins/to_multiple.db", "Paradox 5", 2, 0, 1, "+I", nullptr},
    {"paradoxdriver/joins/two.db", "Paradox 5", 3, 0, 2, "IIA", nullptr},
    {"paradoxdriver/db/DECIMAL.DB", "Paradox 7", 1, 9, 0, "N", nullptr},
    {"paradoxdriver/geog/County.DB", "Paradox 7", 4, 3218, 1, "IAAA", nullptr},
    {"paradoxdriver/geog/tblAC.DB", "Paradox 7", 4, 220, 1, "AADA", nullptr},
    {"paradoxdriver/geog/tblsttes.DB", "Paradox 7", 13, 58, 1, "AAAAADSSSIIII", nullptr},
    {"paradoxdriver/joins/indexed.db", "Paradox 7", 1, 0, 0, "I", nullptr},
    {"Rparadox/extdata/TypSammlung.DB", "Paradox 7", 14, 5, 2, "AN$SI#DT@ML+BY", nullptr},
    {"Rparadox/extdata/empty.db", "Paradox 7", 7, 0, 0, "IAAAAMG", nullptr},
    {"paradoxdriver/encrypt/encrypted35.db", "Paradox 3.5", 2, 2, 0, "NA", "123"},
    {"paradoxdriver/encrypt/encryptedmemo.db", "Paradox 4", 1, 2, 0, "M", "123"},
    {"paradoxdriver/encrypt/encrypted.db", "Paradox 5", 2, 4, 0, "+A", "123"},
    {"Rparadox/extdata/TypSammlung_encrypted.DB", "Paradox 7", 14, 5, 2, "AN$SI#DT@ML+BY", "rparadox"},
    {"Rparadox/extdata/empty_encrypted.db", "Paradox 7", 7, 0, 0, "IAAAAMG", "rparadox"},
};

} // namespace

// For every table the test opens it and checks its format, schema and key flags. It then reads
// every record with blob contents, and expects reading one index past the end to throw.
TEST(ParadoxCorpus, EveryTableOpensWithItsSchemaAndAllRecordsRead)
{
    KALVIO_NEED_CORPUS();
    for (const auto& c : kTables) {
        // All tables share one test body, so the trace puts the table path on every failure inside
        // the loop.
        SCOPED_TRACE(c.path);
        std::unique_ptr<Table> t;
        // The assignment sits inside ASSERT_NO_THROW, so a throwing open ends the test here and t
        // is never used while still empty.
        ASSERT_NO_THROW(t = openCorpus(c.path, c.password ? withPassword(c.password) : OpenOptions{}));
        EXPECT_EQ(t->formatName(), c.format);
        // This is an ASSERT, not an EXPECT, because the loops below index fields() and compare
        // each record's size with c.fields. A wrong count would make them meaningless.
        ASSERT_EQ(t->fields().size(), c.fields);
        EXPECT_EQ(t->recordCount(), c.records);
        EXPECT_EQ(t->keyFieldCount(), c.keyFields);
        std::string letters;
        for (size_t i = 0; i < t->fields().size(); ++i) {
            letters += t->fields()[i].native;
            // A field must be a key exactly when its position is below keyFields, so keys have to
            // be the leading fields. Example: two.db has keyFields 2, so fields 0 and 1 are keys
            // and field 2 is not.
            EXPECT_EQ(t->fields()[i].key, i < c.keyFields);
        }
        EXPECT_EQ(letters, c.fieldTypes);
        Record r;
        for (uint64_t i = 0; i < t->recordCount(); ++i) {
            // The third argument true asks for blob contents as well (BlobsOnDemand shows that
            // false gives stubs), so every memo, graphic and OLE value of every record gets
            // decoded.
            ASSERT_NO_THROW(t->readRecord(i, r, true)) << "record " << i;
            ASSERT_EQ(r.size(), c.fields);
        }
        // recordCount() is one past the last valid index. For an empty table that index is 0, so
        // even the first read of an empty table must throw Error.
        EXPECT_THROW(t->readRecord(t->recordCount(), r), Error);
    }
}

// Field names must come out as text decoded from the table's code page. TypSammlung's "Währung"
// and "Zähler" check the non-ASCII path, and the other tables check plain ASCII and names with
// spaces.
TEST(ParadoxCorpus, FieldNamesInTheirCodePage)
{
    KALVIO_NEED_CORPUS();
    struct Case {
        const char* path;
        std::vector<std::string> names;
    } cases[] = {
        {"paradoxReader/PCLDATA/PCL.DB",
         {"Command Type", "Command Sub-type", "Function", "Parameter", "Command", "Notes", "TJ", "Rugged Writer",
          "256x", "LJ", "DJ", "LJ II", "LJ IIP", "LJ IID", "LJ III", "PCL Level", "Support"}},
        {"Rparadox/extdata/TypSammlung.DB",
         {"Alpha", "Numerisch", "Währung", "Integer kurz", "Integer lang", "BCD", "Datum", "Zeit", "Datum/Zeit",
          "Memo", "Logisch", "Zähler", "Binär", "Bytes"}},
        {"paradoxdriver/geog/County.DB", {"CountyID", "County", "StateID", "FIPS"}},
        {"preston/COLL.DB", {"Acronym", "Depository"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto t = openCorpus(c.path);
        std::vector<std::string> names;
        for (const auto& f : t->fields())
            names.push_back(f.name);
        EXPECT_EQ(names, c.names);
    }
    // A version 3.5 table names no code page: the Cyrillic names come out in cp866 as in the
    // version 4 copy of the same table that does name it.
    auto a = openCorpus("Rparadox/extdata/of.db");
    auto b = openCorpus("Rparadox/extdata/of_cp866.db");
    ASSERT_EQ(a->fields().size(), b->fields().size());
    for (size_t i = 0; i < a->fields().size(); ++i)
        EXPECT_EQ(a->fields()[i].name, b->fields()[i].name);
    // One name is pinned literally, so the test still fails if both tables were decoded the same
    // wrong way.
    EXPECT_EQ(b->fields()[0].name, "Инвентарный номер");
}

// The Paradox letters from kTables must map to FieldType values, and size and decimals must come
// from the header.
TEST(ParadoxCorpus, SchemaSizesAndDecimals)
{
    KALVIO_NEED_CORPUS();
    auto t = openCorpus("Rparadox/extdata/TypSammlung.DB");
    const auto& f = t->fields();
    EXPECT_EQ(f[0].type, FieldType::Alpha);
    EXPECT_EQ(f[0].size, 30);
    EXPECT_EQ(f[1].type, FieldType::Number);
    EXPECT_EQ(f[2].type, FieldType::Currency);
    EXPECT_EQ(f[3].type, FieldType::Short);
    EXPECT_EQ(f[4].type, FieldType::Long);
    EXPECT_EQ(f[5].type, FieldType::BCD);
    // Six decimals match the RecordedValues cell "13.123457", which has exactly six digits after
    // the point.
    EXPECT_EQ(f[5].decimals, 6);
    EXPECT_EQ(f[6].type, FieldType::Date);
    EXPECT_EQ(f[7].type, FieldType::Time);
    EXPECT_EQ(f[8].type, FieldType::Timestamp);
    EXPECT_EQ(f[9].type, FieldType::Memo);
    // The Memo field reports size 11 in the schema. This differs from the 40 bytes its row 2 value
    // has in BlobsOnDemand.
    EXPECT_EQ(f[9].size, 11);
    EXPECT_EQ(f[10].type, FieldType::Logical);
    EXPECT_EQ(f[11].type, FieldType::AutoInc);
    EXPECT_EQ(f[12].type, FieldType::Blob);
    EXPECT_EQ(f[13].type, FieldType::Bytes);
    EXPECT_EQ(f[13].size, 255);
    auto g = openCorpus("paradoxdriver/fields/graphic.db");
    EXPECT_EQ(g->fields()[1].type, FieldType::Graphic);
    auto fm = openCorpus("paradoxdriver/fields/fmemo.db");
    EXPECT_EQ(fm->fields()[1].type, FieldType::FmtMemo);
    auto o = openCorpus("paradoxdriver/fields/ole.db");
    EXPECT_EQ(o->fields()[1].type, FieldType::OLE);
    auto bcd = openCorpus("paradoxdriver/fields/bcd.db");
    // Field C of bcd.db has 32 decimals. Its row 2 value in RecordedValues,
    // "0.9999000000000000118", carries more digits than a double holds, so BCD must be kept exact.
    EXPECT_EQ(bcd->fields()[2].decimals, 32);
}

// Cells as `kalvio-tool dump` writes them, from the corpus provenance.
TEST(ParadoxCorpus, RecordedValues)
{
    KALVIO_NEED_CORPUS();
    // One cell as dumpValue renders it: row is the record index in the table's read order, and
    // "\\N" is the dump's NULL marker.
    struct Cell {
        const char* path;
        uint64_t row;
        const char* field;
        const char* expected;
    } cells[] = {
        // Integers, blank is not zero.
        {"paradoxdriver/fields/long.db", 0, "LONG", "1"},
        {"paradoxdriver/fields/long.db", 1, "Id", "2"},
        {"paradoxdriver/fields/long.db", 2, "LONG", "\\N"},
        {"paradoxdriver/joins/joina.db", 0, "ID", "1"},
        {"paradoxdriver/joins/joinb.db", 2, "Id", "4"},
        {"paradoxdriver/joins/C.DB", 2, "B", "6"},
        {"paradoxdriver/db/GENERAL.DB", 2, "ID", "333333333"},
        {"paradoxdriver/db/GENERAL.DB", 1, "NAME", "Katty"},
        {"paradoxdriver/db/GENERAL.DB", 1, "MONEYS", "150"},
        {"paradoxdriver/db/GENERAL.DB", 2, "MONEYS", "75"},
        // Floating values, negatives included.
        {"paradoxdriver/db/DECIMAL.DB", 0, "DECIMAL", "-200"},
        {"paradoxdriver/db/DECIMAL.DB", 3, "DECIMAL", "1"},
        {"paradoxdriver/db/DECIMAL.DB", 6, "DECIMAL", "200.36"},
        {"paradoxdriver/db/DECIMAL.DB", 8, "DECIMAL", "-1.387"},
        // BCD: exact decimals, blank is NULL, junk nibbles after the value ignored.
        {"paradoxdriver/fields/bcd.db", 0, "A", "1.23"},
        {"paradoxdriver/fields/bcd.db", 1, "A", "-1.23"},
        {"paradoxdriver/fields/bcd.db", 2, "A", "0"},
        {"paradoxdriver/fields/bcd.db", 0, "B", "1"},
        {"paradoxdriver/fields/bcd.db", 1, "B", "-1"},
        {"paradoxdriver/fields/bcd.db", 2, "B", "\\N"},
        {"paradoxdriver/fields/bcd.db", 2, "C", "0.9999000000000000118"},
        // Dates, times, timestamps.
        {"paradoxdriver/fields/date35.db", 1, "DATE", "2018-02-01"},
        {"paradoxdriver/fields/date4.db", 2, "DATE", "2018-01-02"},
        {"paradoxdriver/fields/date5.db", 2, "DATE", "2018-01-02"},
        {"paradoxdriver/fields/date5.db", 2, "TIME", "09:25:25"},
        {"paradoxdriver/fields/date7.db", 3, "DATE", "\\N"},
        {"paradoxdriver/fields/date7.db", 3, "TIME", "10:00:00"},
        {"paradoxdriver/fields/date7.db", 4, "TIME", "\\N"},
        {"paradoxdriver/fields/time.db", 0, "Time", "01:00:01"},
        {"paradoxdriver/fields/time.db", 1, "Time", "\\N"},
        {"paradoxdriver/fields/time.db", 2, "Time", "03:00:03"},
        {"paradoxdriver/fields/timestamp.db", 0, "Timestamp", "\\N"},
        {"paradoxdriver/fields/timestamp.db", 1, "Timestamp", "2020-02-01 01:00:01"},
        // Logical and bytes.
        {"paradoxdriver/fields/logical.db", 0, "BOOL", "T"},
        {"paradoxdriver/fields/logical.db", 1, "BOOL", "F"},
        {"paradoxdriver/fields/logical.db", 3, "BOOL", "T"},
        // Alpha in several versions and code pages.
        {"paradoxReader/PCLDATA/SYMBOLS.DB", 0, "Parameter", "ECMA-94 Latin 1"},
        {"paradoxReader/PCLDATA/SYMBOLS.DB", 0, "Command", "0N"},
        {"paradoxReader/PCLDATA/PCL.DB", 0, "Command Type", "Cursor Positioning"},
        {"paradoxReader/PCLDATA/PCL.DB", 0, "Command Sub-type", "\\N"},
        {"paradoxReader/PCLDATA/PCL.DB", 0, "Function", "Sub/Superscript"},
        {"paradoxReader/PCLDATA/PCL.DB", 0, "Support", "2"},
        {"paradoxdriver/db/ROMAN8.db", 0, "A", "Š½ƒ¶"},
        {"paradoxdriver/joins/case.db", 0, "C", "case"},
        {"preston/COLL.DB", 0, "Acronym", "ADCO"},
        {"preston/COLL.DB", 0, "Depository", "Donev Collection, University of Plovdiv 'P. Hildenarski', Bulgaria"},
        {"preston/COLL.DB", 1, "Acronym", "AEI"},
        {"preston/COLL.DB", 357, "Acronym", "ZSMM"},
        {"preston/COLL.DB", 357, "Depository", "Zoologische Staatssammlung München, Munich, Germany"},
        {"Rparadox/extdata/of_cp866.db", 0, "Наименование", "АП-Т УЗТ-ПЕРЕНОСНОЙ"},
        {"Rparadox/extdata/of_cp866.db", 0, "Дата приобретения", "1972-01-01"},
        {"Rparadox/extdata/of_cp866.db", 0, "Норма износа %", "20"},
        {"Rparadox/extdata/of_cp866.db", 0, "Переоценка %", "154"},
        {"Rparadox/extdata/of_cp866.db", 0, "Служебные отметки", "Получено 29.09.2000 от 170 МОЛ"},
        {"paradoxdriver/geog/tblAC.DB", 0, "AreaCode", "201"},
        {"paradoxdriver/geog/tblAC.DB", 0, "State", "NJ"},
        {"paradoxdriver/geog/tblAC.DB", 0, "Effective", "\\N"},
        // The all-types table, rows in key order.
        {"Rparadox/extdata/TypSammlung.DB", 0, "Alpha", "AAA Irgendein Text"},
        {"Rparadox/extdata/TypSammlung.DB", 1, "Alpha", "Erste Zeile"},
        {"Rparadox/extdata/TypSammlung.DB", 2, "Alpha", "Fünfter Datensatz"},
        {"Rparadox/extdata/TypSammlung.DB", 3, "Alpha", "Null-Werte"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "Alpha", "Zweite Zeile"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "Numerisch", "40"},
        {"Rparadox/extdata/TypSammlung.DB", 2, "Numerisch", "1.34"},
        {"Rparadox/extdata/TypSammlung.DB", 3, "Numerisch", "0"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "Numerisch", "-40"},
        {"Rparadox/extdata/TypSammlung.DB", 1, "Währung", "\\N"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "Integer kurz", "40"},
        {"Rparadox/extdata/TypSammlung.DB", 1, "Integer kurz", "\\N"},
        {"Rparadox/extdata/TypSammlung.DB", 3, "Integer kurz", "0"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "Integer kurz", "-40"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "BCD", "40"},
        {"Rparadox/extdata/TypSammlung.DB", 1, "BCD", "\\N"},
        {"Rparadox/extdata/TypSammlung.DB", 2, "BCD", "13.123457"},
        {"Rparadox/extdata/TypSammlung.DB", 3, "BCD", "0"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "BCD", "-40"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "Datum", "1970-01-01"},
        {"Rparadox/extdata/TypSammlung.DB", 1, "Datum", "\\N"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "Datum", "1999-09-09"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "Zeit", "00:00:00"},
        {"Rparadox/extdata/TypSammlung.DB", 2, "Zeit", "01:10:12"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "Zeit", "11:11:11"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "Datum/Zeit", "1970-01-01 11:00:00"},
        {"Rparadox/extdata/TypSammlung.DB", 1, "Datum/Zeit", "\\N"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "Datum/Zeit", "2003-06-10 11:11:11"},
        {"Rparadox/extdata/TypSammlung.DB", 2, "Memo", "Dies ist eine Memo im 'Fünften Datensat'"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "Memo", "\\N"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "Logisch", "\\N"},
        {"Rparadox/extdata/TypSammlung.DB", 1, "Logisch", "F"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "Logisch", "T"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "Zähler", "1"},
        {"Rparadox/extdata/TypSammlung.DB", 1, "Zähler", "3"},
        {"Rparadox/extdata/TypSammlung.DB", 2, "Zähler", "5"},
        {"Rparadox/extdata/TypSammlung.DB", 3, "Zähler", "4"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "Zähler", "2"},
        {"Rparadox/extdata/TypSammlung.DB", 0, "Binär", "\\N"},
        {"Rparadox/extdata/TypSammlung.DB", 4, "Bytes", "\\N"},
        // Dates before year 1 are kept as stored (day -366), not dropped.
        {"Rparadox/extdata/TypSammlung.DB", 2, "Datum", "-0001-12-31"},
    };
    // Each cell reopens its table, so every case starts from a fresh handle, whatever earlier
    // reads left behind.
    for (const auto& c : cells) {
        SCOPED_TRACE(std::string(c.path) + " row " + std::to_string(c.row) + " " + c.field);
        auto t = openCorpus(c.path);
        // cell() reads with blobs by default, so memo cells compare their full text rather than a
        // stub.
        EXPECT_EQ(cell(*t, c.row, c.field), c.expected);
    }
}

// A 'Y' field of size 255 must come back as all 255 bytes. The trailing zero bytes are kept, not
// trimmed to the six written bytes.
TEST(ParadoxCorpus, BytesFieldKeepsItsFullWidth)
{
    KALVIO_NEED_CORPUS();
    auto t = openCorpus("paradoxdriver/fields/bytes.db");
    Record r;
    t->readRecord(0, r);
    // This is an ASSERT because asBytes() is only meaningful once the value is known to be of kind
    // Bytes.
    ASSERT_EQ(r[0].kind(), Value::Kind::Bytes);
    const Bytes& b = r[0].asBytes();
    ASSERT_EQ(b.size(), 255u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{0x31, 0x00, 0x32, 0x00, 0x33, 0x00}));
    EXPECT_TRUE(std::all_of(b.begin() + 6, b.end(), [](uint8_t x) { return x == 0; }));
}

TEST(ParadoxCorpus, CodePageOverrideAndFallbacks)
{
    KALVIO_NEED_CORPUS();
    // The 3.5 table read as cp866 by request equals the copy whose header says cp866.
    OpenOptions o;
    // The override is given by name and replaces whatever the header says, or its absence.
    o.codePageOverride = "CP866";
    auto a = kalvio::paradox::open(corpus("Rparadox/extdata/of.db"), o);
    auto b = openCorpus("Rparadox/extdata/of_cp866.db");
    ASSERT_EQ(a->recordCount(), b->recordCount());
    Record ra, rb;
    // Every record is compared, not a sample, so any Alpha or name byte that decodes differently
    // fails with its record number.
    for (uint64_t i = 0; i < a->recordCount(); ++i) {
        a->readRecord(i, ra);
        b->readRecord(i, rb);
        ASSERT_EQ(ra, rb) << "record " << i;
    }
    // An override wins over the header: the cp437 table read as cp850 changes its ü.
    OpenOptions latin;
    // Reading COLL.DB as CP1252 instead of its header's page must change the ü of the last record.
    // The expected string therefore differs from the one RecordedValues pins for the same cell,
    // which shows the override took effect.
    latin.codePageOverride = "CP1252";
    auto coll = kalvio::paradox::open(corpus("preston/COLL.DB"), latin);
    EXPECT_EQ(cell(*coll, 357, "Depository"), "Zoologische Staatssammlung M\xC2\x81nchen, Munich, Germany");
    // Only the sort-order id BLROM800 tells the HP Roman-8 character set.
    auto r8 = kalvio::paradox::ParadoxTable::open(corpus("paradoxdriver/db/ROMAN8.db"), {});
    EXPECT_EQ(r8->codePage().name(), "HP-ROMAN8");
    auto v3 = kalvio::paradox::ParadoxTable::open(corpus("paradoxReader/PCLDATA/PCL.DB"), {});
    // The version 3.0 table reports CP437.
    EXPECT_EQ(v3->codePage().name(), "CP437");
}

// A read without blobs must give a BlobStub carrying the stored size. readBlob must then deliver
// that value, and a full read must produce the identical value.
TEST(ParadoxCorpus, BlobsOnDemand)
{
    KALVIO_NEED_CORPUS();
    struct Case {
        const char* path;
        uint64_t row;
        size_t field;
        // Memo sizes count stored bytes, not decoded characters. That is why text values below
        // only have their kind checked, while binary values must match the size exactly.
        int64_t size;   // bytes of the value (memo: in the table's code page)
    } cases[] = {
        {"paradoxdriver/fields/memo.db", 0, 1, 555},
        {"paradoxdriver/fields/memo.db", 1, 1, 12},
        {"paradoxdriver/fields/fmemo.db", 0, 1, 169},
        {"paradoxdriver/fields/fmemo.db", 1, 1, 726},
        {"paradoxdriver/fields/graphic.db", 0, 1, 20078},
        {"paradoxdriver/fields/graphic.db", 1, 1, 9618},
        {"paradoxdriver/fields/graphic.db", 2, 1, 2074678},
        {"paradoxdriver/fields/graphic240.db", 0, 1, 20078},
        {"paradoxdriver/fields/ole.db", 0, 1, 365928},
        {"Rparadox/extdata/TypSammlung.DB", 2, 9, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " row " + std::to_string(c.row));
        auto t = openCorpus(c.path);
        Record r;
        // false leaves blob fields as stubs, which the next two checks rely on.
        t->readRecord(c.row, r, false);
        ASSERT_EQ(r[c.field].kind(), Value::Kind::BlobStub);
        EXPECT_EQ(r[c.field].asBlobStub().size, c.size);
        Value v = t->readBlob(c.row, c.field);
        // Memo and formatted memo decode to Text. Graphic and OLE stay Bytes, and their length
        // must equal the stub's size.
        if (isTextType(t->fields()[c.field].type)) {
            ASSERT_EQ(v.kind(), Value::Kind::Text);
        } else {
            ASSERT_EQ(v.kind(), Value::Kind::Bytes);
            EXPECT_EQ(int64_t(v.asBytes().size()), c.size);
        }
        // A full read reuses r and must reproduce exactly what readBlob returned, so the two paths
        // cannot diverge.
        t->readRecord(c.row, r, true);
        EXPECT_EQ(r[c.field], v);
    }
    auto memo = openCorpus("paradoxdriver/fields/memo.db");
    // The stub size 12 for this row equals the 12 characters of "01234567890\n", newline included.
    EXPECT_EQ(memo->readBlob(1, 1).asText(), "01234567890\n");
    // A stored size of 555 gives 555 decoded characters, so no byte of this memo turns into a
    // multi-byte character.
    EXPECT_EQ(memo->readBlob(0, 1).asText().size(), 555u);
    EXPECT_EQ(memo->readBlob(0, 1).asText().substr(0, 11), "01234567890");
    // Graphics: the 8-byte prefix is not part of the image, which starts with its own header.
    auto g = openCorpus("paradoxdriver/fields/graphic.db");
    Bytes bmp = g->readBlob(1, 1).asBytes();
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // Bytes 2 to 5 are assembled little-endian into the BMP header's total-size field. It must
    // equal 9618, the stub size for this row, so nothing extra is left before or after the image.
    // The cast on bmp[5] keeps the shift by 24 in unsigned range.
    EXPECT_EQ(uint32_t(bmp[2] | bmp[3] << 8 | bmp[4] << 16 | uint32_t(bmp[5]) << 24), 9618u);
    // A non-blob field asked for as a blob gives its value.
    EXPECT_EQ(g->readBlob(0, 2), Value("GIF"));
}

// For three larger tables, 500 random reads on a second handle must equal the records read in
// order.
TEST(ParadoxCorpus, RandomAccessEqualsChainOrder)
{
    KALVIO_NEED_CORPUS();
    for (const char* path : {"paradoxdriver/geog/County.DB", "preston/COLL.DB", "Rparadox/extdata/of_cp866.db"}) {
        SCOPED_TRACE(path);
        auto seq = openCorpus(path);
        // The reference pass reads sequentially on its own handle before any random access
        // happens.
        std::vector<Record> all(seq->recordCount());
        for (uint64_t i = 0; i < seq->recordCount(); ++i)
            seq->readRecord(i, all[i]);
        // A separate handle makes the random reads start without any state the sequential pass
        // built up.
        auto rnd = openCorpus(path);
        // The fixed seed 42 repeats the same 500 picks on every run, so a failing record index can
        // be reproduced.
        std::mt19937 gen(42);
        // The bounds are inclusive, 0 to count-1. Each of the three tables has records, so count-1
        // cannot wrap to the maximum value.
        std::uniform_int_distribution<uint64_t> pick(0, rnd->recordCount() - 1);
        Record r;
        for (int k = 0; k < 500; ++k) {
            uint64_t i = pick(gen);
            rnd->readRecord(i, r);
            ASSERT_EQ(r, all[i]) << "record " << i;
        }
    }
    // The COLL.DB chain runs 1 -> 40 -> 2 ...: the second record in chain order sits in the
    // physically last block, which the file cuts short.
    auto coll = kalvio::paradox::ParadoxTable::open(corpus("preston/COLL.DB"), {});
    // The chain starts at block 1, yet record 1 lives in the shortened last block. Reading it as
    // "AEI" shows that chain order, not file order, sets record indexes.
    EXPECT_EQ(coll->header().firstBlock, 1);
    EXPECT_EQ(cell(*coll, 1, "Acronym"), "AEI");
}

TEST(ParadoxCorpus, CollMatchesItsJsonDump)
{
    KALVIO_NEED_CORPUS();
    // If the JSON file cannot be read, getline yields nothing and expected stays empty, so the
    // size ASSERT below fails instead of passing vacuously.
    std::ifstream in(corpus("preston/COLL.DB.json"));
    std::vector<std::pair<std::string, std::string>> expected;
    std::string line;
    // The lambda finds "name":" in a line and copies characters up to the next unescaped quote. An
    // escape keeps only the character after the backslash. A missing key returns "\\N", so it
    // matches dumpValue's NULL. Example: "Acronym":"ADCO" gives ADCO.
    auto field = [](const std::string& l, const std::string& name) {
        std::string key = "\"" + name + "\":\"";
        size_t p = l.find(key);
        if (p == std::string::npos)
            return std::string("\\N");
        p += key.size();
        std::string out;
        for (; p < l.size() && l[p] != '"'; ++p) {
            if (l[p] == '\\' && p + 1 < l.size())
                ++p;
            out += l[p];
        }
        return out;
    };
    // Each non-empty line is one record, and file order is matched to record index.
    while (std::getline(in, line))
        if (!line.empty())
            expected.emplace_back(field(line, "Acronym"), field(line, "Depository"));
    auto t = openCorpus("preston/COLL.DB");
    // This is an ASSERT so that expected[i] below stays in range for every record.
    ASSERT_EQ(expected.size(), t->recordCount());
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        EXPECT_EQ(cell(*t, i, "Acronym"), expected[i].first) << i;
        EXPECT_EQ(cell(*t, i, "Depository"), expected[i].second) << i;
    }
}

TEST(ParadoxOpen, NotATableAndMissingFiles)
{
    KALVIO_NEED_CORPUS();
    try {
        openCorpus("preston/not-a.DB");
        // FAIL() only runs if the open did not throw, and it ends the test.
        FAIL() << "not-a.DB opened";
    } catch (const Error& e) {
        // The German message carries only the file name, not the full corpus path.
        EXPECT_STREQ(e.what(), "not-a.DB ist keine gültige Tabelle");
    }
    // An index file is not a table.
    EXPECT_THROW(openCorpus("paradoxdriver/fields/long.px"), Error);
    EXPECT_THROW(openCorpus("paradoxdriver/joins/C.X02"), Error);
    // Through the dispatcher: no extension means .DB, and the name's case does not matter.
    auto t = openTable(corpus("paradoxdriver/fields"), "LONG");
    EXPECT_EQ(t->recordCount(), 3u);
}

TEST(ParadoxOpen, SecondaryIndexesMakeTheTableReadOnly)
{
    KALVIO_NEED_CORPUS();
    TempDir dir;
    // The copies are made writable in a fresh folder, and the returned path is C.DB. Copying C.X02
    // and C.Y02 next to it is what gives the table secondary indexes.
    fs::path c = dir.copy({"paradoxdriver/joins/C.DB", "paradoxdriver/joins/C.PX", "paradoxdriver/joins/C.X02",
                           "paradoxdriver/joins/C.Y02"});
    auto t = kalvio::paradox::open(c, {});
    EXPECT_TRUE(t->isReadOnly());
    // The reason must name both the cause and the index file, C.X02.
    EXPECT_NE(t->readOnlyReason().find("Sekundärindizes"), std::string::npos) << t->readOnlyReason();
    EXPECT_NE(t->readOnlyReason().find("C.X02"), std::string::npos) << t->readOnlyReason();
    Record r;
    t->readRecord(0, r);
    // The record comes from the table itself, so the insert can only fail because the table is
    // read-only, not because the record is malformed.
    EXPECT_THROW(t->insertRecord(r), Error);

    // A.db is copied with only its primary index, so it must open writable.
    fs::path a = dir.copy({"paradoxdriver/joins/A.db", "paradoxdriver/joins/A.PX"});
    auto ta = kalvio::paradox::open(a, {});
    EXPECT_FALSE(ta->isReadOnly());
    OpenOptions ro;
    ro.readOnly = true;
    // The readOnly option forces read-only even when no secondary index exists.
    EXPECT_TRUE(kalvio::paradox::open(a, ro)->isReadOnly());
}

// The built tool runs as a child process, and its exit code and combined output are checked for
// dump, schema and a bad file.
TEST(ParadoxTool, DumpAndSchema)
{
    KALVIO_NEED_CORPUS();
    auto run = [](const std::string& args) {
        // "2>&1" merges stderr into the captured text, so error messages can be compared like
        // normal output.
        std::string cmd = std::string(KALVIO_TOOL_PATH) + " " + args + " 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        int rc = pclose(p);
        // pclose returns a wait status, and WEXITSTATUS extracts the tool's exit code from it.
        return std::make_pair(WEXITSTATUS(rc), out);
    };
    auto [rc1, out1] = run("dump " + corpus("paradoxdriver/fields/date7.db").string());
    EXPECT_EQ(rc1, 0);
    // The dump has a tab-separated header line, then one line per record in read order, with \N
    // for NULL. Here the five date7.db records include a NULL date and a NULL time.
    EXPECT_EQ(out1, "DATE\tTIME\n2018-01-01\t10:00:00\n2018-02-01\t10:30:00\n2018-01-02\t09:25:25\n\\N\t10:00:00\n"
                    "2018-01-01\t\\N\n");
    auto [rc2, out2] = run("dump " + corpus("paradoxdriver/fields/memo.db").string());
    EXPECT_EQ(rc2, 0);
    // The memo's newline is written as a backslash and n, so the record stays on one line. The
    // leading 2 is the row's autoincrement Id.
    EXPECT_NE(out2.find("\n2\t01234567890\\n\n"), std::string::npos);
    auto [rc3, out3] = run("schema " + corpus("paradoxdriver/fields/long.db").string());
    EXPECT_EQ(rc3, 0);
    // The schema lists each field's name, type, size, decimals and key flag under German headings,
    // and ends with the record count.
    EXPECT_EQ(out3, "Feld\tTyp\tGröße\tDezimalen\tSchlüssel\nId\tautoinc\t0\t0\tT\nLONG\tlong\t0\t0\tF\n"
                    "# Datensätze: 3\n");
    auto [rc4, out4] = run("dump " + corpus("preston/not-a.DB").string());
    // Exit code 1 and the message come back through the merged stderr.
    EXPECT_EQ(rc4, 1);
    EXPECT_EQ(out4, "not-a.DB ist keine gültige Tabelle\n");
    auto [rc5, out5] = run("dump " + corpus("paradoxdriver/joins/joina.db").string());
    // Only the output is checked here: one S field with three rows.
    EXPECT_EQ(out5, "ID\n1\n2\n3\n");
}

TEST(ParadoxCorpus, ReadFieldsDecodesTheAskedFields)
{
    KALVIO_NEED_CORPUS();
    auto t = openCorpus("Rparadox/extdata/TypSammlung.DB");
    Record all, some;
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, all);
        // Bit i of the mask selects field i, so bits 0, 5 and 9 ask for Alpha, BCD and Memo, which
        // includes a blob. The uint64_t(1) keeps each shift in a 64-bit type.
        t->readFields(i, some, (uint64_t(1) << 0) | (uint64_t(1) << 5) | (uint64_t(1) << 9));
        ASSERT_EQ(some.size(), all.size());
        for (size_t f = 0; f < all.size(); ++f) {
            // The record keeps its full width, and fields that were not asked for must be NULL
            // rather than missing.
            if (f == 0 || f == 5 || f == 9)
                EXPECT_EQ(some[f], all[f]) << i << " " << f;
            else
                EXPECT_TRUE(some[f].isNull()) << i << " " << f;
        }
    }
}
