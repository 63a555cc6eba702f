// PostgreSQL's binary COPY format: big-endian integers, IEEE doubles, days and microseconds
// since 2000-01-01, numeric as base-10000 digit groups.
#include "engine/pg/pg_binary.h"

#include "engine/dumpformat.h"
#include "engine/error.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kalvio::pg {

namespace {

// Appends v as sizeof(T) bytes, most significant byte first. It shifts the unsigned form of v, so
// negative values are handled too: put<int16_t>(-1) appends two 0xFF bytes, and put<int32_t>(2)
// appends 00 00 00 02.
template <class T> void put(std::string& out, T v)
{
    using U = std::make_unsigned_t<T>;
    U u = U(v);
    char b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        b[i] = char(uint8_t(u >> (8 * (sizeof(T) - 1 - i))));
    out.append(b, sizeof(T));
}

// Days and milliseconds from 0001-01-01 (Kalvio's numbering) to 2000-01-01 (PostgreSQL's).
const int32_t kEpochDay = daysFromCivil(2000, 1, 1);
// Timestamps count milliseconds on the same day numbering, so the offset is the day offset times
// 86,400,000 ms per day. The encoder subtracts it and then multiplies by 1000 to get microseconds
// since 2000-01-01.
const int64_t kEpochMs = int64_t(kEpochDay) * 86400000;

// Builds the Error thrown when a value does not fit its column. The message names the field by its
// original name and shows the value's text, shortened for the message.
Error refused(const Column& c, const Value& v, const std::string& why)
{
    return Error("Feld '" + c.original + "': Wert " + cutForMessage(plainText(v)) + " " + why);
}

// The exact decimal of a value for a numeric column; nullopt for kinds that are no number.
std::optional<Decimal> asDecimal(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Int: return Decimal{std::to_string(v.asInt())};
    case Value::Kind::Decimal: return v.asDecimal();
    // to_chars in fixed notation without a precision gives the shortest digits that read back to
    // the same double, so 0.1 becomes "0.1" and not its long binary expansion. NaN and the
    // infinities have no decimal and give nullopt.
    case Value::Kind::Float: {
        double d = v.asFloat();
        if (!std::isfinite(d))
            return std::nullopt;
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        if (r.ec != std::errc())
            return std::nullopt;
        return Decimal::parse(std::string_view(buf, size_t(r.ptr - buf)));
    }
    default: return std::nullopt;
    }
}

// Int is taken as it is. Decimal and Float count only when their exact decimal text has no point
// and parses completely into int64. So Float 3.0 gives "3" and then 3, while a text such as "3.00"
// gives nullopt, and so does a number past the int64 range.
std::optional<int64_t> asInteger(const Value& v)
{
    if (v.kind() == Value::Kind::Int)
        return v.asInt();
    auto d = asDecimal(v);
    if (!d || d->text.find('.') != std::string::npos)
        return std::nullopt;
    int64_t n = 0;
    auto r = std::from_chars(d->text.data(), d->text.data() + d->text.size(), n);
    if (r.ec != std::errc() || r.ptr != d->text.data() + d->text.size())
        return std::nullopt;
    return n;
}

// numeric's wire form from "-123.4500" (exactly `scale` places).
void putNumeric(std::string& out, const std::string& fixed, int scale)
{
    bool neg = !fixed.empty() && fixed[0] == '-';
    std::string digits = fixed.substr(neg ? 1 : 0);
    size_t dot = digits.find('.');
    std::string ip = dot == std::string::npos ? digits : digits.substr(0, dot);
    std::string fp = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
    // Padding the integer part on the left and the fraction on the right to multiples of four
    // lines both up with base-10000 groups counted from the point. "-123.4500" gives ip "0123" and
    // fp "4500", so the groups are 123 and 4500.
    while (ip.size() % 4)
        ip.insert(ip.begin(), '0');
    while (fp.size() % 4)
        fp += '0';
    std::vector<int16_t> groups;
    for (size_t i = 0; i < ip.size(); i += 4)
        groups.push_back(int16_t(std::stoi(ip.substr(i, 4))));
    // The weight is the power of 10000 of the first group. "123" has one integer group and weight
    // 0; "12345" pads to "00012345", which is two groups with weight 1.
    int weight = int(ip.size() / 4) - 1;
    for (size_t i = 0; i < fp.size(); i += 4)
        groups.push_back(int16_t(std::stoi(fp.substr(i, 4))));
    // Each leading zero group is dropped and lowers the weight by one. "0.0012" gives groups 0 and
    // 12; dropping the 0 leaves 12 with weight −1.
    size_t first = 0;
    while (first < groups.size() && groups[first] == 0) {
        ++first;
        --weight;
    }
    // Trailing zero groups are dropped as well, while the scale field still carries the declared
    // places. "100.0000" at scale 4 is sent as the single group 100 with weight 0 and scale 4.
    size_t last = groups.size();
    while (last > first && groups[last - 1] == 0)
        --last;
    // When every digit is zero there are no groups, the weight is 0 and the sign is positive, so
    // "-0.00" is encoded exactly like "0.00".
    if (first == last) {
        weight = 0;
        neg = false;
    }
    const size_t n = last - first;
    // The length word covers the four 16-bit header fields (8 bytes) plus 2 bytes per group. The
    // header fields are the group count, the weight, the sign and the display scale.
    put<int32_t>(out, int32_t(8 + 2 * n));
    put<int16_t>(out, int16_t(n));
    put<int16_t>(out, int16_t(weight));
    put<uint16_t>(out, neg ? 0x4000 : 0x0000);
    put<int16_t>(out, int16_t(scale));
    for (size_t i = first; i < last; ++i)
        put<int16_t>(out, groups[i]);
}

// Writes a length-prefixed byte string: a 32-bit length, then the raw bytes with no terminator.
void putBytes(std::string& out, const void* data, size_t n)
{
    put<int32_t>(out, int32_t(n));
    out.append(static_cast<const char*>(data), n);
}

} // namespace

// Brings the decimal to exactly `scale` places, then checks its integer digits against precision −
// scale. For numeric(5,2), "12.345" becomes "12.35" when rounding and nullopt when not, and
// "1234.5" is nullopt either way. "-0.004" rounded to scale 2 gives "0.00" without a sign.
std::optional<std::string> decimalForScale(const Decimal& d, int precision, int scale, bool round)
{
    const bool neg = !d.text.empty() && d.text[0] == '-';
    std::string digits = d.text.substr(neg ? 1 : 0);
    size_t dot = digits.find('.');
    std::string ip = dot == std::string::npos ? digits : digits.substr(0, dot);
    std::string fp = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
    if (int(fp.size()) > scale) {
        if (!round)
            return std::nullopt;
        // Only the first dropped digit decides. The digits are the magnitude without the sign, so
        // ties go away from zero: "-2.5" at scale 0 becomes "-3".
        bool up = fp[size_t(scale)] >= '5';
        fp.resize(size_t(scale));
        if (up) {
            // Adds one unit in the last place, carrying through the places and the integer part.
            std::string all = ip + fp;
            int i = int(all.size()) - 1;
            for (; i >= 0 && all[size_t(i)] == '9'; --i)
                all[size_t(i)] = '0';
            if (i < 0)
                all.insert(all.begin(), '1');
            else
                ++all[size_t(i)];
            // The split keeps the last fp.size() characters as places, so a carry that added a
            // digit makes the integer part longer.
            ip = all.substr(0, all.size() - fp.size());
            fp = all.substr(ip.size());
        }
    }
    fp.resize(size_t(scale), '0');
    // Leading zeros are stripped so that only significant integer digits count against precision.
    // A zero integer part passes for any precision.
    size_t lead = ip.find_first_not_of('0');
    ip = lead == std::string::npos ? "0" : ip.substr(lead);
    if (ip != "0" && int(ip.size()) > precision - scale)
        return std::nullopt;
    bool zero = ip == "0" && fp.find_first_not_of('0') == std::string::npos;
    // Scale 0 gives no point at all, for example "-3" and not "-3.".
    return std::string(neg && !zero ? "-" : "") + ip + (scale > 0 ? "." + fp : std::string());
}

CopyEncoder::CopyEncoder(std::vector<Column> columns, bool round) : columns_(std::move(columns)), round_(round) {}

// Writes the fixed signature, then a zero 32-bit flags field and a zero header-extension length.
// It must come once, before the first row.
void CopyEncoder::header(std::string& out) const
{
    out.append("PGCOPY\n\377\r\n\0", 11);
    put<int32_t>(out, 0);  // flags: no oids
    put<int32_t>(out, 0);  // no header extension
}

void CopyEncoder::row(const Record& values, std::string& out) const
{
    // Each tuple starts with its field count, which is always the number of columns. A record
    // shorter than the columns gets default Values for the rest, and these go through the same
    // null check.
    put<int16_t>(out, int16_t(columns_.size()));
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Value& v = i < values.size() ? values[i] : Value();
        if (v.isNull())
            put<int32_t>(out, -1);
        else
            value(columns_[i], v, out);
    }
}

// A 16-bit −1 in place of a field count ends the data. Call it once, after the last row.
void CopyEncoder::trailer(std::string& out) { put<int16_t>(out, -1); }

void CopyEncoder::value(const Column& c, const Value& v, std::string& out) const
{
    using K = Value::Kind;
    switch (c.oid) {
    case kInt2:
    case kInt4:
    case kInt8: {
        auto n = asInteger(v);
        // These are the bounds of the column's type. A value that is not a whole number or lies
        // outside them (such as 40000 for int2) is refused, never wrapped. The narrowing casts
        // below therefore keep the value exactly.
        const int64_t lo = c.oid == kInt2 ? INT16_MIN : c.oid == kInt4 ? INT32_MIN : INT64_MIN;
        const int64_t hi = c.oid == kInt2 ? INT16_MAX : c.oid == kInt4 ? INT32_MAX : INT64_MAX;
        if (!n || *n < lo || *n > hi)
            throw refused(c, v, "passt nicht in eine Spalte vom Typ " + c.sqlType);
        if (c.oid == kInt2) {
            put<int32_t>(out, 2);
            put<int16_t>(out, int16_t(*n));
        } else if (c.oid == kInt4) {
            put<int32_t>(out, 4);
            put<int32_t>(out, int32_t(*n));
        } else {
            put<int32_t>(out, 8);
            put<int64_t>(out, *n);
        }
        return;
    }
    case kFloat8: {
        // Bool is refused outright. Any other value must convert to a double and pass
        // doubleHoldsExactly. The double's bits are then copied with memcpy into an integer and
        // written big-endian.
        auto d = v.kind() == K::Bool ? std::nullopt : v.toDouble();
        if (!d || !doubleHoldsExactly(v, *d))
            throw refused(c, v, "lässt sich als double precision nicht genau speichern");
        uint64_t bits;
        std::memcpy(&bits, &*d, 8);
        put<int32_t>(out, 8);
        put<uint64_t>(out, bits);
        return;
    }
    case kNumeric: {
        auto d = asDecimal(v);
        // Any number kind is first made an exact decimal, then fitted to the column's precision
        // and scale, rounded only when round_ is set. The refusal hints at --round only when
        // rounding was off.
        auto fixed = d ? decimalForScale(*d, c.precision, c.scale, round_) : std::nullopt;
        if (!fixed)
            throw refused(c, v, "passt nicht genau in " + c.sqlType + (round_ ? "" : " (--round rundet)"));
        putNumeric(out, *fixed, c.scale);
        return;
    }
    case kBool:
        if (v.kind() != K::Bool)
            break;
        put<int32_t>(out, 1);
        out += char(v.asBool() ? 1 : 0);
        return;
    case kDate:
        if (v.kind() != K::Date)
            break;
        put<int32_t>(out, 4);
        // Days relative to 2000-01-01: 2000-01-02 gives 1 and 1999-12-31 gives −1.
        put<int32_t>(out, v.asDate().day - kEpochDay);
        return;
    case kTime:
        if (v.kind() != K::Time)
            break;
        // Accepts 0 through 86,400,000 ms inclusive, so 24:00:00 passes. The wire form is
        // microseconds since midnight.
        if (v.asTime().ms < 0 || v.asTime().ms > 86400000)
            throw refused(c, v, "ist keine Uhrzeit");
        put<int32_t>(out, 8);
        put<int64_t>(out, int64_t(v.asTime().ms) * 1000);
        return;
    case kTimestamp:
        if (v.kind() != K::Timestamp)
            break;
        put<int32_t>(out, 8);
        put<int64_t>(out, (v.asTimestamp().ms - kEpochMs) * 1000);
        return;
    case kVarchar:
    case kText:
        if (v.kind() != K::Text)
            break;
        // A NUL byte in text gets its own message. bytea below takes Bytes or Text byte for byte,
        // with no such check.
        if (v.asText().find('\0') != std::string::npos)
            throw Error("Feld '" + c.original + "': der Text enthält ein Nullzeichen (binäre Daten in einem "
                        "Textfeld?), das PostgreSQL in " + c.sqlType + " nicht speichert");
        putBytes(out, v.asText().data(), v.asText().size());
        return;
    case kBytea:
        if (v.kind() == K::Bytes) {
            putBytes(out, v.asBytes().data(), v.asBytes().size());
            return;
        }
        if (v.kind() == K::Text) {
            putBytes(out, v.asText().data(), v.asText().size());
            return;
        }
        break;
    default: break;
    }
    // Reached by every kind that does not match its column and by every oid not listed above.
    throw refused(c, v, "passt nicht zum Spaltentyp " + c.sqlType);
}

} // namespace kalvio::pg
