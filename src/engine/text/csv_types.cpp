/*
 * Infers the type of each CSV column from its cells and turns cells into engine values.
 * CsvInference::add sorts every non-empty cell by shape (number, date, timestamp, logical word,
 * else text) and folds it into the column's Seen record: a bitmask of the kinds seen, integer
 * range, widths, places and the longest text in bytes of the target code page. Once a column has
 * shown text, only its length is tracked. columns() maps each bitmask to a field type for the
 * target table format, and CsvColumn::value reads each cell back as the chosen kind.
 * csvColumnsFromSchema skips inference and takes the types from a schema.
 */
#include "engine/text/csv_types.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kalvio::text {

namespace {

// The longest number a column takes as a number: what a dBASE N field holds (20 characters,
// 18 places). Longer digit strings (account numbers and the like) stay text.
constexpr int kMaxNumberChars = 20;
constexpr int kMaxPlaces = 18;
// The longest text a text field holds; a longer one makes the column a memo.
constexpr size_t kDBaseAlpha = 254;
constexpr size_t kParadoxAlpha = 255;

// Each CsvKind is one bit of Seen::shapes, so a column's shapes are a union: Integer (1) gives 2,
// Decimal (2) gives 4.
unsigned bit(CsvKind k) { return 1u << unsigned(k); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads minN to maxN digits at s[i].
bool digitRun(std::string_view s, size_t& i, size_t minN, size_t maxN)
{
    // Stops after maxN digits even if more follow, so the caller must check what comes next;
    // "12345" with maxN 4 leaves i four places on. On failure i is still advanced.
    size_t start = i;
    while (i < s.size() && i - start < maxN && isDigit(s[i]))
        ++i;
    return i - start >= minN;
}

// Moves past `c` only when it is there, so it can be chained with && in the shape checks.
bool at(std::string_view s, size_t& i, char c)
{
    if (i >= s.size() || s[i] != c)
        return false;
    ++i;
    return true;
}

// A number as the column takes it: an optional minus, digits without a leading zero (but a
// lone "0"), then perhaps a point or a comma and at least one digit. "+1", "007", ".5", "1e5"
// and "1.000,5" are text.
struct NumberShape {
    bool negative = false;
    size_t intDigits = 0, places = 0;
    char mark = 0;
    bool zero = true;
};

// n.zero stays true only while every digit is '0', so the sign of "-0" or "-0.00" adds no width.
// "-12,50" gives negative, intDigits 2, mark ',', places 2, zero false.
bool numberShape(std::string_view s, NumberShape& n)
{
    size_t i = 0;
    n = NumberShape{};
    n.negative = at(s, i, '-');
    size_t b = i;
    while (i < s.size() && isDigit(s[i]))
        n.zero = s[i++] == '0' && n.zero;
    n.intDigits = i - b;
    // Rejects no integer digits (".5") and a leading zero before more digits ("07"), while "0" and
    // "0.5" pass.
    if (n.intDigits == 0 || (n.intDigits > 1 && s[b] == '0'))
        return false;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        n.mark = s[i++];
        size_t f = i;
        while (i < s.size() && isDigit(s[i]))
            n.zero = s[i++] == '0' && n.zero;
        n.places = i - f;
        if (n.places == 0)
            return false;
    }
    return i == s.size();
}

// "2024-03-31" or "31.03.2024" (day and month also with one digit), at s[i].
bool dateShape(std::string_view s, size_t& i)
{
    // If four digits and '-' match but the rest does not, this returns false without trying the
    // dotted form; the reset only happens when the ISO start itself fails.
    size_t b = i;
    if (digitRun(s, i, 4, 4) && at(s, i, '-'))
        return digitRun(s, i, 1, 2) && at(s, i, '-') && digitRun(s, i, 1, 2);
    i = b;
    return digitRun(s, i, 1, 2) && at(s, i, '.') && digitRun(s, i, 1, 2) && at(s, i, '.') && digitRun(s, i, 4, 4);
}

// A date, then a blank or 'T' and "13:45", "13:45:10" or "13:45:10.250".
bool timestampShape(std::string_view s, size_t i)
{
    // `i` is the position just after the date. Minutes and seconds need two digits and a fraction
    // needs seconds: "2024-03-31T9:05" passes, "9:5" fails.
    if (i >= s.size() || (s[i] != ' ' && s[i] != 'T'))
        return false;
    ++i;
    if (!digitRun(s, i, 1, 2) || !at(s, i, ':') || !digitRun(s, i, 2, 2))
        return false;
    if (at(s, i, ':')) {
        if (!digitRun(s, i, 2, 2))
            return false;
        if (at(s, i, '.') && !digitRun(s, i, 1, 3))
            return false;
    }
    return i == s.size();
}

// Lowercases each byte by setting bit 0x20 and compares it with the lowercase list, so "JA", "Ja"
// and "ja" all match. No word is longer than 6 ("falsch").
bool logicalWord(std::string_view s)
{
    static const char* const words[] = {"true", "false", "ja",   "nein", "j",    "n",     "t",
                                        "f",    "y",     "yes",  "no",   "wahr", "falsch"};
    if (s.size() > 6)
        return false;
    for (const char* w : words) {
        size_t n = std::strlen(w);
        if (n != s.size())
            continue;
        bool same = true;
        for (size_t k = 0; k < n && same; ++k)
            same = char(s[k] | 0x20) == w[k];
        if (same)
            return true;
    }
    return false;
}

// Looked up once and kept for every later call.
const CodePage& utf8()
{
    static const auto cp = CodePage::get("UTF-8");
    return *cp;
}

// Builds a TextField with only its type set and lets parseCell read the cell; an Error thrown here
// is what makes add() treat a cell like "2024-02-30" as text.
Value parseAs(TextType type, const std::string& cell, const std::string& fieldName)
{
    TextField f;
    f.type = type;
    return parseCell(f, Cell{cell, false, true}, utf8(), fieldName);
}

// The bytes a text takes in the code page (its UTF-8 length when it has no form there; the
// write then says so).
size_t bytesIn(const CodePage& cp, const std::string& text, std::string& scratch)
{
    // A text of ASCII bytes only is counted one byte per character without a conversion.
    if (std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; }))
        return text.size();
    return cp.tryFromUtf8(text, scratch) ? scratch.size() : text.size();
}

} // namespace

// " Betrag\t" becomes "Betrag"; an empty third header cell becomes "Feld3".
std::vector<std::string> csvFieldNames(const std::vector<std::string>& header)
{
    std::vector<std::string> names;
    for (size_t k = 0; k < header.size(); ++k) {
        std::string_view n = header[k];
        while (!n.empty() && (n.front() == ' ' || n.front() == '\t'))
            n.remove_prefix(1);
        while (!n.empty() && (n.back() == ' ' || n.back() == '\t'))
            n.remove_suffix(1);
        names.push_back(n.empty() ? "Feld" + std::to_string(k + 1) : std::string(n));
    }
    return names;
}

CsvInference::CsvInference(std::vector<std::string> names, std::shared_ptr<const CodePage> target)
    : names_(std::move(names)), target_(std::move(target)), seen_(names_.size())
{
}

void CsvInference::add(const std::vector<std::string>& cells)
{
    // Cells beyond the names are ignored; a short record leaves the remaining columns unchanged.
    const size_t n = std::min(cells.size(), seen_.size());
    for (size_t k = 0; k < n; ++k) {
        const std::string& cell = cells[k];
        // Empty cells never set a bit, so a column of only empty cells keeps shapes 0 and becomes
        // CsvKind::Empty.
        if (cell.empty())
            continue;  // NULL, of any type
        Seen& s = seen_[k];
        // Measured for every non-empty cell whatever its shape, because the column may still turn
        // to text later and then needs the longest length.
        s.textBytes = std::max(s.textBytes, bytesIn(*target_, cell, scratch_));
        if (s.shapes & bit(CsvKind::Text))
            continue;
        NumberShape num;
        size_t i = 0;
        if (numberShape(cell, num)) {
            // The minus counts unless the value is zero: "-12" has width 3, "-0" width 1.
            int width = int(num.intDigits) + (num.negative && !num.zero ? 1 : 0);
            // "-12.50" needs 3 + 2 + 1 for the mark = 6 of 20 characters. An integer within 20
            // characters that overflows int64, such as 9999999999999999999, fails from_chars and
            // makes the column text.
            bool fits = num.places <= size_t(kMaxPlaces) &&
                        width + (num.places ? int(num.places) + 1 : 0) <= kMaxNumberChars;
            int64_t v = 0;
            if (num.mark == 0) {
                auto r = std::from_chars(cell.data(), cell.data() + cell.size(), v);
                fits = fits && r.ec == std::errc();
            }
            if (!fits) {
                s.shapes |= bit(CsvKind::Text);
                continue;
            }
            if (num.mark == 0) {
                // The first integer seeds min and max, so their starting 0 never enters the range.
                bool first = !(s.shapes & bit(CsvKind::Integer));
                s.minInt = first ? v : std::min(s.minInt, v);
                s.maxInt = first ? v : std::max(s.maxInt, v);
                s.shapes |= bit(CsvKind::Integer);
            } else {
                s.shapes |= bit(CsvKind::Decimal);
                (num.mark == '.' ? s.pointMark : s.commaMark) = true;
            }
            s.intWidth = std::max(s.intWidth, width);
            s.places = std::max(s.places, int(num.places));
        } else if (dateShape(cell, i)) {
            // The shape alone lets "2024-02-30" through: the reading decides.
            try {
                if (i == cell.size()) {
                    parseAs(TextType::Date, cell, names_[k]);
                    s.shapes |= bit(CsvKind::Date);
                } else if (timestampShape(cell, i)) {
                    Value v = parseAs(TextType::Timestamp, cell, names_[k]);
                    int64_t rest = v.asTimestamp().ms % 1000;
                    // Notes whether any timestamp lies one millisecond off a whole second.
                    s.offSecond = s.offSecond || rest == 1 || rest == 999;
                    s.shapes |= bit(CsvKind::Timestamp);
                } else {
                    s.shapes |= bit(CsvKind::Text);
                }
            } catch (const Error&) {
                s.shapes |= bit(CsvKind::Text);
            }
        } else if (logicalWord(cell)) {
            s.shapes |= bit(CsvKind::Logical);
        } else {
            s.shapes |= bit(CsvKind::Text);
        }
    }
}

std::vector<CsvColumn> CsvInference::columns(TableFormat to) const
{
    const unsigned numbers = bit(CsvKind::Integer) | bit(CsvKind::Decimal);
    const unsigned times = bit(CsvKind::Date) | bit(CsvKind::Timestamp);
    std::vector<CsvColumn> out;
    for (size_t k = 0; k < seen_.size(); ++k) {
        const Seen& s = seen_[k];
        CsvColumn c;
        c.field.name = names_[k];
        c.target = target_;
        c.any = s.shapes != 0;
        c.intWidth = s.intWidth;
        c.places = s.places;
        c.offSecond = s.offSecond;
        FieldDef& f = c.field;
        // Only number bits and a single decimal mark: a column with "1.5" and "2,5", or numbers
        // mixed with dates, falls through to the text branch.
        if (s.shapes != 0 && (s.shapes & ~numbers) == 0 && !(s.pointMark && s.commaMark)) {
            if (s.shapes & bit(CsvKind::Decimal)) {
                c.kind = CsvKind::Decimal;
                f.type = FieldType::BCD;
                // Widest integer part plus most places, possibly from different cells: intWidth 3
                // and places 2 give size 5 with 2 decimals.
                f.size = s.intWidth + s.places;
                f.decimals = s.places;
            } else {
                c.kind = CsvKind::Integer;
                // dBASE takes the width of its number field from the values; the others get
                // the narrowest integer type that holds them.
                f.type = FieldType::LargeInt;
                // Outside dBASE, min -5 and max 40000 exceed the 16-bit range and give Long;
                // values beyond 32 bits stay LargeInt.
                if (to == TableFormat::DBase)
                    f.size = s.intWidth;
                else if (s.minInt >= INT16_MIN && s.maxInt <= INT16_MAX)
                    f.type = FieldType::Short;
                else if (s.minInt >= INT32_MIN && s.maxInt <= INT32_MAX)
                    f.type = FieldType::Long;
            }
        } else if (s.shapes != 0 && (s.shapes & ~times) == 0) {
            // A mix of dates and timestamps becomes a timestamp column.
            bool stamp = s.shapes & bit(CsvKind::Timestamp);
            c.kind = stamp ? CsvKind::Timestamp : CsvKind::Date;
            f.type = stamp ? FieldType::Timestamp : FieldType::Date;
        } else if (s.shapes == bit(CsvKind::Logical)) {
            c.kind = CsvKind::Logical;
            f.type = FieldType::Logical;
        } else {
            c.kind = s.shapes ? CsvKind::Text : CsvKind::Empty;
            // Formats other than dBASE and Paradox have no limit, so text there never becomes a
            // memo.
            size_t limit = to == TableFormat::DBase ? kDBaseAlpha : to == TableFormat::Paradox ? kParadoxAlpha : SIZE_MAX;
            if (s.textBytes > limit) {
                f.type = FieldType::Memo;
            } else {
                f.type = FieldType::Alpha;
                // At least 1, so an all-empty column still gets a one-byte text field.
                f.size = int(std::clamp<size_t>(s.textBytes, 1, size_t(kMaxWidth)));
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

// The inferred widths, places and offSecond stay at their defaults here.
std::vector<CsvColumn> csvColumnsFromSchema(const Schema& schema, std::shared_ptr<const CodePage> target)
{
    std::vector<CsvColumn> out;
    for (const auto& tf : schema.fields) {
        CsvColumn c;
        c.field = fieldDefFor(tf, utf8());
        c.kind = CsvKind::Schema;
        c.schemaField = tf;
        c.target = target;
        out.push_back(std::move(c));
    }
    return out;
}

Value CsvColumn::value(const std::string& cell) const
{
    // Empty is NULL for every kind, schema columns included.
    if (cell.empty())
        return Null{};
    switch (kind) {
    case CsvKind::Integer: {
        int64_t v = 0;
        auto r = std::from_chars(cell.data(), cell.data() + cell.size(), v);
        // The whole cell must be consumed, so "12x" is refused rather than read as 12.
        if (r.ec != std::errc() || r.ptr != cell.data() + cell.size())
            throw Error(format(msg::kNotInteger, {cell, field.name}));
        return v;
    }
    case CsvKind::Decimal: {
        std::string t = cell;
        // "12,50" becomes "12.50" before parsing; the comma form is only accepted as a decimal
        // mark.
        std::replace(t.begin(), t.end(), ',', '.');
        auto d = Decimal::parse(t);
        if (!d)
            throw Error(format(msg::kNotFloat, {cell, field.name}));
        return *d;
    }
    case CsvKind::Logical: return parseAs(TextType::Bool, cell, field.name);
    case CsvKind::Date: return parseAs(TextType::Date, cell, field.name);
    case CsvKind::Timestamp: return parseAs(TextType::Timestamp, cell, field.name);
    case CsvKind::Schema: {
        Value v = parseCell(schemaField, Cell{cell, false, true}, utf8(), field.name);
        // Char widths are checked in bytes of the target code page, after the cell has parsed.
        if (schemaField.type == TextType::Char) {
            std::string scratch;
            if (bytesIn(*target, cell, scratch) > size_t(schemaField.width))
                throw Error(format(msg::kTextTooLong, {cutForMessage(cell), field.name}));
        }
        return v;
    }
    // Empty and Text columns return the cell unchanged.
    case CsvKind::Empty:
    case CsvKind::Text: break;
    }
    return cell;
}

} // namespace kalvio::text
