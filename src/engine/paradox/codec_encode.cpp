// Encoding engine values into Paradox field bytes.
#include "engine/paradox/codec_encode.h"

#include "engine/convert.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/messages.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kalvio::paradox {

namespace {

constexpr int64_t kMsPerDay = 86400000;

[[noreturn]] void outOfRange(const FieldDef& def, const Value& v)
{
    throw Error(format(msg::kOutOfRange, {valueForMessage(v), def.name}));
}

[[noreturn]] void notExact(const FieldDef& def, const Value& v)
{
    throw InexactValueError(format(msg::kNotExact, {valueForMessage(v), def.name}));
}


[[noreturn]] void notEditable(const FieldDef& def)
{
    throw Error(format(msg::kFieldNotEditable, {def.name}));
}

// Text typed for a non-text field goes through the same conversion as a grid cell.
Value fromText(const FieldDef& def, const Value& v)
{
    if (v.kind() == Value::Kind::Text && !isTextType(def.type) && def.type != FieldType::Bytes &&
        !isBlobType(def.type))
        return valueFromText(def, v.asText());
    return v;
}

std::optional<int64_t> integral(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Int: return v.asInt();
    case Value::Kind::Bool: return v.asBool() ? 1 : 0;
    case Value::Kind::Float: {
        double d = v.asFloat();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18)
            return std::nullopt;
        return int64_t(d);
    }
    case Value::Kind::Decimal: {
        const std::string& t = v.asDecimal().text;
        if (t.find('.') != std::string::npos || t.size() > 18)
            return std::nullopt;
        return std::stoll(t);
    }
    default: return std::nullopt;
    }
}

// Rounds a canonical decimal text to `decimals` places (half away from zero); returns the sign,
// the integer digits and exactly `decimals` fraction digits.
void splitDecimal(const std::string& text, int decimals, bool& negative, std::string& intDigits, std::string& fracDigits)
{
    std::string t = text;
    negative = !t.empty() && t[0] == '-';
    if (negative)
        t.erase(0, 1);
    size_t dot = t.find('.');
    intDigits = dot == std::string::npos ? t : t.substr(0, dot);
    fracDigits = dot == std::string::npos ? std::string() : t.substr(dot + 1);
    bool roundUp = false;
    if (int(fracDigits.size()) > decimals) {
        roundUp = fracDigits[size_t(decimals)] >= '5';
        fracDigits.resize(size_t(decimals));
    }
    while (int(fracDigits.size()) < decimals)
        fracDigits.push_back('0');
    if (roundUp) {
        std::string all = intDigits + fracDigits;
        int i = int(all.size()) - 1;
        for (; i >= 0; --i) {
            if (all[size_t(i)] == '9') {
                all[size_t(i)] = '0';
            } else {
                ++all[size_t(i)];
                break;
            }
        }
        if (i < 0)
            all.insert(all.begin(), '1');
        intDigits = all.substr(0, all.size() - fracDigits.size());
        fracDigits = all.substr(all.size() - fracDigits.size());
    }
    size_t nz = intDigits.find_first_not_of('0');
    intDigits = nz == std::string::npos ? std::string() : intDigits.substr(nz);
    if (intDigits.empty() && fracDigits.find_first_not_of('0') == std::string::npos)
        negative = false;
}

std::optional<Decimal> toDecimal(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Decimal: return v.asDecimal();
    case Value::Kind::Int: return Decimal::parse(std::to_string(v.asInt()));
    case Value::Kind::Bool: return Decimal::parse(v.asBool() ? "1" : "0");
    case Value::Kind::Float: {
        double d = v.asFloat();
        if (!std::isfinite(d))
            return std::nullopt;
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.17f", d);
        std::string s = buf;
        // Keep no more digits than the double really holds.
        std::string shortest = shortestDouble(d);
        if (shortest.find_first_of("eE") == std::string::npos)
            s = shortest;
        return Decimal::parse(s);
    }
    default: return std::nullopt;
    }
}

std::string encodeText(const FieldDef& def, const std::string& utf8, const CodePage& cp)
{
    std::string bytes;
    if (!cp.tryFromUtf8(utf8, bytes))
        throw Error(format(msg::kNotRepresentableInField, {cutForMessage(utf8), cp.name(), def.name}));
    return bytes;
}

} // namespace

void encodeIntRaw(uint8_t* p, int bytes, int64_t v)
{
    uint64_t u = uint64_t(v);
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uint8_t(u);
        u >>= 8;
    }
    p[0] ^= 0x80;
}

void encodeDoubleRaw(uint8_t* p, double v)
{
    if (v == 0)
        v = 0.0; // no negative zero
    uint64_t u;
    std::memcpy(&u, &v, 8);
    if (u & 0x8000000000000000ull)
        u = ~u;
    else
        u |= 0x8000000000000000ull;
    for (int i = 7; i >= 0; --i) {
        p[i] = uint8_t(u);
        u >>= 8;
    }
}

bool encodeBcdRaw(uint8_t* p, int decimals, const Decimal& d)
{
    bool negative;
    std::string intDigits, fracDigits;
    splitDecimal(d.text, decimals, negative, intDigits, fracDigits);
    if (int(intDigits.size()) > 32 - decimals)
        return false;
    std::string digits(size_t(32 - decimals) - intDigits.size(), '0');
    digits += intDigits;
    digits += fracDigits;
    std::memset(p, 0, 17);
    p[0] = uint8_t((negative ? 0x40 : 0xC0) | decimals);
    for (int i = 0; i < 32; ++i) {
        int n = digits[size_t(i)] - '0';
        if (negative)
            n = 15 - n;
        if (i % 2 == 0)
            p[1 + i / 2] = uint8_t(n << 4);
        else
            p[1 + i / 2] |= uint8_t(n);
    }
    return true;
}

void encodeBlobRef(uint8_t* p, int width, const BlobRef& r)
{
    uint8_t* t = p + width - 10;
    putLe32(t, r.mbOffset == 0 ? 0 : (r.mbOffset & 0xFFFFFF00u) | r.index);
    putLe32(t + 4, r.length);
    putLe16(t + 8, r.modNumber);
}

std::string valueForMessage(const Value& v)
{
    if (v.kind() == Value::Kind::Text)
        return cutForMessage(v.asText());
    if (v.kind() == Value::Kind::Bytes)
        return std::to_string(v.asBytes().size()) + " Bytes";
    return dumpValue(v);
}

void encodeField(const HeaderField& f, const FieldDef& def, const Value& in, const CodePage& cp, uint8_t* out,
                 bool exact)
{
    std::memset(out, 0, size_t(f.width));
    if (in.isNull())
        return;
    Value v = fromText(def, in);
    if (v.isNull())
        return;
    switch (f.code) {
    case kCodeAlpha: {
        std::string text = v.kind() == Value::Kind::Text ? v.asText() : displayText(def, v);
        if (text.empty())
            return;
        std::string bytes = encodeText(def, text, cp);
        if (int(bytes.size()) > f.width)
            throw Error(format(msg::kTextTooLong, {cutForMessage(text), def.name}));
        std::memcpy(out, bytes.data(), bytes.size());
        return;
    }
    case kCodeShort:
    case kCodeLong:
    case kCodeAutoInc: {
        auto i = integral(v);
        int64_t lim = f.code == kCodeShort ? 32767 : 2147483647;
        if (!i || *i < -lim || *i > lim)
            outOfRange(def, v);
        encodeIntRaw(out, f.code == kCodeShort ? 2 : 4, *i);
        return;
    }
    case kCodeTime: {
        int64_t ms;
        if (v.kind() == Value::Kind::Time)
            ms = v.asTime().ms;
        else if (v.kind() == Value::Kind::Timestamp && !exact)
            ms = ((v.asTimestamp().ms % kMsPerDay) + kMsPerDay) % kMsPerDay;
        else if (v.kind() == Value::Kind::Timestamp)
            notExact(def, v);
        else if (auto i = integral(v))
            ms = *i;
        else
            outOfRange(def, v);
        if (ms < 0 || ms >= kMsPerDay)
            outOfRange(def, v);
        encodeIntRaw(out, 4, ms);
        return;
    }
    case kCodeDate: {
        int64_t day;
        if (v.kind() == Value::Kind::Date)
            day = v.asDate().day;
        else if (v.kind() == Value::Kind::Timestamp) {
            day = v.asTimestamp().ms >= 0 ? v.asTimestamp().ms / kMsPerDay
                                          : -((-v.asTimestamp().ms + kMsPerDay - 1) / kMsPerDay);
            if (exact && day * kMsPerDay != v.asTimestamp().ms)
                notExact(def, v);
        } else
            outOfRange(def, v);
        if (day <= std::numeric_limits<int32_t>::min() || day > std::numeric_limits<int32_t>::max())
            outOfRange(def, v);
        encodeIntRaw(out, 4, day);
        return;
    }
    case kCodeTimestamp: {
        double ms;
        if (v.kind() == Value::Kind::Timestamp)
            ms = double(v.asTimestamp().ms);
        else if (v.kind() == Value::Kind::Date)
            ms = double(int64_t(v.asDate().day) * kMsPerDay);
        else
            outOfRange(def, v);
        encodeDoubleRaw(out, ms);
        return;
    }
    case kCodeNumber:
    case kCodeCurrency: {
        auto d = v.toDouble();
        if (!d || !std::isfinite(*d))
            outOfRange(def, v);
        if (exact && !doubleHoldsExactly(v, *d))
            notExact(def, v);
        encodeDoubleRaw(out, *d);
        return;
    }
    case kCodeLogical: {
        bool b;
        if (v.kind() == Value::Kind::Bool)
            b = v.asBool();
        else if (auto i = integral(v); i && (*i == 0 || *i == 1))
            b = *i == 1;
        else
            outOfRange(def, v);
        out[0] = b ? 0x81 : 0x80;
        return;
    }
    case kCodeBCD: {
        auto d = toDecimal(v);
        if (!d || !encodeBcdRaw(out, f.sizeByte, *d))
            outOfRange(def, v);
        if (exact) {
            size_t dot = d->text.find('.');
            if (dot != std::string::npos && d->text.size() - dot - 1 > size_t(f.sizeByte))
                notExact(def, v);
        }
        return;
    }
    case kCodeBytes: {
        Bytes b;
        if (v.kind() == Value::Kind::Bytes)
            b = v.asBytes();
        else if (v.kind() == Value::Kind::Text)
            b.assign(v.asText().begin(), v.asText().end());
        else
            outOfRange(def, v);
        if (int(b.size()) > f.width)
            outOfRange(def, v);
        if (!b.empty())
            std::memcpy(out, b.data(), b.size());
        return;
    }
    default:
        notEditable(def);
    }
}

std::string blobPayload(const HeaderField& f, const FieldDef& def, const Value& in, const CodePage& cp)
{
    if (in.isNull())
        return {};
    std::string data;
    bool textField = f.code == kCodeMemo || f.code == kCodeFmtMemo;
    if (in.kind() == Value::Kind::Text)
        data = textField ? encodeText(def, in.asText(), cp) : in.asText();
    else if (in.kind() == Value::Kind::Bytes)
        data.assign(in.asBytes().begin(), in.asBytes().end());
    else if (textField)
        data = encodeText(def, displayText(def, in), cp);
    else
        outOfRange(def, in);
    if (data.empty())
        return data;
    if (f.code == kCodeGraphic) {
        // The stored image carries an 8-byte prefix: 01 00 00 01 and the image length.
        std::string prefix(8, '\0');
        prefix[0] = 1;
        prefix[3] = 1;
        putLe32(reinterpret_cast<uint8_t*>(prefix.data()) + 4, uint32_t(data.size()));
        data = prefix + data;
    }
    if (data.size() > 0x7FFFFFF0u)
        outOfRange(def, in);
    return data;
}

} // namespace kalvio::paradox
