// The types of CSV columns: each inferred from all the column's values (the narrowest type that
// takes every one of them as written, text otherwise), each value converted exactly, and the
// types a schema file gives, with German errors for values that do not fit.
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/text/csv_types.h"

#include <gtest/gtest.h>

using namespace kalvio;
using namespace kalvio::text;

namespace {

// One column with these cells, inferred for a table of format `to` in code page `cp`.
CsvColumn infer(const std::vector<std::string>& cells, TableFormat to = TableFormat::Paradox,
                const std::string& cp = "CP1252")
{
    // The inference gets a single header name and the target code page. Each cell is added as a
    // one-cell record, so the column's kind and size come from every value added before columns()
    // is asked for the format `to`.
    CsvInference inference({"Spalte"}, CodePage::get(cp));
    for (const auto& c : cells)
        inference.add({c});
    // at(0) takes the one column that the single header name produces. If columns() returned none,
    // at() would throw std::out_of_range rather than read past the end.
    return inference.columns(to).at(0);
}

// One row of the inference table: the cells, the target format, and the expected kind, field type,
// size and decimals. A size of 0 means the size is not checked. Decimals are always compared, so a
// 0 there is itself an expectation.
struct InferCase {
    const char* what;
    std::vector<std::string> cells;
    TableFormat to;
    CsvKind kind;
    FieldType type;
    int size = 0;
    int decimals = 0;
};

// Short aliases for the three target formats, so each case fits on one or two lines.
constexpr auto Px = TableFormat::Paradox;
constexpr auto Db = TableFormat::DBase;
constexpr auto Tx = TableFormat::Text;

TEST(CsvTypes, InfersEachColumnFromAllItsValues)
{
    // 300 bytes of text. With this length the Paradox and dBASE cases below expect a memo, while a
    // text table keeps it as an alpha field of size 300.
    const std::string longText(300, 'x');
    // Sizes follow the widest value. For dBASE integers, "-120" is 4 characters with its sign,
    // giving size 4. For the decimals "9.90", "12.5", "3", "-0.125", the widest integer part "12"
    // (2) plus the largest scale 3 (from "-0.125") gives size 5 with 3 decimals. For "1,5" and
    // "2,25", 1 + 2 gives size 3.
    const InferCase cases[] = {
        {"small integers", {"1", "-20", "300"}, Px, CsvKind::Integer, FieldType::Short},
        {"integers beyond 16 bits", {"1", "70000"}, Px, CsvKind::Integer, FieldType::Long},
        {"integers beyond 32 bits", {"-5000000000"}, Px, CsvKind::Integer, FieldType::LargeInt},
        {"integers for dBASE: as wide as the widest", {"7", "-120", "99"}, Db, CsvKind::Integer,
         FieldType::LargeInt, 4},
        {"0 and 1 stay numbers", {"0", "1", "1"}, Px, CsvKind::Integer, FieldType::Short},
        {"the largest 64-bit integer", {"9223372036854775807"}, Px, CsvKind::Integer, FieldType::LargeInt},
        {"decimals: the largest scale", {"9.90", "12.5", "3", "-0.125"}, Px, CsvKind::Decimal, FieldType::BCD, 5, 3},
        {"decimals with a comma", {"1,5", "2,25"}, Db, CsvKind::Decimal, FieldType::BCD, 3, 2},
        {"a point and a comma in one column", {"1.5", "2,5"}, Px, CsvKind::Text, FieldType::Alpha, 3},
        {"leading zeros are text (postcodes)", {"01067", "12345"}, Px, CsvKind::Text, FieldType::Alpha, 5},
        {"a plus sign is text", {"+49301234"}, Px, CsvKind::Text, FieldType::Alpha, 9},
        {"no digit before the point", {".5"}, Px, CsvKind::Text, FieldType::Alpha, 2},
        {"exponents are text", {"1e5"}, Px, CsvKind::Text, FieldType::Alpha, 3},
        {"thousands marks are text", {"1.000,50"}, Px, CsvKind::Text, FieldType::Alpha, 8},
        {"beyond 64 bits is text", {"12345678901234567890"}, Px, CsvKind::Text, FieldType::Alpha, 20},
        {"more than 18 places is text", {"0.1234567890123456789"}, Px, CsvKind::Text, FieldType::Alpha, 21},
        {"ISO and German dates", {"2024-03-31", "31.12.1999", "1.2.2003"}, Px, CsvKind::Date, FieldType::Date},
        {"a date that does not exist is text", {"2024-03-31", "2023-02-29"}, Px, CsvKind::Text, FieldType::Alpha, 10},
        {"a two-digit year is text", {"31.12.99"}, Px, CsvKind::Text, FieldType::Alpha, 8},
        {"timestamps", {"2024-03-31 10:00:00", "2024-01-01T00:00:01.250", "31.12.1999 23:59"}, Px,
         CsvKind::Timestamp, FieldType::Timestamp},
        {"dates among timestamps", {"2024-03-31", "2024-03-31 10:00"}, Px, CsvKind::Timestamp, FieldType::Timestamp},
        {"a time zone is text", {"2024-03-31T10:00:00Z"}, Px, CsvKind::Text, FieldType::Alpha, 20},
        {"logical words", {"ja", "nein", "J", "N", "true", "FALSE", "Y", "n", "T", "f", "Wahr", "falsch", "yes", "No"},
         Px, CsvKind::Logical, FieldType::Logical},
        {"logical and 1 is text", {"ja", "1"}, Px, CsvKind::Text, FieldType::Alpha, 2},
        {"numbers and dates are text", {"5", "2024-03-31"}, Px, CsvKind::Text, FieldType::Alpha, 10},
        {"empty cells decide nothing", {"", "5", ""}, Px, CsvKind::Integer, FieldType::Short},
        {"only empty cells: text of length 1", {"", ""}, Db, CsvKind::Empty, FieldType::Alpha, 1},
        {"no records at all", {}, Px, CsvKind::Empty, FieldType::Alpha, 1},
        {"blanks are text", {" ", "5"}, Px, CsvKind::Text, FieldType::Alpha, 1},
        {"text: its longest length in the code page", {"abc", "M\xC3\xBC\xC3\x9F" "e"}, Px, CsvKind::Text,
         FieldType::Alpha, 4},
        {"text too long for dBASE becomes a memo", {"a", longText}, Db, CsvKind::Text, FieldType::Memo},
        {"text too long for Paradox becomes a memo", {longText}, Px, CsvKind::Text, FieldType::Memo},
        {"a text table takes long text", {longText}, Tx, CsvKind::Text, FieldType::Alpha, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CsvColumn col = infer(c.cells, c.to);
        // Kinds are compared as ints and field types through typeName, so a mismatch prints a
        // readable value instead of bytes.
        EXPECT_EQ(int(col.kind), int(c.kind));
        EXPECT_EQ(typeName(col.field.type), typeName(c.type));
        // Only cases that give a size check it. Types such as Short, Date or Memo leave it 0 and
        // skip this.
        if (c.size) {
            EXPECT_EQ(col.field.size, c.size);
        }
        // Decimals are compared for every case: a non-decimal column must report 0 places.
        EXPECT_EQ(col.field.decimals, c.decimals);
        // Whatever the type, every cell of the column converts to a value of it.
        for (const auto& cell : c.cells)
            EXPECT_NO_THROW(col.value(cell)) << cell;
    }
}

TEST(CsvTypes, MeasuresTextInTheTargetCodePage)
{
    // "Müße": 4 bytes in CP1252, 6 in UTF-8.
    EXPECT_EQ(infer({"M\xC3\xBC\xC3\x9F" "e"}, Px, "CP1252").field.size, 4);
    // UTF-8 stores ü and ß as two bytes each: 1 + 2 + 2 + 1 = 6, against 4 single bytes in CP1252.
    EXPECT_EQ(infer({"M\xC3\xBC\xC3\x9F" "e"}, Px, "UTF-8").field.size, 6);
}

TEST(CsvTypes, TellsWhatNumberFieldsNeed)
{
    // For "-0.5", "123.25" and the empty cell, intWidth 3 comes from "123" and places 2 from
    // ".25". The empty cell changes neither value.
    CsvColumn dec = infer({"-0.5", "123.25", ""}, Db);
    // any is true once at least one non-empty value was seen.
    EXPECT_TRUE(dec.any);
    EXPECT_EQ(dec.intWidth, 3);
    EXPECT_EQ(dec.places, 2);
    CsvColumn neg = infer({"-0.5"}, Db);
    EXPECT_EQ(neg.intWidth, 2);  // "-0"
    // offSecond differs between a fraction of .250 (false) and .999 (true) for otherwise equal
    // timestamps.
    EXPECT_FALSE(infer({"2024-01-01 10:00:00.250"}).offSecond);
    EXPECT_TRUE(infer({"2024-01-01 10:00:00.999"}).offSecond);
    // A column of only empty cells reports no value at all.
    EXPECT_FALSE(infer({"", ""}).any);
}

TEST(CsvTypes, ConvertsEachValueExactly)
{
    // The cells the column is inferred from, the one cell converted with that column, and the
    // exact value expected.
    struct Case {
        std::vector<std::string> column;
        std::string cell;
        Value want;
    };
    // Worked timestamp: 23:59:58.001 is 23·3600000 + 59·60000 + 58·1000 + 1 = 86398001 ms, added
    // to the day count times 86400000. "9.90" must compare equal to the Decimal parsed from "9.9".
    // Empty cells convert to the null Value in both a text and an integer column.
    const Case cases[] = {
        {{"5", "-20"}, "-20", Value(int64_t(-20))},
        {{"9223372036854775807"}, "9223372036854775807", Value(int64_t(9223372036854775807))},
        {{"9.90", "1"}, "9.90", Value(*Decimal::parse("9.9"))},
        {{"9.90", "1"}, "1", Value(*Decimal::parse("1"))},
        {{"1,5"}, "1,5", Value(*Decimal::parse("1.5"))},
        {{"0.000000000000000001"}, "0.000000000000000001", Value(*Decimal::parse("0.000000000000000001"))},
        {{"31.12.1999"}, "31.12.1999", Value(Date{daysFromCivil(1999, 12, 31)})},
        {{"2024-02-29 23:59:58.001"}, "2024-02-29 23:59:58.001",
         Value(Timestamp{int64_t(daysFromCivil(2024, 2, 29)) * 86400000 + 86398001})},
        {{"ja", "nein"}, "nein", Value(false)},
        {{"ja", "nein"}, "ja", Value(true)},
        {{"x", " a "}, " a ", Value(" a ")},
        {{"x", "5"}, "", Value()},
        {{"5", ""}, "", Value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        // Each case infers its own column with the default Paradox target and CP1252, then
        // converts one cell.
        EXPECT_EQ(infer(c.column).value(c.cell), c.want);
    }
}

TEST(CsvTypes, NamesColumnsFromTheHeader)
{
    // Names are trimmed. A name that is empty or blank after trimming becomes "Feld" plus its
    // 1-based position: "" at position 2 gives Feld2, and "\t" at position 3 gives Feld3.
    EXPECT_EQ(csvFieldNames({" Name ", "", "\t", "Ort"}),
              (std::vector<std::string>{"Name", "Feld2", "Feld3", "Ort"}));
}

TEST(CsvTypes, ASchemaGivesTypesAndRefusesWhatDoesNotFit)
{
    // Five fields in one section. Only CHAR and FLOAT carry widths here, so NUMBER, DATE and
    // LONGINT rely on the schema reader's defaults.
    Schema schema = parseSchema("[X]\nFIELD1 = Name,CHAR,4\nFIELD2 = Menge,NUMBER\nFIELD3 = Preis,FLOAT,10,2\n"
                                "FIELD4 = Tag,DATE\nFIELD5 = Nr,LONGINT\n",
                                "x.sch");
    auto columns = csvColumnsFromSchema(schema, CodePage::get("CP1252"));
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_EQ(typeName(columns[0].field.type), "alpha");
    EXPECT_EQ(columns[0].field.size, 4);
    // NUMBER maps to short and LONGINT to long, so their ranges decide the refusals below.
    EXPECT_EQ(typeName(columns[1].field.type), "short");
    EXPECT_EQ(typeName(columns[4].field.type), "long");
    // Values as the schema's types read them.
    EXPECT_EQ(columns[0].value("M\xC3\xBC\xC3\x9F" "e"), Value("M\xC3\xBC\xC3\x9F" "e"));  // 4 bytes in CP1252
    EXPECT_EQ(columns[1].value("-300"), Value(int64_t(-300)));
    // The FLOAT column reads a comma decimal as the double 2.5, not as a Decimal.
    EXPECT_EQ(columns[2].value("2,5"), Value(2.5));
    EXPECT_EQ(columns[3].value("31.12.1999"), Value(Date{daysFromCivil(1999, 12, 31)}));
    // An empty cell is null even when the schema's type would refuse other non-numbers.
    EXPECT_EQ(columns[4].value(""), Value());

    // Each tuple is a column index, a cell, and the exact German message. "Meyer" is 5 characters
    // for a CHAR of 4. 70000 exceeds the short range. 3000000000 exceeds the 32-bit long range. 30
    // February does not exist.
    const std::tuple<size_t, std::string, std::string> refused[] = {
        {0, "Meyer", "Text 'Meyer' ist zu lang für Feld 'Name'"},
        {1, "70000", "Wert '70000' liegt außerhalb des Bereichs von Feld 'Menge'"},
        {1, "1.5", "'1.5' ist kein gültiger Integerwert für Feld 'Menge'"},
        {2, "zwei", "'zwei' ist kein gültiger Fließkommawert für Feld 'Preis'"},
        {3, "30.02.2024", "'30.02.2024' ist kein gültiges Datum für Feld 'Tag'"},
        {4, "3000000000", "Wert '3000000000' liegt außerhalb des Bereichs von Feld 'Nr'"},
    };
    // A conversion that does not throw is a failure. A thrown Error must carry exactly the
    // expected text.
    for (const auto& [k, cell, message] : refused) {
        SCOPED_TRACE(cell);
        try {
            columns[k].value(cell);
            ADD_FAILURE() << "converted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

} // namespace
