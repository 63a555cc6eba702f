#pragma once
// Values as the engine hands them out: null, integers, floating values, exact decimals,
// logical, date, time, timestamp, text (UTF-8), bytes, and a blob not yet loaded.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kalvio {

// Days since 1 Jan 0001 in the proleptic Gregorian calendar, where 1 Jan 0001 is day 1.
struct Date {
    int32_t day = 0;
    bool operator==(const Date&) const = default;
    auto operator<=>(const Date&) const = default;
};

// Milliseconds since midnight.
struct Time {
    int32_t ms = 0;
    bool operator==(const Time&) const = default;
    auto operator<=>(const Time&) const = default;
};

// Milliseconds on the date numbering above: day * 86400000 + milliseconds of the day.
struct Timestamp {
    int64_t ms = 0;
    bool operator==(const Timestamp&) const = default;
    auto operator<=>(const Timestamp&) const = default;
};

// An exact decimal number, kept as canonical text: optional '-', digits, optional '.' and
// digits; no leading zeros before the point (but "0.5"), no trailing zeros after it, no
// trailing point, no "-0".
struct Decimal {
    std::string text;
    bool operator==(const Decimal&) const = default;
    // Builds the canonical form from any plain decimal text ("+001.2500" -> "1.25");
    // returns nullopt for anything that is not a decimal number.
    static std::optional<Decimal> parse(std::string_view s);
    // The exact value of a finite double rounded to `places` places (0 to 30), as the fixed
    // form of std::to_chars gives it; nullopt for infinities and NaN.
    static std::optional<Decimal> fromDouble(double d, int places);
    double toDouble() const;
};

using Bytes = std::vector<uint8_t>;

// A memo or blob that holds data but was not read; size in bytes when known, else -1.
struct BlobStub {
    int64_t size = -1;
    bool operator==(const BlobStub&) const = default;
};

struct Null {
    bool operator==(const Null&) const = default;
};

class Value {
public:
    using Storage = std::variant<Null, int64_t, double, Decimal, bool, Date, Time, Timestamp,
                                 std::string, Bytes, BlobStub>;
    enum class Kind { Null, Int, Float, Decimal, Bool, Date, Time, Timestamp, Text, Bytes, BlobStub };

    Value() = default;
    Value(Null) {}
    Value(int64_t v) : v_(v) {}
    Value(int v) : v_(int64_t(v)) {}
    Value(double v) : v_(v) {}
    Value(Decimal v) : v_(std::move(v)) {}
    Value(bool v) : v_(v) {}
    Value(Date v) : v_(v) {}
    Value(Time v) : v_(v) {}
    Value(Timestamp v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(Bytes v) : v_(std::move(v)) {}
    Value(BlobStub v) : v_(v) {}

    Kind kind() const { return Kind(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    int64_t asInt() const { return std::get<int64_t>(v_); }
    double asFloat() const { return std::get<double>(v_); }
    const Decimal& asDecimal() const { return std::get<Decimal>(v_); }
    bool asBool() const { return std::get<bool>(v_); }
    Date asDate() const { return std::get<Date>(v_); }
    Time asTime() const { return std::get<Time>(v_); }
    Timestamp asTimestamp() const { return std::get<Timestamp>(v_); }
    const std::string& asText() const { return std::get<std::string>(v_); }
    const Bytes& asBytes() const { return std::get<Bytes>(v_); }
    BlobStub asBlobStub() const { return std::get<BlobStub>(v_); }

    // Numeric view of Int, Float, Decimal and Bool; nullopt for the rest.
    std::optional<double> toDouble() const;

    const Storage& storage() const { return v_; }
    bool operator==(const Value& o) const { return v_ == o.v_; }

private:
    Storage v_;
};

using Record = std::vector<Value>;

// Calendar helpers on the day numbering of Date (1 Jan 0001 = day 1).
int32_t daysFromCivil(int year, int month, int day);
void civilFromDays(int32_t day, int& year, int& month, int& dayOfMonth);
bool isValidCivil(int year, int month, int day);

// ISO-8601 text: "2024-03-31", "13:45:00" or "13:45:00.250", "2024-03-31 13:45:00[.250]".
std::string isoDate(Date d);
std::string isoTime(Time t);
std::string isoTimestamp(Timestamp t);

// Shortest text that reads back as exactly the same double ("0.1", "1e+300", "-2.5").
std::string shortestDouble(double v);

// Whether the double x, made from v, gives v back: an integer within 2^53, a decimal whose
// text the double's shortest form repeats. Other kinds count as held.
bool doubleHoldsExactly(const Value& v, double x);

} // namespace kalvio
