// A plain UPDATE of one table run as a scan whose rows are written as it reaches them.
#include "engine/sql/direct_update.h"

#include "engine/sql/vtab.h"

#include <sqlite3.h>

#include <atomic>
#include <initializer_list>

namespace kalvio::sql::detail {

namespace {

std::atomic<bool> g_direct{true};
std::atomic<uint64_t> g_runs{0};

// One token of statement text: a word, a quoted name, a string, or a single character.
struct Token {
    enum Kind { End, Word, Name, Other } kind = End;
    size_t begin = 0, end = 0;
    std::string text;  // a word or a name without its quotes
};

class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // The next token; false when the text is malformed (an open quote or comment).
    bool next(Token& t)
    {
        skipSpace();
        t = Token{};
        t.begin = t.end = i_;
        if (bad_)
            return false;
        if (i_ >= s_.size())
            return true;
        char c = s_[i_];
        auto quoted = [&](char close, Token::Kind kind) {
            ++i_;
            for (;;) {
                if (i_ >= s_.size())
                    return false;
                if (s_[i_] == close) {
                    if (close != ']' && i_ + 1 < s_.size() && s_[i_ + 1] == close) {
                        t.text += close;
                        i_ += 2;
                        continue;
                    }
                    ++i_;
                    break;
                }
                t.text += s_[i_++];
            }
            t.kind = kind;
            return true;
        };
        bool ok = true;
        if (c == '"')
            ok = quoted('"', Token::Name);
        else if (c == '`')
            ok = quoted('`', Token::Name);
        else if (c == '[')
            ok = quoted(']', Token::Name);
        else if (c == '\'')
            ok = quoted('\'', Token::Other);
        else if (isWordChar(c)) {
            while (i_ < s_.size() && isWordChar(s_[i_]))
                t.text += s_[i_++];
            t.kind = Token::Word;
        } else {
            t.text = c;
            t.kind = Token::Other;
            ++i_;
        }
        t.end = i_;
        return ok;
    }

private:
    static bool isWordChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               (static_cast<unsigned char>(c) & 0x80);
    }

    void skipSpace()
    {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '-' && i_ + 1 < s_.size() && s_[i_ + 1] == '-') {
                while (i_ < s_.size() && s_[i_] != '\n')
                    ++i_;
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
                size_t close = s_.find("*/", i_ + 2);
                if (close == std::string_view::npos) {
                    bad_ = true;
                    i_ = s_.size();
                    return;
                }
                i_ = close + 2;
            } else {
                return;
            }
        }
    }

    std::string_view s_;
    size_t i_ = 0;
    bool bad_ = false;
};

bool isWord(const Token& t, const char* word)
{
    return t.kind == Token::Word && sqlite3_stricmp(t.text.c_str(), word) == 0;
}

bool isAnyWord(const Token& t, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (isWord(t, w))
            return true;
    return false;
}

// Words that end or change the plain form where they stand outside parentheses in a value or
// the condition (FROM also stands in "IS DISTINCT FROM": such a statement is left to SQLite).
bool isClauseWord(const Token& t)
{
    return isAnyWord(t, {"FROM", "RETURNING", "ORDER", "LIMIT", "SET", "WHERE", "UPDATE"});
}

// Reads an expression up to the end, a ";" or, in an assignment, a "," or WHERE outside
// parentheses; `t` is left on that token. nullopt when it is empty, unbalanced or holds a
// clause word.
std::optional<std::string> expression(Lexer& lex, Token& t, std::string_view s, bool assignment)
{
    size_t begin = std::string::npos, end = 0;
    int depth = 0;
    for (;;) {
        if (!lex.next(t))
            return std::nullopt;
        const bool top = depth == 0;
        if (t.kind == Token::End || (top && t.kind == Token::Other && (t.text == ";" || (assignment && t.text == ","))) ||
            (top && assignment && isWord(t, "WHERE")))
            break;
        if (top && isClauseWord(t))
            return std::nullopt;
        if (t.kind == Token::Other && t.text == "(")
            ++depth;
        if (t.kind == Token::Other && t.text == ")" && --depth < 0)
            return std::nullopt;
        if (begin == std::string::npos)
            begin = t.begin;
        end = t.end;
    }
    if (begin == std::string::npos || depth != 0)
        return std::nullopt;
    return std::string(s.substr(begin, end - begin));
}

} // namespace

std::optional<UpdateText> splitUpdate(std::string_view s)
{
    Lexer lex(s);
    Token t;
    if (!lex.next(t) || !isWord(t, "UPDATE"))
        return std::nullopt;
    UpdateText out;
    // The target: a name, maybe qualified, maybe with an alias, up to SET.
    size_t targetBegin = std::string::npos, targetEnd = 0;
    for (;;) {
        if (!lex.next(t) || t.kind == Token::End)
            return std::nullopt;
        if (isWord(t, "SET"))
            break;
        if ((t.kind == Token::Other && t.text != ".") || isClauseWord(t) ||
            isAnyWord(t, {"OR", "INDEXED", "NOT"}))
            return std::nullopt;  // a conflict clause, INDEXED BY, NOT INDEXED
        if (targetBegin == std::string::npos)
            targetBegin = t.begin;
        targetEnd = t.end;
    }
    if (targetBegin == std::string::npos)
        return std::nullopt;
    out.target = std::string(s.substr(targetBegin, targetEnd - targetBegin));
    // Assignments: a single column, "=", an expression up to a "," or WHERE outside parentheses.
    bool where = false;
    for (;;) {
        if (!lex.next(t) || (t.kind != Token::Word && t.kind != Token::Name) || isClauseWord(t))
            return std::nullopt;
        std::string column = t.text;
        if (!lex.next(t) || t.text != "=" || t.kind != Token::Other)
            return std::nullopt;
        auto value = expression(lex, t, s, true);
        if (!value)
            return std::nullopt;
        out.columns.push_back(std::move(column));
        out.values.push_back(std::move(*value));
        where = isWord(t, "WHERE");
        if (where || t.kind == Token::End || t.text == ";")
            break;
    }
    if (where) {
        auto condition = expression(lex, t, s, false);
        if (!condition)
            return std::nullopt;
        out.condition = std::move(*condition);
    }
    // Nothing but blanks and comments may follow a closing ";".
    if (t.kind == Token::Other && t.text == ";" && (!lex.next(t) || t.kind != Token::End))
        return std::nullopt;
    return out;
}

std::string scanStatement(const UpdateText& parts, const std::string& rowid)
{
    // Each piece is closed by a line break: a "--" comment at its end stays inside it.
    std::string sql = "SELECT " + rowid;
    for (const auto& v : parts.values)
        sql += ", (" + v + "\n)";
    sql += " FROM " + parts.target + "\n";
    if (!parts.condition.empty())
        sql += " WHERE (" + parts.condition + "\n)";
    return sql;
}

void setDirectUpdates(bool enabled) { g_direct = enabled; }
bool directUpdates() { return g_direct; }
uint64_t directUpdateRuns() { return g_runs; }

DirectUpdate::DirectUpdate(sqlite3_stmt* scan, std::shared_ptr<SharedTable> table, std::vector<size_t> columns)
    : scan_(scan), table_(std::move(table)), columns_(std::move(columns))
{
}

DirectUpdate::~DirectUpdate() { sqlite3_finalize(scan_); }

int64_t DirectUpdate::run(int& rc)
{
    SharedTable& t = *table_;
    ++g_runs;
    t.commit();  // a fresh statement, as SQLite begins one
    int64_t changed = 0;
    std::vector<sqlite3_value*> values(columns_.size());
    try {
        while ((rc = sqlite3_step(scan_)) == SQLITE_ROW) {
            int64_t rowid = sqlite3_column_int64(scan_, 0);
            for (size_t i = 0; i < columns_.size(); ++i)
                values[i] = sqlite3_column_value(scan_, int(i + 1));
            t.update(rowid, columns_, values.data());
            ++changed;
        }
        sqlite3_reset(scan_);
        if (rc != SQLITE_DONE) {
            t.rollback();
            return 0;
        }
        rc = SQLITE_OK;
        if (t.hasPending())
            t.applyPending();  // undoes the whole statement itself when it fails
        else
            t.finishWriting();
    } catch (...) {
        sqlite3_reset(scan_);
        t.rollback();
        throw;
    }
    t.commit();
    return changed;
}

} // namespace kalvio::sql::detail
