// A small parser for the key expressions that have an exact counterpart on the server.
#include "engine/pg/pg_index.h"

#include "engine/tablefile.h"

#include <cctype>
#include <optional>

namespace kalvio::pg {

namespace {

// Only varchar and bpchar count as text-valued here. text columns are memo and not indexable at
// all.
bool isText(const Column& c) { return c.oid == kVarchar || c.oid == kBpchar; }

// Memo text and binary data are not keys in either format.
bool indexable(const Column& c) { return c.oid != kBytea && c.oid != kText; }

class KeyParser {
public:
    // Holds references to the text and the columns, so the parser must not outlive them.
    // indexKeyFor uses it only as a temporary.
    KeyParser(const std::string& text, const std::vector<Column>& cols) : s_(text), cols_(cols) {}

    // One element per term; nullopt when a term is not one of the supported forms.
    std::optional<std::vector<std::string>> terms()
    {
        // Reads terms joined by '+' and requires the whole text to be consumed. A lone term may be
        // of any indexable type, but two or more must all be text-valued. "NAME+DTOS(BORN)" is
        // accepted, while "NAME+PRICE" with a numeric PRICE gives nullopt.
        std::vector<std::string> out;
        bool allText = true;
        do {
            auto t = term();
            if (!t)
                return std::nullopt;
            allText = allText && t->text;
            out.push_back(t->sql);
        } while (eat('+'));
        skipBlanks();
        if (pos_ != s_.size() || (out.size() > 1 && !allText))
            return std::nullopt;
        return out;
    }

private:
    struct Term {
        std::string sql;
        bool text = false;  // the term's value is text (a concatenation needs all terms text)
    };

    // A word not followed by '(' is a bare field. Otherwise only UPPER of a varchar or bpchar
    // column, or DTOS of a date column, is accepted. The function name is matched
    // case-insensitively, and the argument must be a single name followed by ')'.
    std::optional<Term> term()
    {
        std::string word = name();
        if (word.empty())
            return std::nullopt;
        if (!eat('('))
            return columnTerm(word);
        std::string arg = name();
        if (arg.empty() || !eat(')'))
            return std::nullopt;
        const Column* c = column(arg);
        if (!c)
            return std::nullopt;
        if (sameNameIgnoringCase(word, "UPPER") && isText(*c))
            return Term{"upper(" + quoteIdent(c->name) + ")", true};
        if (sameNameIgnoringCase(word, "DTOS") && c->oid == kDate)
            return Term{quoteIdent(c->name), true};
        return std::nullopt;
    }

    std::optional<Term> columnTerm(const std::string& field)
    {
        const Column* c = column(field);
        if (!c || !indexable(*c))
            return std::nullopt;
        // The text flag comes from the column type. A date field on its own is not text-valued, so
        // it can be concatenated only inside DTOS.
        return Term{quoteIdent(c->name), isText(*c)};
    }

    // Returns the first column whose original name matches case-insensitively, or null when none
    // does.
    const Column* column(const std::string& field) const
    {
        for (const auto& c : cols_)
            if (sameNameIgnoringCase(c.original, field))
                return &c;
        return nullptr;
    }

    // A name, without an alias prefix ("kunden->NAME" → NAME).
    std::string name()
    {
        // Reads letters, digits and '_'. When "->" directly follows the word, the word is dropped
        // and reading starts again, so "a->b->FIELD" gives FIELD. A blank before the arrow stops
        // this.
        skipBlanks();
        std::string w;
        while (pos_ < s_.size() && (std::isalnum(uint8_t(s_[pos_])) || s_[pos_] == '_'))
            w += s_[pos_++];
        if (!w.empty() && s_.compare(pos_, 2, "->") == 0) {
            pos_ += 2;
            return name();
        }
        return w;
    }

    // Skips blanks, then consumes c when it comes next. Otherwise the position stays after the
    // blanks.
    bool eat(char c)
    {
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void skipBlanks()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t'))
            ++pos_;
    }

    const std::string& s_;
    const std::vector<Column>& cols_;
    size_t pos_ = 0;
};

} // namespace

std::vector<std::string> indexKeyFor(const std::string& expression, bool descending, const std::vector<Column>& cols)
{
    auto terms = KeyParser(expression, cols).terms();
    if (!terms)
        return {};
    // When descending, every element gets DESC, not only the last.
    if (descending)
        for (auto& t : *terms)
            t += " DESC";
    return *terms;
}


// Positions are 1-based. A zero, a number past the last column, or a bytea or text column makes
// the whole result empty. A shorter `descending` leaves the rest ascending: fields {2,1} with
// {true} gives the second column with DESC, then the first.
std::vector<std::string> indexKeyForFields(const std::vector<uint16_t>& fields, const std::vector<bool>& descending,
                                           const std::vector<Column>& cols)
{
    std::vector<std::string> key;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] < 1 || fields[i] > cols.size() || !indexable(cols[fields[i] - 1]))
            return {};
        key.push_back(quoteIdent(cols[fields[i] - 1].name) + (i < descending.size() && descending[i] ? " DESC" : ""));
    }
    return key;
}

} // namespace kalvio::pg
