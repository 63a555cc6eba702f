#include "engine/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kalvio {

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date (after H. Hinnant's public algorithm).
int64_t daysSinceEpoch(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}
constexpr int64_t kDay1Offset = 719163; // daysSinceEpoch(1,1,1) == -719162
} // namespace

int32_t daysFromCivil(int year, int month, int day)
{
    return int32_t(daysSinceEpoch(year, unsigned(month), unsigned(day)) + kDay1Offset);
}

void civilFromDays(int32_t dayNumber, int& year, int& month, int& dayOfMonth)
{
    int64_t z = int64_t(dayNumber) - kDay1Offset + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = int(y + (m <= 2));
    month = int(m);
    dayOfMonth = int(d);
}

bool isValidCivil(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1)
        return false;
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max = len[month - 1];
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && leap)
        max = 29;
    return day <= max;
}

std::string isoDate(Date d)
{
    int y, m, dd;
    civilFromDays(d.day, y, m, dd);
    char buf[32];
    if (y >= 0 && y <= 9999)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, dd);
    else
        std::snprintf(buf, sizeof buf, "%+05d-%02d-%02d", y, m, dd);
    return buf;
}

std::string isoTime(Time t)
{
    int ms = t.ms;
    char buf[32];
    int h = ms / 3600000, mi = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    if (f)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, mi, s, f);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, s);
    return buf;
}

std::string isoTimestamp(Timestamp t)
{
    int64_t day = t.ms / 86400000;
    int64_t rest = t.ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --day;
    }
    return isoDate(Date{int32_t(day)}) + " " + isoTime(Time{int32_t(rest)});
}

std::string shortestDouble(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    if (v == 0)
        v = 0; // no "-0"
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<Decimal> Decimal::parse(std::string_view s)
{
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    const size_t intBegin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    const size_t intEnd = i;
    size_t fracBegin = i, fracEnd = i;
    if (i < s.size() && s[i] == '.') {
        fracBegin = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        fracEnd = i;
    }
    if ((intEnd == intBegin && fracEnd == fracBegin) || i != s.size())
        return std::nullopt;
    size_t intFirst = intBegin;
    while (intFirst < intEnd && s[intFirst] == '0')
        ++intFirst;
    while (fracEnd > fracBegin && s[fracEnd - 1] == '0')
        --fracEnd;
    const bool zero = intFirst == intEnd && fracEnd == fracBegin;
    Decimal d;
    d.text.reserve(2 + (intEnd - intFirst) + (fracEnd - fracBegin) + 1);
    if (neg && !zero)
        d.text += '-';
    if (intFirst == intEnd)
        d.text += '0';
    else
        d.text.append(s.substr(intFirst, intEnd - intFirst));
    if (fracEnd > fracBegin) {
        d.text += '.';
        d.text.append(s.substr(fracBegin, fracEnd - fracBegin));
    }
    return d;
}

std::optional<Decimal> Decimal::fromDouble(double d, int places)
{
    if (!std::isfinite(d) || places < 0 || places > 30)
        return std::nullopt;
    static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    // Usually d scaled by 10^places is far enough from a half that rounding the product gives
    // the same digits as rounding the exact value (the product is off by far less than 2^-12
    // while it stays below 2^40). Near a half, and for large values, the exact way decides.
    if (places <= 8) {
        const double x = d * kPow10[places];
        const double ax = std::fabs(x);
        if (ax < 1099511627776.0) {  // 2^40
            const double frac = ax - std::floor(ax);
            if (std::fabs(frac - 0.5) > 1.0 / 1024) {
                uint64_t units = uint64_t(std::floor(ax)) + (frac > 0.5 ? 1 : 0);
                char buf[40];
                char* end = buf + sizeof buf;
                char* at = end;
                int left = places;
                // Digits from the last: the places without their trailing zeros, then the rest.
                bool trailing = true;
                for (; left > 0; --left, units /= 10) {
                    char c = char('0' + units % 10);
                    if (trailing && c == '0')
                        continue;
                    trailing = false;
                    *--at = c;
                }
                if (at != end)
                    *--at = '.';
                do {
                    *--at = char('0' + units % 10);
                    units /= 10;
                } while (units);
                Decimal r;
                const bool zero = at + 1 == end && *at == '0';
                if (d < 0 && !zero)
                    r.text = "-";
                r.text.append(at, end);
                return r;
            }
        }
    }
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, places);
    if (res.ec != std::errc())
        return std::nullopt;
    return parse(std::string_view(buf, size_t(res.ptr - buf)));
}

double Decimal::toDouble() const
{
    // from_chars, not strtod: the window sets the user's locale, whose decimal point may differ.
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

std::optional<double> Value::toDouble() const
{
    switch (kind()) {
    case Kind::Int: return double(asInt());
    case Kind::Float: return asFloat();
    case Kind::Decimal: return asDecimal().toDouble();
    case Kind::Bool: return asBool() ? 1.0 : 0.0;
    default: return std::nullopt;
    }
}

bool doubleHoldsExactly(const Value& v, double x)
{
    switch (v.kind()) {
    case Value::Kind::Int: return std::fabs(x) <= 9007199254740992.0;
    case Value::Kind::Decimal: {
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
        if (r.ec != std::errc())
            return false;
        auto back = Decimal::parse(std::string_view(buf, size_t(r.ptr - buf)));
        return back && back->text == v.asDecimal().text;
    }
    default: return true;
    }
}

} // namespace kalvio
