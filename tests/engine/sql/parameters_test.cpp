// Finding ":name" parameters in statement text: the sharp edges of the rules, case by case.
#include "engine/sql/sql_session.h"

#include <gtest/gtest.h>

using kalvio::sql::parseParameters;

namespace {

struct Case {
    const char* input;
    const char* text;
    std::vector<std::string> names;
};

const Case kCases[] = {
    {"SELECT * FROM t WHERE a = :a", "SELECT * FROM t WHERE a = ?1", {"a"}},
    {"SELECT * FROM t", "SELECT * FROM t", {}},
    // the same name, in any case, shares one placeholder
    {"a = :p1 AND b = :p2 OR c = :P1", "a = ?1 AND b = ?2 OR c = ?1", {"p1", "p2"}},
    // colons inside quotes of either kind are text
    {"WHERE x = 'a:b' AND y = :p", "WHERE x = 'a:b' AND y = ?1", {"p"}},
    {"SELECT \"col:x\" FROM t WHERE :p", "SELECT \"col:x\" FROM t WHERE ?1", {"p"}},
    // a single and a double quote switch the same state
    {"WHERE x = 'it\"s' AND y = :p", "WHERE x = 'it\"s' AND y = :p", {}},
    {"'a' \"b\" :p", "'a' \"b\" ?1", {"p"}},
    // a doubled colon outside quotes is one colon; inside quotes it stays
    {"SELECT a::b", "SELECT a:b", {}},
    {"SELECT ':: x' || :p", "SELECT ':: x' || ?1", {"p"}},
    {"a:::p", "a:?1", {"p"}},
    // what ends a name
    {":a)", "?1)", {"a"}},
    {":a,:b", "?1,?2", {"a", "b"}},
    {":a;", "?1;", {"a"}},
    {":a\nb", "?1\nb", {"a"}},
    {":a\r\nb", "?1\r\nb", {"a"}},
    {":a b", "?1 b", {"a"}},
    {":a\tb c", "?1 c", {"a\tb"}},      // a tab does not end a name
    {":a:b c", "?1 c", {"a:b"}},        // nor does a colon
    {":a=1", "?1", {"a=1"}},            // nor an operator
    // quoted names lose their quotes; blanks inside the quotes belong to the name
    {":\"my name\" = 1", "?1 = 1", {"my name"}},
    {":'x'", "?1", {"x"}},
    {":\"a\"b c", "?1 c", {"a\"b"}},
    // quotes inside a name switch the state as well
    {":a'b c' d", "?1 d", {"a'b c'"}},
    // an unclosed quote in a name runs to the end
    {":\"open name, more", "?1", {"open name, more"}},
    // a colon with no name before a delimiter or the end is a parameter with an empty name
    {"x = :", "x = ?1", {""}},
    {"x = : y", "x = ?1 y", {""}},
    // names in UTF-8
    {"WHERE Größe = :Größe", "WHERE Größe = ?1", {"Größe"}},
    {"", "", {}},
};

TEST(SqlParameters, TableOfCases)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto p = parseParameters(c.input);
        EXPECT_EQ(p.text, c.text);
        EXPECT_EQ(p.names, c.names);
    }
}

// Where a byte of the text SQLite sees lies in the statement as written: each character of the
// statement that SQLite sees unchanged maps back onto itself; a placeholder onto its parameter.
TEST(SqlParameters, OffsetsInTheStatement)
{
    struct Case {
        const char* input;
        const char* mark;  // found in both texts: its first byte maps to its place in the input
    };
    const Case cases[] = {
        {"SELECT x FROM t", "x"},
        {"WHERE a = :kunde AND x = 1", "x ="},
        {"WHERE a = :\"mein name\" AND x = 1", "x ="},
        {"SELECT a::b, x", "x"},
        {"a = :p1 AND b = :p2 OR c = :P1 AND x", "x"},
        {"WHERE 'a:b' = :p\r\nAND x", "x"},
        {":a,:b,:c,:d,:e,:f,:g,:h,:i,:j,:k,:l x", " x"},  // "?12" is longer than ":l"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = c.input;
        auto p = parseParameters(input);
        const size_t inText = p.text.rfind(c.mark), inInput = input.rfind(c.mark);
        ASSERT_NE(inText, std::string::npos);
        EXPECT_EQ(p.statementOffset(inText), inInput);
        EXPECT_EQ(p.statementOffset(0), 0u);
    }
    // The bytes of a placeholder stay within its parameter.
    auto p = parseParameters("x = :kunde");
    EXPECT_EQ(p.statementOffset(4), 4u);  // "?" -> ":"
    EXPECT_EQ(p.statementOffset(5), 5u);  // "1" -> "k"
    p = parseParameters(":a,:b,:c,:d,:e,:f,:g,:h,:i,:j,:k,:l");
    const std::string_view twelfth = "?12";
    const size_t at = p.text.rfind(twelfth);
    EXPECT_EQ(p.statementOffset(at), 33u);      // ":l"
    EXPECT_EQ(p.statementOffset(at + 2), 34u);  // "2" -> "l"
}

} // namespace
