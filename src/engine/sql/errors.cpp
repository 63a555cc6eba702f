// SQLite's failures in German: the kind of fault, where it lies, then SQLite's own words.
#include "engine/sql/sql_session.h"

#include <sqlite3.h>

#include <algorithm>

namespace kalvio::sql {

namespace {

// The kind used when no entry of kKinds fits. isStatementError also accepts it as the start of a
// message.
constexpr const char* kGeneral = "Fehler in der SQL-Anweisung";

// The kind of a fault by SQLite's result code (extended where it has one) or by the words of
// its message. The first entry that fits names the kind; without one it is kGeneral.
struct Kind {
    int code;             // 0: any code
    const char* pattern;  // nullptr: any message
    const char* text;
};

// Order matters because the first fit wins. Exact extended constraint codes come first, then
// message patterns that fit any code, then the bare SQLITE_CONSTRAINT catch-all. A constraint
// fault whose code is only the primary one can still be told apart by its words. Every text here
// is also a prefix that isStatementError recognises.
const Kind kKinds[] = {
    {SQLITE_CONSTRAINT_PRIMARYKEY, nullptr, "Doppelter Schlüsselwert"},
    {SQLITE_CONSTRAINT_UNIQUE, nullptr, "Doppelter Schlüsselwert"},
    {SQLITE_CONSTRAINT_NOTNULL, nullptr, "Pflichtfeld ohne Wert"},
    {SQLITE_CONSTRAINT_CHECK, nullptr, "Prüfbedingung verletzt"},
    {SQLITE_CONSTRAINT_FOREIGNKEY, nullptr, "Fremdschlüssel verletzt"},
    {0, "UNIQUE constraint failed", "Doppelter Schlüsselwert"},
    {0, "NOT NULL constraint failed", "Pflichtfeld ohne Wert"},
    {0, "CHECK constraint failed", "Prüfbedingung verletzt"},
    {SQLITE_CONSTRAINT, nullptr, "Integritätsbedingung verletzt"},
    {SQLITE_MISMATCH, nullptr, "Falscher Datentyp"},
    {SQLITE_TOOBIG, nullptr, "Wert zu groß"},
    {SQLITE_READONLY, nullptr, "Schreibgeschützt"},
    {0, "syntax error", "Syntaxfehler in der SQL-Anweisung"},
    {0, "unrecognized token", "Syntaxfehler in der SQL-Anweisung"},
    {0, "incomplete input", "Unvollständige SQL-Anweisung"},
    {0, "no such table", "Unbekannte Tabelle in der SQL-Anweisung"},
    {0, "no such column", "Unbekannte Spalte in der SQL-Anweisung"},
    {0, "has no column named", "Unbekannte Spalte in der SQL-Anweisung"},
    {0, "ambiguous column name", "Mehrdeutiger Spaltenname in der SQL-Anweisung"},
    {0, "duplicate column name", "Doppelter Spaltenname in der SQL-Anweisung"},
    {0, "no such function", "Unbekannte Funktion in der SQL-Anweisung"},
    {0, "wrong number of arguments", "Falsche Anzahl von Argumenten in der SQL-Anweisung"},
    {0, "values were supplied", "Falsche Anzahl von Werten in der SQL-Anweisung"},  // table t has 2 columns but 3 ...
    {0, " values for ", "Falsche Anzahl von Werten in der SQL-Anweisung"},          // 1 values for 2 columns
    {0, "must have the same number of terms", "Falsche Anzahl von Werten in der SQL-Anweisung"},
    {0, "same number of result columns", "Falsche Anzahl von Spalten in der SQL-Anweisung"},
    {0, "columns - expected", "Falsche Anzahl von Spalten in der SQL-Anweisung"},  // sub-select returns 2 ...
    {0, "misuse of aggregate", "Falsch verwendete Aggregatfunktion in der SQL-Anweisung"},
    {0, "term out of range", "Spaltennummer außerhalb des Bereichs in der SQL-Anweisung"},
    {0, "no such collation sequence", "Unbekannte Sortierfolge in der SQL-Anweisung"},
    {0, "no tables specified", "Keine Tabelle in der SQL-Anweisung"},
    {0, "integer overflow", "Zahlenüberlauf"},
};

// Scans kKinds in order and returns the text of the first entry whose code and pattern both fit.
// The pattern is matched anywhere in SQLite's message, case-sensitively.
const char* kindOf(int code, const std::string& text)
{
    for (const Kind& k : kKinds) {
        // A primary code fits its extended codes as well; an extended code only itself.
        const bool codeFits = k.code == 0 || k.code == code || (k.code <= 0xff && k.code == (code & 0xff));
        if (codeFits && (!k.pattern || text.find(k.pattern) != std::string::npos))
            return k.text;
    }
    return kGeneral;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

} // namespace

// Counts a 1-based line and column up to `offset`, which is first clamped to the statement's
// length. Columns count characters, not bytes.
std::string positionInStatement(const std::string& statement, size_t offset)
{
    offset = std::min(offset, statement.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        const char c = statement[i];
        if (c == '\r' && i + 1 < statement.size() && statement[i + 1] == '\n')
            continue;  // CRLF ends the line at its LF
        if (c == '\r' || c == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            // UTF-8 continuation bytes (10xxxxxx) do not advance the column, so a two-byte "ä"
            // counts as one character.
            ++column;  // one character per UTF-8 lead byte
        }
    }
    // Trailing whitespace is ignored when deciding whether the statement spans lines. A one-line
    // statement ending in a newline reports only the column.
    size_t last = statement.size();
    while (last > 0 && isSpace(statement[last - 1]))
        --last;
    const bool severalLines = statement.find_first_of("\r\n") < last;
    std::string out = "an Zeichen " + std::to_string(column);
    if (severalLines)
        out += " in Zeile " + std::to_string(line);
    return out;
}

// Builds "<kind>[ an Zeichen C[ in Zeile L]][: <SQLite text>]". An offset past the end of the
// statement drops the position instead of clamping it.
std::string statementError(int code, const std::string& sqliteText, const std::string& statement,
                           std::optional<size_t> offset)
{
    std::string out = kindOf(code, sqliteText);
    if (offset && *offset <= statement.size())
        out += ' ' + positionInStatement(statement, *offset);
    if (!sqliteText.empty())
        out += ": " + sqliteText;
    return out;
}

// Recognises the shapes statementError produces: a kind text followed by the end of the message,
// by ':', or by " an " (a position).
bool isStatementError(const std::string& message)
{
    auto startsAs = [&](const char* kind) {
        const std::string k = kind;
        // The first compare ensures the message is at least as long as the kind, so reading at
        // k.size() after the length check stays in range.
        return message.compare(0, k.size(), k) == 0 &&
               (message.size() == k.size() || message[k.size()] == ':' || message.compare(k.size(), 4, " an ") == 0);
    };
    if (startsAs(kGeneral))
        return true;
    return std::any_of(std::begin(kKinds), std::end(kKinds), [&](const Kind& k) { return startsAs(k.text); });
}

} // namespace kalvio::sql
