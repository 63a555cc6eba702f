// PostgreSQL's text forms of values read back into Kalvio's values.
#include "engine/pg/pg_text.h"

#include "engine/error.h"
#include "engine/pg/pg_schema.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace kalvio::pg {

namespace {

Error unreadable(const FieldDef& f, std::string_view text, const char* why)
{
    return Error("Feld '" + f.name + "': Wert " + cutForMessage(std::string(text)) + " " + why);
}

// Reads n decimal digits at `at`. Too few characters give 0 with ok false. A non-digit clears ok,
// but the loop still adds it in, so callers must check ok and not the value.
int digits(std::string_view s, size_t at, size_t n, bool& ok)
{
    int v = 0;
    if (at + n > s.size()) {
        ok = false;
        return 0;
    }
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            ok = false;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "HH:MM:SS[.ffffff]" at `at`; milliseconds, or -1 when a finer part than a millisecond is set.
int64_t timeMs(std::string_view s, size_t at, bool& ok)
{
    // "13:45:07" at 0 gives (13·3600 + 45·60 + 7)·1000 = 49,507,000 ms. Callers check the colons
    // themselves.
    int64_t ms = (int64_t(digits(s, at, 2, ok)) * 3600 + digits(s, at + 3, 2, ok) * 60 + digits(s, at + 6, 2, ok)) * 1000;
    size_t i = at + 8;
    if (i < s.size() && s[i] == '.') {
        // The fraction is cut at its first non-digit and padded to six digits. ".25" gives 250000
        // µs, which is 250 ms; ".0005" gives 500 µs, which is not whole milliseconds, so −1.
        std::string frac(s.substr(i + 1));
        size_t end = frac.find_first_not_of("0123456789");
        frac = frac.substr(0, end);
        frac.resize(6, '0');
        int us = digits(frac, 0, 6, ok);
        if (us % 1000)
            return -1;
        ms += us / 1000;
        i += 1 + (end == std::string::npos ? s.size() - i - 1 : end);
    }
    // Anything left after the time, such as a zone offset, clears ok.
    ok = ok && i == s.size();
    return ms;
}

// Takes a trailing " BC" off: PostgreSQL's years before year 1 (1 BC is the year 0).
bool beforeChrist(std::string_view& s)
{
    if (s.size() < 3 || s.substr(s.size() - 3) != " BC")
        return false;
    s.remove_suffix(3);
    return true;
}

Date dateOf(const FieldDef& f, std::string_view s, bool bc)
{
    // The date must be exactly "YYYY-MM-DD". A BC year y becomes 1 − y, so "0044-03-15 BC" is year
    // −43. Five-digit years fail the length check.
    bool ok = s.size() == 10 && s[4] == '-' && s[7] == '-';
    int y = digits(s, 0, 4, ok), m = digits(s, 5, 2, ok), d = digits(s, 8, 2, ok);
    if (bc)
        y = 1 - y;
    if (!ok || !isValidCivil(y, m, d))
        throw unreadable(f, s, "ist kein Datum mit höchstens vierstelligem Jahr");
    return Date{daysFromCivil(y, m, d)};
}

} // namespace

int placesOf(std::string_view text)
{
    size_t dot = text.find('.');
    return dot == std::string_view::npos ? 0 : int(text.size() - dot - 1);
}

Value valueFromText(const FieldDef& f, uint32_t oid, std::string_view s)
{
    switch (oid) {
    // Only "t" is true; any other text gives false.
    case kBool: return Value(s == "t");
    case kInt2:
    case kInt4:
    case kInt8: {
        int64_t n = 0;
        std::from_chars(s.data(), s.data() + s.size(), n);
        return Value(n);
    }
    case kFloat4:
    case kFloat8: {
        std::string t(s);
        if (t == "NaN" || t == "Infinity" || t == "-Infinity")
            return Value(std::strtod(t == "NaN" ? "nan" : t == "Infinity" ? "inf" : "-inf", nullptr));
        return Value(std::strtod(t.c_str(), nullptr));
    }
    case kNumeric: {
        auto d = Decimal::parse(s);
        if (!d)
            throw unreadable(f, s, "ist keine endliche Zahl");
        // A LargeInt field gets an Int when the whole decimal text parses as int64; otherwise it
        // keeps the Decimal.
        if (f.type == FieldType::LargeInt) {
            int64_t n = 0;
            auto r = std::from_chars(d->text.data(), d->text.data() + d->text.size(), n);
            if (r.ec == std::errc() && r.ptr == d->text.data() + d->text.size())
                return Value(n);
        }
        return Value(*d);
    }
    case kDate: {
        bool bc = beforeChrist(s);
        return Value(dateOf(f, s, bc));
    }
    case kTime: {
        bool ok = s.size() >= 8 && s[2] == ':' && s[5] == ':';
        int64_t ms = timeMs(s, 0, ok);
        if (!ok || ms < 0)
            throw unreadable(f, s, "ist keine Uhrzeit auf die Millisekunde");
        return Value(Time{int32_t(ms)});
    }
    case kTimestamp:
    case kTimestamptz: {
        // "2024-03-31 13:45:00.25" (+00 with a time zone, which is UTC in our sessions).
        std::string_view t = s;
        // " BC" is taken off first because it follows the offset in the text. Only a
        // three-character offset such as "+00" is then dropped; "+05:30" stays and makes the time
        // check fail.
        bool bc = beforeChrist(t);
        if (oid == kTimestamptz && t.size() > 3 && (t[t.size() - 3] == '+' || t[t.size() - 3] == '-'))
            t = t.substr(0, t.size() - 3);
        if (t.size() < 19 || t[10] != ' ')
            throw unreadable(f, s, "ist kein Zeitpunkt mit höchstens vierstelligem Jahr");
        Date d = dateOf(f, t.substr(0, 10), bc);
        bool ok = t[13] == ':' && t[16] == ':';
        int64_t ms = timeMs(t, 11, ok);
        if (!ok || ms < 0)
            throw unreadable(f, s, "ist kein Zeitpunkt auf die Millisekunde");
        // The day count times 86,400,000 plus the time of day gives milliseconds since 0001-01-01.
        return Value(Timestamp{int64_t(d.day) * 86400000 + ms});
    }
    case kBytea: {
        // Hex output: \x then two digits per byte.
        if (s.size() < 2 || s[0] != '\\' || s[1] != 'x')
            throw unreadable(f, s, "ist kein bytea im Hex-Format");
        Bytes b;
        b.reserve((s.size() - 2) / 2);
        // Reads two hex digits per byte, starting after "\x".
        for (size_t i = 2; i + 1 < s.size(); i += 2) {
            unsigned v = 0;
            std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
            b.push_back(uint8_t(v));
        }
        return Value(std::move(b));
    }
    // Other oids, such as text, varchar and bpchar, keep the text unchanged.
    default: return Value(std::string(s));
    }
}

} // namespace kalvio::pg
