#pragma once
// The dBASE III table of the performance anchors, written byte by byte by the benchmarks: six
// fields (ID N(10,0), NAME C(20), AMOUNT N(12,2), BORN D, OK L, NOTE C(40)), 92-byte records,
// code page 1252. Field offsets in a record: ID 1, NAME 11, AMOUNT 31, BORN 43, OK 51, NOTE 52.
#include "engine/error.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kalvio::bench {

inline constexpr int kAnchorRecordLength = 92;

// Creates the file and writes the header for `rows` records; the caller writes the records
// and the closing 0x1A, then closes the file.
inline FILE* startAnchorTable(const std::filesystem::path& file, uint32_t rows)
{
    struct F { const char* name; char type; int len, dec; };
    const F fields[] = {{"ID", 'N', 10, 0}, {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 12, 2},
                        {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"NOTE", 'C', 40, 0}};
    const int hdr = 32 + 6 * 32 + 1;
    std::vector<uint8_t> h(size_t(hdr), 0);
    h[0] = 0x03; h[1] = 126; h[2] = 1; h[3] = 1;
    std::memcpy(&h[4], &rows, 4);
    h[8] = uint8_t(hdr); h[9] = uint8_t(hdr >> 8); h[10] = kAnchorRecordLength;
    h[29] = 0x57;  // cp1252
    for (int i = 0; i < 6; ++i) {
        uint8_t* d = &h[size_t(32 + 32 * i)];
        std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
        d[11] = uint8_t(fields[i].type);
        d[16] = uint8_t(fields[i].len);
        d[17] = uint8_t(fields[i].dec);
    }
    h[size_t(hdr - 1)] = 0x0D;
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        throw Error("Datei " + file.string() + " kann nicht erstellt werden");
    std::fwrite(h.data(), 1, h.size(), f);
    return f;
}

// The CP1252 bytes of a UTF-8 name whose only non-ASCII letters are Latin-1 ones (umlauts).
inline std::string cp1252(const std::string& utf8)
{
    std::string out;
    for (size_t k = 0; k < utf8.size(); ++k) {
        unsigned char c = uint8_t(utf8[k]);
        if (c == 0xC3 && k + 1 < utf8.size()) {
            out += char(uint8_t(utf8[k + 1]) + 0x40);
            ++k;
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace kalvio::bench
