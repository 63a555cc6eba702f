// Field values: from the bytes of a record to Values and back. Each kind of field is described
// once (kKinds): its size, its empty bytes, its decoder and its encoder.
#include "engine/dbase/dbf_values.h"

#include "engine/dbase/dbf_bytes.h"

#include "engine/convert.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/messages.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace kalvio::dbase {

namespace {

using endian::be32;
using endian::be64;
using endian::le32;
using endian::le64;
using endian::putBe32;
using endian::putBe64;
using endian::putLe32;
using endian::putLe64;

// Translates each field of a dBASE or Visual FoxPro record between its raw bytes and a Value,
// using one decoder and one encoder per field kind, chosen through kKinds indexed by the Kind
// enum. decodeValue first honours the field's null bit in the record's flag bytes and otherwise
// hands the field's bytes to the kind's decoder. encodeValue turns typed text into a value for
// non-text kinds, keeps the null and var-length bits in step, then blanks or encodes the bytes.
// Decoders reuse the string a Value already holds, so reading record after record into one Value
// saves allocations. Dates count days and timestamps milliseconds from the same origin, joined by
// kMsPerDay.
constexpr int64_t kMsPerDay = 86400000;
// Used by decodeDateTime, which subtracts it from the stored day, and by encodeDateTime, which
// adds it back.
constexpr int32_t kJulianOffset = 1721425;  // Julian day number - day number of Date
// Upper day bound shared by the DateTime and dBASE 7 timestamp codecs: decoders report later days
// as damage, encoders as out of range.
constexpr int32_t kLastDay = 3652059;       // 9999-12-31

// True only when every one of the n bytes equals b; also true for n of zero.
bool allBytes(const uint8_t* p, size_t n, uint8_t b)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != b)
            return false;
    return true;
}

// Both spaces and NUL bytes count as blank; decodeDate reads either filler as an empty date.
bool blankBytes(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return true;
}

// ASCII text is stored directly as a Value; anything with a byte of 0x80 or more goes through the
// table's codec instead.
bool isAscii(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] >= 0x80)
            return false;
    return true;
}

// Message text for damaged bytes: each byte outside printable ASCII becomes '?', so reports stay
// readable.
std::string printable(const uint8_t* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '?';
    return s;
}

// Puts text into v, reusing the string v already holds.
void setText(Value& v, const char* p, size_t n)
{
    // Assigning into the held string through const_cast keeps its capacity, so a Value reused
    // across records avoids a new allocation per field.
    if (v.kind() == Value::Kind::Text) {
        const_cast<std::string&>(v.asText()).assign(p, n);
        return;
    }
    v = Value(std::string(p, n));
}

// Canonical decimal text from a trimmed number ("+001.50" -> "1.5"); false when it is none.
bool canonicalDecimal(const char* s, size_t n, std::string& out)
{
    size_t i = 0;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    size_t intStart = i;
    while (i < n && s[i] >= '0' && s[i] <= '9')
        ++i;
    size_t intEnd = i;
    size_t fracStart = i, fracEnd = i;
    // A comma is accepted as decimal separator just like a point, so '3,25' reads as 3.25.
    if (i < n && (s[i] == '.' || s[i] == ',')) {
        ++i;
        fracStart = i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i;
        fracEnd = i;
    }
    // Rejects trailing junk and input with no digit at all, such as a lone sign or '.'; either
    // side of the point may be empty, so '.5' and '5.' are numbers.
    if (i != n || (intEnd == intStart && fracEnd == fracStart))
        return false;
    while (intStart < intEnd && s[intStart] == '0')
        ++intStart;
    while (fracEnd > fracStart && s[fracEnd - 1] == '0')
        --fracEnd;
    out.clear();
    // A value that is zero once stripped loses its sign: '-0.00' gives '0'.
    bool zero = intStart == intEnd && fracStart == fracEnd;
    if (neg && !zero)
        out += '-';
    // An empty integer part becomes '0', so '.5' gives '0.5'.
    if (intStart == intEnd)
        out += '0';
    else
        out.append(s + intStart, intEnd - intStart);
    if (fracEnd > fracStart) {
        out += '.';
        out.append(s + fracStart, fracEnd - fracStart);
    }
    return true;
}

// Puts a canonical decimal text into `out`, reusing the text a Decimal there holds.
void putDecimalText(Value& out, std::string& text)
{
    if (out.kind() == Value::Kind::Decimal) {
        // The swap hands the old buffer back to the caller's string, so the next decode can reuse
        // its capacity.
        const_cast<std::string&>(out.asDecimal().text).swap(text);
        return;
    }
    // GCC 12 takes the old value's destructor for one that frees a vector it never allocated
    // (a known false alarm of -Wfree-nonheap-object on std::variant).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
    out = Value(Decimal{std::move(text)});
#pragma GCC diagnostic pop
}

// The common number in one pass: blanks, an optional sign, digits with an optional point, blanks.
// Writes the value (Int for N(w,0) without a point, else the canonical Decimal, reusing the text
// out holds) and returns true; false leaves everything else (separators, overflow marks,
// damaged bytes, NUL inside the field) to the general path.
bool fastNumeric(const uint8_t* p, uint32_t n, bool asInteger, Value& out)
{
    uint32_t i = 0;
    // Leading NULs count as blank here, but only spaces may follow the number (checked below), so
    // a trailing NUL goes the general path.
    while (i < n && (p[i] == ' ' || p[i] == 0))
        ++i;
    if (i == n)
        return false;
    bool neg = false;
    if (p[i] == '+' || p[i] == '-') {
        neg = p[i] == '-';
        ++i;
    }
    uint32_t intStart = i;
    while (i < n && p[i] >= '0' && p[i] <= '9')
        ++i;
    uint32_t intEnd = i;
    uint32_t fracStart = i, fracEnd = i;
    bool point = false;
    // Only a point marks decimals on this path; a comma sends the value to decodeNumeric's general
    // path.
    if (i < n && p[i] == '.') {
        point = true;
        fracStart = ++i;
        while (i < n && p[i] >= '0' && p[i] <= '9')
            ++i;
        fracEnd = i;
    }
    // A lone sign or point has no digits and is left to the general path, which reports it.
    if (intEnd == intStart && fracEnd == fracStart)
        return false;
    for (uint32_t j = i; j < n; ++j)
        if (p[j] != ' ')
            return false;
    while (intStart < intEnd && p[intStart] == '0')
        ++intStart;
    if (asInteger && !point) {
        // Eighteen significant digits stay below the int64 limit, so the loop below cannot
        // overflow; longer values go the general path, which can keep them as a Decimal.
        if (intEnd - intStart > 18)
            return false;
        int64_t v = 0;
        for (uint32_t j = intStart; j < intEnd; ++j)
            v = v * 10 + (p[j] - '0');
        out = Value(neg ? -v : v);
        return true;
    }
    // An integer field holding a point, such as '12.0', is left to the general path, which turns
    // the canonical '12' back into an Int.
    if (asInteger)
        return false;
    while (fracEnd > fracStart && p[fracEnd - 1] == '0')
        --fracEnd;
    std::string text;
    // Borrows the buffer of the Decimal that out holds; putDecimalText hands it back filled.
    if (out.kind() == Value::Kind::Decimal)
        text.swap(const_cast<std::string&>(out.asDecimal().text));
    text.clear();
    // The sign stays only when a non-zero digit remains, so '-000' gives '0'.
    if (neg && (intStart < intEnd || fracStart < fracEnd))
        text += '-';
    if (intStart == intEnd)
        text += '0';
    else
        text.append(reinterpret_cast<const char*>(p + intStart), intEnd - intStart);
    if (fracEnd > fracStart) {
        text += '.';
        text.append(reinterpret_cast<const char*>(p + fracStart), fracEnd - fracStart);
    }
    putDecimalText(out, text);
    return true;
}

[[noreturn]] void badValue(const DecodeContext& c, const DbfField& f, const std::string& what)
{
    // The record number shown is the physical index plus one, so the first record reads as 1.
    throw Error(format(msg::kDamaged, {c.tableName, "Datensatz " + std::to_string(c.physical + 1) + ", Feld " +
                                                        f.def.name + ": " + what}));
}

[[noreturn]] void outOfRange(const FieldDef& d, const std::string& text)
{
    throw Error(format(msg::kOutOfRange, {cutForMessage(text), d.name}));
}

[[noreturn]] void notExact(const FieldDef& d, const std::string& text)
{
    // Thrown as InexactValueError rather than a plain Error, for values that exact mode would see
    // stored changed.
    throw InexactValueError(format(msg::kNotExact, {cutForMessage(text), d.name}));
}

// Plain decimal text of a numeric value ("-12.5"), without exponent; false for other kinds.
bool decimalText(const Value& v, std::string& out)
{
    using K = Value::Kind;
    // Int prints directly and a Decimal already holds canonical text; a Float is printed in fixed
    // notation and re-read through Decimal::parse to get the same canonical form.
    switch (v.kind()) {
    case K::Int: out = std::to_string(v.asInt()); return true;
    case K::Decimal: out = v.asDecimal().text; return true;
    case K::Float: {
        double d = v.asFloat();
        if (!std::isfinite(d))
            return false;
        // The fixed form of any finite double, however large or small, stays well under 400
        // characters.
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        if (r.ec != std::errc())
            return false;
        auto c = Decimal::parse(std::string_view(buf, size_t(r.ptr - buf)));
        if (!c)
            return false;
        out = c->text;
        return true;
    }
    default: return false;
    }
}

// Rounds canonical decimal text to `decimals` places (half away from zero) and gives it with
// exactly that many places.
std::string roundDecimal(const std::string& canon, int decimals)
{
    // Most values have no more places than the field: they only get zeros appended.
    {
        // Fast path when the text has a non-empty integer part without leading zeros (a lone '0'
        // allowed), is not '-0', has no dangling point and no more places than wanted: '12.5' with
        // decimals 2 gives '12.50', '7' gives '7.00'.
        size_t start = !canon.empty() && canon[0] == '-' ? 1 : 0;
        size_t dot = canon.find('.');
        size_t intEnd = dot == std::string::npos ? canon.size() : dot;
        size_t places = dot == std::string::npos ? 0 : canon.size() - dot - 1;
        bool plain = intEnd > start && (canon[start] != '0' || intEnd == start + 1) &&
                     !(start == 1 && intEnd == 2 && canon[1] == '0') && int(places) <= decimals &&
                     (dot == std::string::npos || places > 0);
        for (size_t i = start; plain && i < canon.size(); ++i)
            plain = i == dot || (canon[i] >= '0' && canon[i] <= '9');
        if (plain) {
            std::string out = canon;
            if (decimals > 0 && dot == std::string::npos)
                out += '.';
            out.append(size_t(decimals) - places, '0');
            return out;
        }
    }
    // General path: split into integer and fraction digits, cut the fraction at decimals, and
    // round up when the first dropped digit is 5 or more.
    bool neg = !canon.empty() && canon[0] == '-';
    std::string s = neg ? canon.substr(1) : canon;
    size_t dot = s.find('.');
    std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
    std::string fp = dot == std::string::npos ? "" : s.substr(dot + 1);
    bool up = false;
    if (int(fp.size()) > decimals) {
        up = fp[size_t(decimals)] >= '5';
        fp.resize(size_t(decimals));
    }
    fp.append(size_t(decimals) - fp.size(), '0');
    std::string digits = ip + fp;
    // Carries through the joined digits: '9.99' to 1 place gives digits '99', both become '0', a
    // leading '1' is inserted, and the result is '10.0'.
    if (up) {
        int i = int(digits.size()) - 1;
        while (i >= 0 && digits[size_t(i)] == '9')
            digits[size_t(i--)] = '0';
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            digits[size_t(i)]++;
    }
    // Leading zeros are stripped but one '0' is kept: '-0.125' to 2 places gives digits '013' and
    // then '-0.13'.
    std::string intDigits = digits.substr(0, digits.size() - size_t(decimals));
    size_t nz = intDigits.find_first_not_of('0');
    intDigits = nz == std::string::npos ? "0" : intDigits.substr(nz);
    std::string frac = digits.substr(digits.size() - size_t(decimals));
    // A result rounded to zero loses its sign: '-0.001' to 2 places gives '0.00'.
    bool zero = intDigits == "0" && frac.find_first_not_of('0') == std::string::npos;
    std::string out = (neg && !zero) ? "-" : "";
    out += intDigits;
    // With decimals 0 no point is written: '2.5' gives '3'.
    if (decimals > 0)
        out += "." + frac;
    return out;
}

void fill(uint8_t* p, size_t n, uint8_t b) { std::memset(p, b, n); }

// Accepts an Int, a Bool as 1 or 0, and any numeric whose decimal text is a whole number;
// from_chars stops at a point, so 12.5 is refused rather than cut. The result must lie within
// lo..hi inclusive.
int64_t toInt(const FieldDef& d, const Value& v, int64_t lo, int64_t hi)
{
    using K = Value::Kind;
    int64_t r;
    if (v.kind() == K::Int) {
        r = v.asInt();
    } else if (v.kind() == K::Bool) {
        r = v.asBool() ? 1 : 0;
    } else {
        std::string t;
        if (!decimalText(v, t))
            throw Error(format(msg::kNotInteger, {plainText(v), d.name}));
        auto res = std::from_chars(t.data(), t.data() + t.size(), r);
        if (res.ec != std::errc() || res.ptr != t.data() + t.size())
            throw Error(format(msg::kNotInteger, {plainText(v), d.name}));
    }
    if (r < lo || r > hi)
        outOfRange(d, std::to_string(r));
    return r;
}

double toDouble(const FieldDef& d, const Value& v)
{
    auto x = v.toDouble();
    if (!x || v.kind() == Value::Kind::Bool)
        throw Error(format(msg::kNotFloat, {plainText(v), d.name}));
    return *x;
}

// A Date counts as midnight of its day, day times kMsPerDay; other kinds give false and leave ms
// untouched.
bool toTimestamp(const Value& v, int64_t& ms)
{
    if (v.kind() == Value::Kind::Timestamp) {
        ms = v.asTimestamp().ms;
        return true;
    }
    if (v.kind() == Value::Kind::Date) {
        ms = int64_t(v.asDate().day) * kMsPerDay;
        return true;
    }
    return false;
}

void setFlag(uint8_t* nullFlags, int bit, bool on)
{
    // A negative bit means the field has no such flag and a null pointer means the record has no
    // flag bytes; either makes this a no-op. Bit 10 addresses byte 1 with mask 0x04.
    if (bit < 0 || !nullFlags)
        return;
    uint8_t& b = nullFlags[bit >> 3];
    b = on ? uint8_t(b | (1 << (bit & 7))) : uint8_t(b & ~(1 << (bit & 7)));
}

// ---- decoders: the field's bytes p to a value ---------------------------------------------

void decodeChar(const DecodeContext& c, const DbfField& f, const uint8_t* p, Value& out)
{
    const uint32_t n = f.length;
    const void* z = std::memchr(p, 0, n);
    // Text ends at the first NUL or at the field's end, then trailing spaces are cut; nothing left
    // reads as Null, so this decoder gives no empty text.
    size_t len = z ? size_t(static_cast<const uint8_t*>(z) - p) : n;
    while (len && p[len - 1] == ' ')
        --len;
    if (len == 0) {
        out = Null{};
    } else if (isAscii(p, len)) {
        setText(out, reinterpret_cast<const char*>(p), len);
    } else {
        out = c.codec->decode(std::string_view(reinterpret_cast<const char*>(p), len));
    }
}

void decodeNumeric(const DecodeContext& c, const DbfField& f, const uint8_t* p, Value& out)
{
    const uint32_t n = f.length;
    // Common numbers are done in one pass; the rest below strips blanks, stops at the first NUL,
    // then tries integer, overflow mark, thousands separators and canonical decimal in turn.
    if (fastNumeric(p, n, f.asInteger, out))
        return;
    size_t b = 0;
    while (b < n && (p[b] == ' ' || p[b] == 0))
        ++b;
    size_t e = b;
    while (e < n && p[e] != 0)
        ++e;
    while (e > b && p[e - 1] == ' ')
        --e;
    if (e == b) {
        out = Null{};
        return;
    }
    const char* s = reinterpret_cast<const char*>(p + b);
    size_t len = e - b;
    if (f.asInteger) {
        int64_t v;
        const char* q = s;
        const char* end = s + len;
        // from_chars takes no leading '+', so it is skipped; the q != end check refuses a lone
        // '+'.
        if (*q == '+')
            ++q;
        auto r = std::from_chars(q, end, v);
        if (r.ec == std::errc() && r.ptr == end && q != end) {
            out = Value(v);
            return;
        }
    }
    // Reuse the Decimal the value holds already (reading a table record after record).
    std::string text;
    if (out.kind() == Value::Kind::Decimal)
        text.swap(const_cast<std::string&>(out.asDecimal().text));
    if (allBytes(p + b, len, '*')) {
        out = Null{};  // dBASE's mark for a value that did not fit: no value
        return;
    }
    std::string grouped;
    // Commas are removed only when a point is present too; a lone comma is kept and read as the
    // decimal point, so '3,5' is 3.5 while '1,200.00' is 1200.
    if (std::memchr(s, ',', len) && std::memchr(s, '.', len)) {
        // "1,200.00": thousands separators
        for (size_t i = 0; i < len; ++i)
            if (s[i] != ',')
                grouped += s[i];
        s = grouped.data();
        len = grouped.size();
    }
    if (!canonicalDecimal(s, len, text)) {
        // A '*' among other characters is reported as overflow, anything else unparseable as not a
        // number.
        if (std::memchr(s, '*', len))
            badValue(c, f, "Zahl ist übergelaufen ('" + printable(p, n) + "')");
        badValue(c, f, "'" + printable(p, n) + "' ist keine Zahl");
    }
    // An integer field whose text reduces to a whole number, such as '12.0' or '1,200.00', becomes
    // an Int; one with decimals or beyond int64 stays a Decimal.
    if (f.asInteger) {
        int64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
            out = Value(v);
            return;
        }
    }
    putDecimalText(out, text);
}

void decodeDate(const DecodeContext& c, const DbfField& f, const uint8_t* p, Value& out)
{
    // Eight ASCII digits as YYYYMMDD; all blanks, all NULs or all '0' read as Null, while year 0
    // or a month 13 is damage.
    if (blankBytes(p, 8) || allBytes(p, 8, '0')) {
        out = Null{};
        return;
    }
    int v[8];
    for (int i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9')
            badValue(c, f, "'" + printable(p, 8) + "' ist kein Datum");
        v[i] = p[i] - '0';
    }
    int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], m = v[4] * 10 + v[5], d = v[6] * 10 + v[7];
    if (y < 1 || !isValidCivil(y, m, d))
        badValue(c, f, "'" + printable(p, 8) + "' ist kein Datum");
    out = Value(Date{daysFromCivil(y, m, d)});
}

void decodeLogical(const DecodeContext& c, const DbfField& f, const uint8_t* p, Value& out)
{
    // Only the first byte counts: T, Y, 1 and F, N, 0 in either case; space, '?' or NUL mean no
    // value.
    switch (p[0]) {
    case 'T': case 't': case 'Y': case 'y': case '1': out = Value(true); return;
    case 'F': case 'f': case 'N': case 'n': case '0': out = Value(false); return;
    case ' ': case '?': case 0: out = Null{}; return;
    default: badValue(c, f, "'" + printable(p, 1) + "' ist kein logischer Wert");
    }
}

// Null or a BlobStub: the memo itself is read by the table.
void decodeMemo(const DecodeContext& c, const DbfField& f, const uint8_t* p, Value& out)
{
    const uint32_t n = f.length;
    uint64_t ptr = memoPointer(f, p);
    // UINT64_MAX is memoPointer's mark for bytes that are no block number, and block 0 means no
    // memo.
    if (ptr == UINT64_MAX)
        badValue(c, f, "ungültiger Memo-Verweis '" + printable(p, n) + "'");
    if (ptr == 0) {
        out = Null{};
        return;
    }
    out = Value(BlobStub{-1});
}

void decodeVfpInt(const DecodeContext&, const DbfField&, const uint8_t* p, Value& out)
{
    // Four little-endian bytes read as signed 32-bit; all zero bytes give 0, not Null.
    out = Value(int64_t(int32_t(le32(p))));
}

void decodeCurrency(const DecodeContext&, const DbfField&, const uint8_t* p, Value& out)
{
    // The stored int64 counts ten-thousandths: 15000 gives '1' plus '.5000', trimmed to '1.5', and
    // -12345 gives '-1.2345'. Negating in uint64 keeps INT64_MIN from overflowing.
    int64_t v = int64_t(le64(p));
    bool neg = v < 0;
    uint64_t a = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    std::string s = std::to_string(a / 10000);
    uint64_t frac = a % 10000;
    if (frac) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%04u", unsigned(frac));
        s += buf;
        // frac is non-zero, so trimming stops at a digit before it reaches the point.
        while (s.back() == '0')
            s.pop_back();
    }
    if (neg)
        s.insert(s.begin(), '-');
    out = Value(Decimal{std::move(s)});
}

void decodeVfpDouble(const DecodeContext&, const DbfField&, const uint8_t* p, Value& out)
{
    // The raw IEEE bits; NaN and infinities pass through as they are.
    out = Value(std::bit_cast<double>(le64(p)));
}

void decodeDateTime(const DecodeContext& c, const DbfField& f, const uint8_t* p, Value& out)
{
    if (allBytes(p, 8, 0) || allBytes(p, 8, ' ')) {
        out = Null{};
        return;
    }
    // Four bytes of Julian day, then four of milliseconds since midnight, both little-endian and
    // signed.
    int64_t jd = int32_t(le32(p));
    int64_t ms = int32_t(le32(p + 4));
    if (jd == 0 && ms == 0) {
        out = Null{};
        return;
    }
    int64_t day = jd - kJulianOffset;
    if (day < 1 || day > kLastDay)
        badValue(c, f, "Julianischer Tag " + std::to_string(jd) + " liegt außerhalb des Kalenders");
    if (ms < 0 || ms >= kMsPerDay)
        badValue(c, f, "ungültige Uhrzeit (" + std::to_string(ms) + " ms)");
    // Visual FoxPro keeps whole seconds but stores them through a double: 08:29:59.999
    // means 08:30:00. Only a millisecond off a full second is taken as such an artefact.
    int64_t r = ms % 1000;
    // E.g. 30599999 ms and 30600001 ms both become 30600000; 86399999 becomes 86400000, which
    // carries total into the following day.
    if (r == 999 || r == 1)
        ms = (ms + 500) / 1000 * 1000;
    int64_t total = day * kMsPerDay + ms;
    out = Value(Timestamp{total});
}

// V (text) and Q (bytes): the full field, or as many bytes as its last byte says.
void decodeVarField(const DecodeContext& c, const DbfField& f, const uint8_t* p, Value& out)
{
    const uint32_t n = f.length;
    size_t len = n;
    // With the var bit set, the last byte holds the data length, which must be below the width as
    // that byte is no data; without it the whole field is data.
    if (f.varBit >= 0 && c.nullFlags && (c.nullFlags[f.varBit >> 3] >> (f.varBit & 7) & 1)) {
        len = n ? p[n - 1] : 0;
        if (len >= n)
            badValue(c, f, "Länge " + std::to_string(len) + " ist größer als das Feld");
    }
    // Length zero reads as Null for V and Q alike.
    if (len == 0) {
        out = Null{};
    } else if (f.kind == Kind::VarBinary) {
        out = Value(Bytes(p, p + len));
    } else if (isAscii(p, len)) {
        setText(out, reinterpret_cast<const char*>(p), len);
    } else {
        out = c.codec->decode(std::string_view(reinterpret_cast<const char*>(p), len));
    }
}

void decodeD7Long(const DecodeContext&, const DbfField&, const uint8_t* p, Value& out)
{
    // Big-endian with the top bit flipped: stored 0 is Null, 0x80000005 gives 5, 0x7FFFFFFF gives
    // -1.
    uint32_t u = be32(p);
    if (u == 0) {
        out = Null{};
        return;
    }
    out = Value(int64_t(int32_t(u ^ 0x80000000u)));
}

void decodeD7Double(const DecodeContext&, const DbfField&, const uint8_t* p, Value& out)
{
    uint64_t u = be64(p);
    if (u == 0) {
        out = Null{};
        return;
    }
    // Inverse of encodeD7Double: a set top bit marks a non-negative number and is cleared,
    // otherwise all bits are inverted to restore a negative one.
    u = (u & 0x8000000000000000ull) ? (u & 0x7FFFFFFFFFFFFFFFull) : ~u;
    out = Value(std::bit_cast<double>(u));
}

void decodeD7Timestamp(const DecodeContext& c, const DbfField& f, const uint8_t* p, Value& out)
{
    uint64_t u = be64(p);
    if (u == 0) {
        out = Null{};
        return;
    }
    double ms = std::bit_cast<double>(u);
    // A plain big-endian double of milliseconds; the negated comparison also refuses NaN, and
    // anything before day 1 or after kLastDay is damage.
    if (!(ms >= double(kMsPerDay)) || ms >= double(int64_t(kLastDay + 1) * kMsPerDay))
        badValue(c, f, "Zeitstempel außerhalb des Kalenders");
    out = Value(Timestamp{int64_t(std::llround(ms))});
}

void decodeRaw(const DecodeContext&, const DbfField& f, const uint8_t* p, Value& out)
{
    const uint32_t n = f.length;
    // Null-flag and unknown fields come back as their raw bytes.
    out = Value(Bytes(p, p + n));
}

// ---- encoders: a value (not NULL) into the field's bytes p ---------------------------------

void encodeChar(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* p)
{
    const uint32_t n = f.length;
    const FieldDef& d = f.def;
    // Text is the value's plainText, but Bytes are copied as they are; the encoded bytes go
    // left-aligned, space padded, and text too long for the field is refused, not cut.
    std::string text = plainText(v);
    if (v.kind() == Value::Kind::Bytes)
        text.assign(v.asBytes().begin(), v.asBytes().end());
    std::string bytes;
    if (!c.codec->encode(text, bytes))
        throw Error(format(msg::kNotRepresentableInField, {cutForMessage(text), c.codec->name(), d.name}));
    if (bytes.size() > n)
        throw Error(format(msg::kTextTooLong, {cutForMessage(text), d.name}));
    fill(p, n, ' ');
    std::memcpy(p, bytes.data(), bytes.size());
}

void encodeNumeric(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* p)
{
    const uint32_t n = f.length;
    const FieldDef& d = f.def;
    if (v.kind() == Value::Kind::Decimal) {
        // A decimal with no more places than the field goes in as it is, zeros appended.
        const std::string& t = v.asDecimal().text;
        const size_t dot = t.find('.');
        const size_t places = dot == std::string::npos ? 0 : t.size() - dot - 1;
        if (places <= size_t(f.decimals)) {
            const size_t pad = size_t(f.decimals) - places;
            // width counts the text, a point when one must be added, and the padding zeros: '12.5'
            // into N(8,2) has width 5 and gives '   12.50', '7' into N(5,2) gives '  7.00'.
            const size_t width = t.size() + pad + (f.decimals > 0 && dot == std::string::npos ? 1 : 0);
            if (width > n)
                outOfRange(d, plainText(v));
            fill(p, n, ' ');
            uint8_t* at = p + (n - width);
            std::memcpy(at, t.data(), t.size());
            at += t.size();
            if (f.decimals > 0 && dot == std::string::npos)
                *at++ = '.';
            std::memset(at, '0', pad);
            return;
        }
    }
    std::string t;
    // Other kinds, and Decimals with more places than the field, are rounded half away from zero
    // to the field's decimals; Bool is refused.
    if (v.kind() == Value::Kind::Bool || !decimalText(v, t))
        throw Error(format(msg::kNotFloat, {plainText(v), d.name}));
    std::string s = roundDecimal(t, f.decimals);
    // Exact mode needs the rounded value to equal the original, so 1.25 into N(5,1) is refused
    // instead of becoming '1.3'.
    if (c.exact && Decimal::parse(s) != Decimal::parse(t))
        notExact(d, plainText(v));
    if (s.size() > n)
        outOfRange(d, plainText(v));
    fill(p, n, ' ');
    // Right-aligned, with spaces before the number.
    std::memcpy(p + (n - s.size()), s.data(), s.size());
}

void encodeDate(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* p)
{
    const FieldDef& d = f.def;
    int32_t day;
    int64_t ms;
    if (v.kind() == Value::Kind::Date)
        day = v.asDate().day;
    else if (toTimestamp(v, ms)) {
        // Floor division, so times before the origin fall on the earlier day: ms -1 gives day -1,
        // not 0.
        day = int32_t(ms >= 0 ? ms / kMsPerDay : (ms - kMsPerDay + 1) / kMsPerDay);
        // Exact mode refuses a timestamp with a time of day; otherwise the time is dropped.
        if (c.exact && ms != int64_t(day) * kMsPerDay)
            notExact(d, plainText(v));
    } else
        throw Error(format(msg::kNotDate, {plainText(v), d.name}));
    int y, m, dd;
    civilFromDays(day, y, m, dd);
    // Only years 1 to 9999 fit the four digits written below.
    if (y < 1 || y > 9999)
        outOfRange(d, plainText(v));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, dd);
    std::memcpy(p, buf, 8);
}

void encodeLogical(const EncodeContext&, const DbfField& f, const Value& v, uint8_t* p)
{
    const FieldDef& d = f.def;
    // Bool writes T or F, an Int writes T when non-zero; any other kind is refused.
    if (v.kind() == Value::Kind::Bool)
        p[0] = v.asBool() ? 'T' : 'F';
    else if (v.kind() == Value::Kind::Int)
        p[0] = v.asInt() ? 'T' : 'F';
    else
        throw Error(format(msg::kNotBoolean, {plainText(v), d.name}));
}

void encodeMemo(const EncodeContext&, const DbfField&, const Value&, uint8_t*)
{
    // The caller stores the memo and puts its block number here.
}

void encodeVfpInt(const EncodeContext&, const DbfField& f, const Value& v, uint8_t* p)
{
    const FieldDef& d = f.def;
    // toInt refuses fractions and anything outside int32 before the cast.
    putLe32(p, uint32_t(int32_t(toInt(d, v, INT32_MIN, INT32_MAX))));
}

void encodeD7Long(const EncodeContext&, const DbfField& f, const Value& v, uint8_t* p)
{
    const FieldDef& d = f.def;
    // The lower bound is one above INT32_MIN: INT32_MIN with its top bit flipped would be stored
    // as zero, which decodeD7Long reads as Null.
    int64_t x = toInt(d, v, -2147483647, INT32_MAX);
    putBe32(p, uint32_t(int32_t(x)) ^ 0x80000000u);
}

void encodeCurrency(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* p)
{
    const FieldDef& d = f.def;
    std::string t;
    if (v.kind() == Value::Kind::Bool || !decimalText(v, t))
        throw Error(format(msg::kNotFloat, {plainText(v), d.name}));
    // Rounds to four places, then drops the point to get ten-thousandths: 1.5 becomes '1.5000' and
    // the integer 15000.
    std::string s = roundDecimal(t, 4);
    if (c.exact && Decimal::parse(s) != Decimal::parse(t))
        notExact(d, plainText(v));
    std::string digits;
    for (char ch : s)
        if (ch != '.')
            digits += ch;
    int64_t x;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), x);
    // Values beyond int64 fail from_chars and are reported out of range.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        outOfRange(d, plainText(v));
    putLe64(p, uint64_t(x));
}

void encodeVfpDouble(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* p)
{
    const FieldDef& d = f.def;
    double x = toDouble(d, v);
    // In exact mode doubleHoldsExactly decides whether converting to double loses anything from
    // the value.
    if (c.exact && !doubleHoldsExactly(v, x))
        notExact(d, plainText(v));
    putLe64(p, std::bit_cast<uint64_t>(x));
}

void encodeD7Double(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* p)
{
    const FieldDef& d = f.def;
    double x = toDouble(d, v);
    if (c.exact && !doubleHoldsExactly(v, x))
        notExact(d, plainText(v));
    if (std::isnan(x))
        outOfRange(d, plainText(v));
    if (x == 0)
        x = 0.0;  // no -0: its encoding would read as NULL-adjacent garbage
    uint64_t u = std::bit_cast<uint64_t>(x);
    // Non-negative numbers get the top bit set and negative ones are inverted, so the big-endian
    // bytes compare as unsigned in the numbers' own order; 0.0 becomes 0x8000000000000000.
    u = (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
    putBe64(p, u);
}

void encodeDateTime(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* p)
{
    const FieldDef& d = f.def;
    int64_t ms;
    if (!toTimestamp(v, ms))
        throw Error(format(msg::kNotTimestamp, {plainText(v), d.name}));
    // Floor division as in encodeDate; rest is the time of day, from 0 to kMsPerDay minus one.
    int64_t day = ms >= 0 ? ms / kMsPerDay : (ms - kMsPerDay + 1) / kMsPerDay;
    int64_t rest = ms - day * kMsPerDay;
    if (day < 1 || day > kLastDay)
        outOfRange(d, plainText(v));
    // A millisecond off a full second reads back as that second (see decodeDateTime).
    if (c.exact && (rest % 1000 == 1 || rest % 1000 == 999))
        notExact(d, plainText(v));
    // Day plus kJulianOffset gives the stored Julian day, followed by the milliseconds, both
    // little-endian.
    putLe32(p, uint32_t(day + kJulianOffset));
    putLe32(p + 4, uint32_t(rest));
}

void encodeD7Timestamp(const EncodeContext&, const DbfField& f, const Value& v, uint8_t* p)
{
    const FieldDef& d = f.def;
    int64_t ms;
    if (!toTimestamp(v, ms))
        throw Error(format(msg::kNotTimestamp, {plainText(v), d.name}));
    // The same range decodeD7Timestamp accepts: from day 1 up to the end of kLastDay.
    if (ms < kMsPerDay || ms >= int64_t(kLastDay + 1) * kMsPerDay)
        outOfRange(d, plainText(v));
    // Stored as plain big-endian double bits, without the order transform of D7Double fields.
    putBe64(p, std::bit_cast<uint64_t>(double(ms)));
}

void encodeVarField(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* p)
{
    const uint32_t n = f.length;
    const FieldDef& d = f.def;
    std::string bytes;
    // Q fields take only Bytes; V fields take the codec-encoded plainText of the value.
    if (f.kind == Kind::VarBinary) {
        if (v.kind() != Value::Kind::Bytes)
            throw Error(format(msg::kFieldNotEditable, {d.name}));
        bytes.assign(v.asBytes().begin(), v.asBytes().end());
    } else {
        std::string text = plainText(v);
        if (!c.codec->encode(text, bytes))
            throw Error(format(msg::kNotRepresentableInField, {cutForMessage(text), c.codec->name(), d.name}));
        if (bytes.size() > n)
            throw Error(format(msg::kTextTooLong, {cutForMessage(text), d.name}));
    }
    if (bytes.size() > n)
        outOfRange(d, std::to_string(bytes.size()) + " Bytes");
    // Q pads with NUL, V with spaces.
    fill(p, n, f.kind == Kind::VarBinary ? 0 : ' ');
    std::memcpy(p, bytes.data(), bytes.size());
    // A shorter value needs the length byte: 'abc' in V(10) leaves 'abc' and spaces, puts 3 in the
    // last byte and sets the var bit. Without a var bit a short Q value is refused, while a short
    // V value is stored padded.
    if (bytes.size() < n) {
        if (f.varBit < 0 || !c.nullFlags) {
            if (f.kind == Kind::VarBinary)
                outOfRange(d, std::to_string(bytes.size()) + " Bytes");
        } else {
            p[n - 1] = uint8_t(bytes.size());
            setFlag(c.nullFlags, f.varBit, true);
        }
    } else {
        // A value filling the whole field clears the bit, so decodeVarField takes all n bytes.
        setFlag(c.nullFlags, f.varBit, false);
    }
}

// Null-flag and unknown fields cannot be given a value.
void encodeRaw(const EncodeContext&, const DbfField& f, const Value&, uint8_t*)
{
    const FieldDef& d = f.def;
    throw Error(format(msg::kFieldNotEditable, {d.name}));
}

// ---- the kinds -------------------------------------------------------------------------------

// In the order of Kind. Letters as assignFieldType gives them.
constexpr KindInfo kKinds[] = {
    // kind               width  blank           text   readOnly  decode              encode
    {Kind::Char,          0,     Blank::Spaces,  true,  false,    decodeChar,         encodeChar},         // C
    {Kind::Numeric,       0,     Blank::Spaces,  false, false,    decodeNumeric,      encodeNumeric},      // N, F
    {Kind::Date,          8,     Blank::Spaces,  false, false,    decodeDate,         encodeDate},         // D
    {Kind::Logical,       1,     Blank::Spaces,  false, false,    decodeLogical,      encodeLogical},      // L
    {Kind::Memo,          0,     Blank::Pointer, true,  false,    decodeMemo,         encodeMemo},         // M, G, P, W, B
    {Kind::VfpInt,        4,     Blank::Zeros,   false, false,    decodeVfpInt,       encodeVfpInt},       // I
    {Kind::Currency,      8,     Blank::Zeros,   false, false,    decodeCurrency,     encodeCurrency},     // Y
    {Kind::VfpDouble,     8,     Blank::Zeros,   false, false,    decodeVfpDouble,    encodeVfpDouble},    // B
    {Kind::DateTime,      8,     Blank::Zeros,   false, false,    decodeDateTime,     encodeDateTime},     // T
    {Kind::VarChar,       0,     Blank::Zeros,   true,  false,    decodeVarField,     encodeVarField},     // V
    {Kind::VarBinary,     0,     Blank::Zeros,   false, false,    decodeVarField,     encodeVarField},     // Q
    {Kind::D7Long,        4,     Blank::Zeros,   false, false,    decodeD7Long,       encodeD7Long},       // I (dBASE 7), +
    {Kind::D7Double,      8,     Blank::Zeros,   false, false,    decodeD7Double,     encodeD7Double},     // O
    {Kind::D7Timestamp,   8,     Blank::Zeros,   false, false,    decodeD7Timestamp,  encodeD7Timestamp},  // @
    {Kind::NullFlags,     0,     Blank::Zeros,   false, true,     decodeRaw,          encodeRaw},          // 0
    {Kind::Unknown,       0,     Blank::Zeros,   false, true,     decodeRaw,          encodeRaw},          // any other
};

// Lets kindInfo, decodeValue, blankField and encodeValue index kKinds by the enum value without
// searching.
constexpr bool inKindOrder()
{
    for (size_t i = 0; i < std::size(kKinds); ++i)
        if (size_t(kKinds[i].kind) != i)
            return false;
    return std::size(kKinds) == size_t(Kind::Unknown) + 1;
}
static_assert(inKindOrder(), "kKinds lists every Kind once, in the order of the enum");

// Pointer blanks depend on the field: NUL for binary memo pointers, spaces for text ones.
void fillBlank(const KindInfo& k, const DbfField& f, uint8_t* p)
{
    switch (k.blank) {
    case Blank::Spaces: fill(p, f.length, ' '); break;
    case Blank::Zeros: fill(p, f.length, 0); break;
    case Blank::Pointer: fill(p, f.length, f.binaryPointer ? 0 : ' '); break;
    }
}

} // namespace

// Quick parse of a numeric field's bytes: all spaces give Null, a whole number (after dropping
// trailing zeros of the fraction) an Int, anything else a double, each with true; false leaves the
// bytes to the full decoder. Only spaces count as blank, so NULs, commas or exponents return
// false.
bool numberForSql(const uint8_t* p, uint32_t n, Value& out)
{
    // Indices 0 to 18 cover every value of places, as count may not exceed 18.
    static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    const uint8_t* e = p + n;
    while (p < e && *p == ' ')
        ++p;
    if (p == e) {
        out = Null{};
        return true;
    }
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    // All digits make the mantissa; more than 18 of them (it could overflow) or more than 15
    // significant ones (it and the double it becomes would not be exact) are left to the
    // usual decoding. places counts the digits after the point.
    uint64_t m = 0;
    const uint8_t* digits = p;
    while (p < e && unsigned(*p - '0') < 10)
        m = m * 10 + unsigned(*p++ - '0');
    const size_t integerDigits = size_t(p - digits);
    int places = 0;
    if (p < e && *p == '.') {
        const uint8_t* fraction = ++p;
        while (p < e && unsigned(*p - '0') < 10)
            m = m * 10 + unsigned(*p++ - '0');
        places = int(p - fraction);
    }
    const size_t count = integerDigits + size_t(places);
    while (p < e && *p == ' ')
        ++p;
    // Example: '  12.50' gives m 1250 and places 2; the zeros loop leaves 125 and 1, giving 12.5,
    // while '3.00' ends as Int 3.
    if (p != e || count == 0 || count > 18 || m >= 1000000000000000u)
        return false;
    while (places > 0 && m % 10 == 0) {  // trailing zeros after the point
        m /= 10;
        --places;
    }
    if (places == 0)
        out = Value(neg ? -int64_t(m) : int64_t(m));
    else
        out = Value(neg ? -(double(m) / kPow10[places]) : double(m) / kPow10[places]);
    return true;
}

// Binary pointers are the first four little-endian bytes. Text pointers gather every digit,
// skipping spaces and NULs anywhere, so ' 1 2' reads as 12; all blanks give 0 and any other byte
// gives UINT64_MAX.
uint64_t memoPointer(const DbfField& f, const uint8_t* p)
{
    if (f.binaryPointer)
        return le32(p);
    uint64_t v = 0;
    for (uint32_t i = 0; i < f.length; ++i) {
        uint8_t c = p[i];
        if (c >= '0' && c <= '9')
            v = v * 10 + (c - '0');
        else if (c != ' ' && c != 0)
            return UINT64_MAX;  // not a pointer
    }
    return v;
}

const KindInfo& kindInfo(Kind kind)
{
    // Relies on kKinds being in enum order, which the static_assert above checks.
    return kKinds[size_t(kind)];
}

void decodeValue(const DecodeContext& c, const DbfField& f, const uint8_t* rec, Value& out)
{
    // A set null bit wins over whatever bytes the field holds; a field with a negative nullBit, or
    // a record without flag bytes, goes straight to its decoder.
    if (f.nullBit >= 0 && c.nullFlags && (c.nullFlags[f.nullBit >> 3] >> (f.nullBit & 7) & 1)) {
        out = Null{};
        return;
    }
    kKinds[size_t(f.kind)].decode(c, f, rec + f.offset, out);
}

void blankField(const DbfField& f, uint8_t* rec)
{
    // Writes the kind's empty bytes and leaves the null flags alone.
    fillBlank(kKinds[size_t(f.kind)], f, rec + f.offset);
}

void encodeValue(const EncodeContext& c, const DbfField& f, const Value& in, uint8_t* rec)
{
    const KindInfo& k = kKinds[size_t(f.kind)];
    uint8_t* p = rec + f.offset;

    // Text for a non-text field is read as the user would type it.
    Value converted;
    const Value* vp = &in;
    // Text for a non-text kind goes through valueFromText first; whatever that returns, Null
    // included, then passes the checks below.
    if (in.kind() == Value::Kind::Text && !k.takesText) {
        converted = valueFromText(f.def, in.asText());
        vp = &converted;
    }
    const Value& v = *vp;

    // The null bit is cleared first and set again only for a Null value.
    setFlag(c.nullFlags, f.nullBit, false);
    if (v.isNull()) {
        setFlag(c.nullFlags, f.nullBit, true);
        // Null-flag and unknown fields keep their bytes when set to Null.
        if (k.readOnly)
            return;
        fillBlank(k, f, p);
        setFlag(c.nullFlags, f.varBit, true);  // only V and Q fields have this bit: no bytes at all
        return;
    }
    k.encode(c, f, v, p);
}

} // namespace kalvio::dbase
