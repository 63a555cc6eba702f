// dBASE key expressions as the key of a server index: the forms with an exact counterpart and
// the ones without.
#include "engine/pg/pg_index.h"

#include <gtest/gtest.h>

using namespace kalvio::pg;

namespace {

// Builds a Column from its file-side name, its server-side name and its type oid, leaving the
// other members at their defaults. The cases below match expressions against original and expect
// keys built from name.
Column col(const char* original, const char* name, uint32_t oid)
{
    Column c;
    c.original = original;
    c.name = name;
    c.oid = oid;
    return c;
}

// Joins key parts with ", " so that a whole key compares as one string. An empty vector yields "",
// which the cases use for no counterpart. Example: {"\"city\"", "\"name\" DESC"} gives "\"city\",
// \"name\" DESC".
std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& e : v)
        s += (s.empty() ? "" : ", ") + e;
    return s;
}

} // namespace

// With descending set, every part of a compound key gets DESC, not only the last one, as the
// three-part case shows.
TEST(PgIndex, KeyExpressionsWithACounterpartAndWithout)
{
    std::vector<Column> cols = {col("NAME", "name", kVarchar), col("CITY", "city", kVarchar),
                                col("BORN", "born", kDate), col("AMOUNT", "amount", kNumeric),
                                col("NOTES", "notes", kText), col("Straße", "strasse", kVarchar)};
    struct Case {
        const char* expression;
        bool descending;
        const char* key;  // empty: no counterpart
    } cases[] = {
        {"NAME", false, "\"name\""},
        {"name  ", false, "\"name\""},
        {"kunden->NAME", false, "\"name\""},
        {"AMOUNT", true, "\"amount\" DESC"},
        {"UPPER(NAME)", false, "upper(\"name\")"},
        {"upper( name )", false, "upper(\"name\")"},
        {"DTOS(BORN)", false, "\"born\""},
        {"CITY+NAME", false, "\"city\", \"name\""},
        {"CITY + UPPER(NAME) + DTOS(BORN)", true, "\"city\" DESC, upper(\"name\") DESC, \"born\" DESC"},
        {"BORN", false, "\"born\""},
        {"AMOUNT+AMOUNT", false, ""},      // numeric addition
        {"CITY+BORN", false, ""},          // date arithmetic
        {"UPPER(AMOUNT)", false, ""},
        {"DTOS(NAME)", false, ""},
        {"LEFT(NAME,3)", false, ""},
        {"STR(AMOUNT,10)", false, ""},
        {"LOWER(NAME)", false, ""},
        {"NOTES", false, ""},              // memo
        {"MISSING", false, ""},
        {"NAME+", false, ""},
        {"UPPER(NAME", false, ""},
        {"NAME CITY", false, ""},
        {"", false, ""},
        {"Straße", false, ""},             // not an xBase name
    };
    for (const auto& c : cases)
        EXPECT_EQ(joined(indexKeyFor(c.expression, c.descending, cols)), c.key) << c.expression;
}

// Field numbers count from 1 into cols. 0 and 5 fall outside and give no key. A memo or bytea
// column anywhere in the list empties the whole key ({1, 4}). An empty descending list leaves the
// part ascending ({1} with {}).
TEST(PgIndex, FieldNumbersBecomeColumnsOrNothing)
{
    std::vector<Column> cols = {col("ID", "id", kInt4), col("Name", "name", kVarchar), col("Notiz", "notiz", kText),
                                col("Bild", "bild", kBytea)};
    struct Case {
        std::vector<uint16_t> fields;
        std::vector<bool> descending;
        const char* key;
    } cases[] = {
        {{2}, {false}, "\"name\""},
        {{2, 1}, {true, false}, "\"name\" DESC, \"id\""},
        {{1}, {}, "\"id\""},
        {{0}, {false}, ""},
        {{5}, {false}, ""},
        {{3}, {false}, ""},  // memo
        {{1, 4}, {false, false}, ""},
        {{}, {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joined(indexKeyForFields(c.fields, c.descending, cols)), c.key) << c.key;
}
