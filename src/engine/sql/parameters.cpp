// Finding ":name" parameters in statement text and numbering them for SQLite.
#include "engine/sql/sql_session.h"

#include <algorithm>

namespace kalvio::sql {

namespace {

// Only single and double quotes toggle the quoted state. A doubled quote such as in 'it''s'
// toggles twice and leaves the state as it was.
bool isQuote(char c) { return c == '\'' || c == '"'; }

// Only these six characters end a parameter name outside quotes.
bool endsName(char c) { return c == '\n' || c == '\r' || c == ' ' || c == ')' || c == ',' || c == ';'; }

// Case-insensitive for ASCII letters only; other bytes must match exactly.
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// Copies the text and replaces each ":name" outside quotes by "?N". N is the 1-based slot of the
// first earlier name that matches case-insensitively, so ":Kd = :kd" becomes "?1 = ?1" with names
// {"Kd"}. Each pair in `stretches` is (offset in text, offset in statement), recorded wherever the
// two texts stop running in step.
ParsedStatement parseParameters(const std::string& s)
{
    ParsedStatement out;
    out.text.reserve(s.size());
    bool quoted = false;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (isQuote(c)) {
            quoted = !quoted;
            out.text += c;
            ++i;
            continue;
        }
        if (c != ':' || quoted) {
            out.text += c;
            ++i;
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == ':') {
            out.text += ':';
            i += 2;
            // "::" leaves one ':' in the text, so a new stretch realigns the offsets after it.
            out.stretches.emplace_back(out.text.size(), i);
            continue;
        }
        // A parameter: its name runs to the next delimiter outside quotes. Quotes inside the name
        // switch the same state as quotes anywhere else.
        out.stretches.emplace_back(out.text.size(), i);
        size_t start = ++i;
        while (i < s.size() && (quoted || !endsName(s[i]))) {
            if (isQuote(s[i]))
                quoted = !quoted;
            ++i;
        }
        std::string name = s.substr(start, i - start);
        // A quoted name such as :"a b" loses one leading quote and one trailing quote.
        if (!name.empty() && isQuote(name.front())) {
            name.erase(0, 1);
            if (!name.empty() && isQuote(name.back()))
                name.pop_back();
        }
        size_t index = 0;
        while (index < out.names.size() && !sameName(out.names[index], name))
            ++index;
        if (index == out.names.size())
            out.names.push_back(name);
        out.text += '?';
        out.text += std::to_string(index + 1);
        // Maps the end of the placeholder back to the end of the name in the statement.
        out.stretches.emplace_back(out.text.size(), i);
    }
    return out;
}

// Finds the last stretch at or before the offset and adds the remaining distance. Example:
// statement ":kunde = 1" gives text "?1 = 1" and stretches (0,0),(2,6). Text offset 3 (the '=')
// maps to 6 + 1 = 7, the '=' of the statement.
size_t ParsedStatement::statementOffset(size_t offsetInText) const
{
    size_t text = 0, statement = 0;
    for (const auto& [t, s] : stretches) {
        if (t > offsetInText) {
            // A placeholder may be longer than its parameter: stay within the parameter.
            return std::min(statement + (offsetInText - text), s > statement ? s - 1 : statement);
        }
        text = t;
        statement = s;
    }
    return statement + (offsetInText - text);
}

} // namespace kalvio::sql
