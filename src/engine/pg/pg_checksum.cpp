// MD5 (RFC 1321) and the per-column checksums built on it.
#include "engine/pg/pg_checksum.h"

#include <cmath>
#include <cstring>

namespace kalvio::pg {

namespace {

// c comes from the shift table, which holds only 4 to 23, so the shift by 32 − c stays defined.
uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void md5Block(uint32_t h[4], const uint8_t* p)
{
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static uint32_t k[64];
    // Fills the 64 constants once, on the first call, from |sin(i+1)| scaled by 2^32. The static
    // initializer runs once even when the first calls are concurrent.
    static bool ready = [] {
        for (int i = 0; i < 64; ++i)
            k[i] = uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
        return true;
    }();
    (void)ready;
    uint32_t w[16];
    // Reads the sixteen message words little-endian, four bytes each, from the 64-byte block.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // Four rounds of 16 steps, each round with its own function f and word order g. The results
    // are added into h at the end.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + w[g], r[i]);
        a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
}

} // namespace

std::string md5Hex(std::string_view data)
{
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    size_t full = data.size() / 64 * 64;
    for (size_t i = 0; i < full; i += 64)
        md5Block(h, reinterpret_cast<const uint8_t*>(data.data() + i));
    uint8_t tail[128] = {};
    size_t rest = data.size() - full;
    std::memcpy(tail, data.data() + full, rest);
    // The padding is a 0x80 byte, then zeros, then the bit length as 8 little-endian bytes that
    // end one block, or two when more than 55 bytes are left over. With 55 bytes left, 55 + 1 + 8
    // = 64 fits one block; with 56, two are needed.
    tail[rest] = 0x80;
    size_t len = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(data.size()) * 8;
    for (int i = 0; i < 8; ++i)
        tail[len - 8 + size_t(i)] = uint8_t(bits >> (8 * i));
    for (size_t i = 0; i < len; i += 64)
        md5Block(h, tail + i);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The digest is h[0] to h[3], each written low byte first, two hex digits per byte.
    for (uint32_t v : h)
        for (int i = 0; i < 4; ++i) {
            uint8_t byte = uint8_t(v >> (8 * i));
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    return out;
}

// Each call adds one to the count and adds the first 15 hex digits (60 bits) of the MD5 to the
// sum. A 128-bit sum holds at least 2^68 such terms, and addition makes the order of rows
// irrelevant.
void ColumnChecksum::add(std::string_view binaryValue)
{
    ++count_;
    sum_ += std::stoull(md5Hex(binaryValue).substr(0, 15), nullptr, 16);
}

// Converts the 128-bit sum to decimal by hand, since std::to_string has no 128-bit overload. The
// do-while makes a zero sum give "0".
std::string ColumnChecksum::text() const
{
    std::string digits;
    unsigned __int128 s = sum_;
    do {
        digits.insert(digits.begin(), char('0' + int(s % 10)));
        s /= 10;
    } while (s);
    return std::to_string(count_) + "/" + digits;
}

// Uses the send function of the column's type, and textsend for text and any other oid. The SQL
// reads the same 15 hex digits as a 60-bit integer through bit(60) and sums them. coalesce turns
// an empty sum into 0, matching ColumnChecksum::text() for no values.
std::string checksumSql(const Column& c)
{
    const char* send = "textsend";
    switch (c.oid) {
    case kInt2: send = "int2send"; break;
    case kInt4: send = "int4send"; break;
    case kInt8: send = "int8send"; break;
    case kFloat8: send = "float8send"; break;
    case kNumeric: send = "numeric_send"; break;
    case kBool: send = "boolsend"; break;
    case kDate: send = "date_send"; break;
    case kTime: send = "time_send"; break;
    case kTimestamp: send = "timestamp_send"; break;
    case kVarchar: send = "varcharsend"; break;
    case kBytea: send = "byteasend"; break;
    default: break;
    }
    std::string col = quoteIdent(c.name);
    return "count(" + col + ")::text || '/' || coalesce(sum(('x' || substr(md5(" + send + "(" + col +
           ")), 1, 15))::bit(60)::bigint), 0)::text";
}

} // namespace kalvio::pg
