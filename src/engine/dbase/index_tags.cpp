// Tag tables of .MDX files and tag directories of .CDX files (what the export makes of them:
// docs/postgresql.md).
#include "engine/dbase/index_tags.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <fstream>
#include <iterator>

namespace kalvio::dbase {

namespace {

constexpr size_t kPage = 512;
constexpr size_t kTagTable = 544;   // first slot of the tag table
constexpr size_t kTagHeader = 1024; // bytes of a tag header that are read

// Little-endian 32-bit read, as MDX slots and CDX headers store their numbers.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// NUL-terminated text of at most `max` bytes, trailing blanks dropped.
std::string textAt(const std::vector<uint8_t>& b, size_t at, size_t max)
{
    std::string s;
    for (size_t i = at; i < b.size() && i < at + max && b[i]; ++i)
        s += char(b[i]);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// Big-endian 32-bit read, used for child pointers in CDX interior nodes.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

std::vector<uint8_t> wholeFile(const std::filesystem::path& f)
{
    std::ifstream in(f, std::ios::binary);
    if (!in)
        throw Error(format(msg::kCannotRead, {f.filename().string()}));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Error damagedIndex(const std::filesystem::path& f, const std::string& what)
{
    return Error(format(msg::kDamaged, {f.filename().string(), what}));
}

// A CDX leaf node at `at`: its keys (rebuilt from the front/trail compression) with their record
// numbers. `filler` pads the trailing part of a key.
std::vector<std::pair<std::string, uint32_t>> cdxLeaf(const std::vector<uint8_t>& b, size_t at, size_t keyLength,
                                                      char filler, const std::filesystem::path& f)
{
    constexpr size_t kNode = 512, kEntries = 24;
    const uint8_t* n = &b[at];
    // Bytes 2-3 hold the key count; byte 23 holds the bytes per packed entry.
    size_t count = n[2] | n[3] << 8, width = n[23];
    uint32_t recMask = uint32_t(n[14]) | uint32_t(n[15]) << 8 | uint32_t(n[16]) << 16 | uint32_t(n[17]) << 24;
    // Each entry packs the record number in its low recBits, the count of bytes shared with the
    // previous key above them, and the count of trailing filler bytes above those.
    unsigned dupMask = n[18], trailMask = n[19], recBits = n[20], dupBits = n[21];
    // The entries must fit after the 24-byte node header, and width, recBits and dupBits must fit
    // a 64-bit read.
    if (width < 1 || width > 8 || kEntries + count * width > kNode || recBits + dupBits >= 64)
        throw damagedIndex(f, "Blatt bei " + std::to_string(at) + " unlesbar");
    std::vector<std::pair<std::string, uint32_t>> out;
    std::string prev;
    size_t keyEnd = kNode;
    for (size_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        for (size_t k = 0; k < width; ++k)
            v |= uint64_t(n[kEntries + i * width + k]) << (8 * k);
        size_t dup = (v >> recBits) & dupMask, trail = (v >> (recBits + dupBits)) & trailMask;
        // The shared part cannot exceed the previous key, and the key bytes, taken from the node's
        // end backwards, must not reach into the entry area.
        if (dup > prev.size() || dup + trail > keyLength || keyEnd < kEntries + count * width + (keyLength - dup - trail))
            throw damagedIndex(f, "Schlüssel im Blatt bei " + std::to_string(at) + " unlesbar");
        size_t stored = keyLength - dup - trail;
        keyEnd -= stored;
        // With keyLength 8, dup 2 and trail 3, the key is the previous key's first 2 bytes, 3
        // stored bytes and 3 filler bytes.
        std::string key = prev.substr(0, dup) + std::string(reinterpret_cast<const char*>(n + keyEnd), stored) +
                          std::string(trail, filler);
        out.emplace_back(key, uint32_t(v & recMask));
        prev = key;
    }
    return out;
}

} // namespace

std::vector<IndexTag> readMdxTags(const std::filesystem::path& mdx)
{
    std::vector<uint8_t> b = wholeFile(mdx);
    auto damaged = [&](const std::string& what) { return damagedIndex(mdx, what); };
    // Only files whose first byte is 2 or 3 are accepted as MDX.
    if (b.size() < kTagTable || b[0] < 2 || b[0] > 3)
        throw damaged("kein dBASE-Index (.MDX)");
    // Byte 25 holds the slot count, byte 26 the slot size, and bytes 28-29 (little-endian) the
    // slots in use.
    size_t slots = b[25], slotSize = b[26], used = size_t(b[28]) | size_t(b[29]) << 8;
    if (slotSize < 21 || used > slots || kTagTable + used * slotSize > b.size())
        throw damaged("Tag-Tabelle außerhalb der Datei");
    std::vector<IndexTag> tags;
    for (size_t i = 0; i < used; ++i) {
        size_t slot = kTagTable + i * slotSize;
        // A slot starts with the page number of its tag header; pages are 512 bytes.
        size_t header = size_t(le32(&b[slot])) * kPage;
        if (header < kTagTable || header + kTagHeader > b.size())
            throw damaged("Kopf des Tags " + std::to_string(i + 1) + " außerhalb der Datei");
        IndexTag t;
        t.name = textAt(b, slot + 4, 11);
        t.expression = textAt(b, header + 24, 220);
        // The filter is read only when byte 245 of the tag header is set.
        if (b[header + 245])
            t.filter = textAt(b, header + 762, 220);
        // A tag counts as unique when flag 0x40 or byte 23 of its header is set.
        t.unique = (b[header + 8] & 0x40) || b[header + 23];
        t.descending = b[header + 8] & 0x08;
        if (t.name.empty() || t.expression.empty())
            throw damaged("Tag " + std::to_string(i + 1) + " ohne Namen oder Ausdruck");
        tags.push_back(std::move(t));
    }
    return tags;
}

std::vector<IndexTag> readCdxTags(const std::filesystem::path& cdx)
{
    constexpr size_t kHeader = 1024, kNode = 512;
    std::vector<uint8_t> b = wholeFile(cdx);
    auto damaged = [&](const std::string& what) { return damagedIndex(cdx, what); };
    // The file must hold the 1024-byte header and at least one node.
    if (b.size() < kHeader + kNode || b[15] != 1 || !(b[14] & 0x40))
        throw damaged("kein FoxPro-Index (.CDX)");
    // The length of the directory's keys, which are the tag names.
    size_t keyLength = size_t(b[12]) | size_t(b[13]) << 8;
    if (keyLength < 1 || keyLength > 240)
        throw damaged("Länge der Tag-Namen " + std::to_string(keyLength));
    // Down the leftmost branch to the first leaf, then along the leaves to the right.
    size_t node = le32(&b[0]), steps = 0;
    const size_t maxSteps = b.size() / kNode;
    auto inside = [&](size_t at) { return at % kNode == 0 && at >= kHeader && at + kNode <= b.size(); };
    while (true) {
        if (!inside(node) || ++steps > maxSteps)
            throw damaged("Knoten bei " + std::to_string(node) + " außerhalb der Datei");
        // Flag 0x02 marks a leaf.
        if (b[node] & 0x02)
            break;
        if (12 + keyLength + 8 > kNode || (b[node + 2] | b[node + 3] << 8) == 0)
            throw damaged("leerer innerer Knoten bei " + std::to_string(node));
        // After the 12-byte node header and the first key, 4 bytes are skipped; the next 4,
        // big-endian, point to the leftmost child.
        node = be32(&b[node + 12 + keyLength + 4]);
    }
    std::vector<IndexTag> tags;
    while (true) {
        // Each directory entry's number is the file offset of that tag's header, not a record
        // number.
        for (const auto& [key, headerAt] : cdxLeaf(b, node, keyLength, '\0', cdx)) {
            if (headerAt % kNode || headerAt + kHeader > b.size())
                throw damaged("Kopf des Tags bei " + std::to_string(headerAt) + " außerhalb der Datei");
            const uint8_t* h = &b[headerAt];
            IndexTag t;
            // Filler NULs and spaces are dropped from the name.
            for (char c : key)
                if (c != '\0' && c != ' ')
                    t.name += c;
            t.expression = textAt(b, headerAt + 512, 512);
            size_t keyEnd = headerAt + 512;
            // The filter starts after the NUL that ends the expression, and is read only when flag
            // 0x08 is set.
            while (keyEnd < headerAt + kHeader && b[keyEnd])
                ++keyEnd;
            if (h[14] & 0x08)
                t.filter = textAt(b, keyEnd + 1, headerAt + kHeader - keyEnd - 1);
            t.unique = h[14] & 0x01;
            t.descending = (h[502] | h[503] << 8) != 0;
            if (t.name.empty() || t.expression.empty())
                throw damaged("Tag ohne Namen oder Ausdruck bei " + std::to_string(headerAt));
            tags.push_back(std::move(t));
        }
        // The right sibling's offset is at byte 8; 0 or all ones ends the chain.
        uint32_t right = le32(&b[node + 8]);
        if (right == 0xFFFFFFFFu || right == 0)
            break;
        node = right;
        // A sibling must also be a leaf inside the file.
        if (!inside(node) || !(b[node] & 0x02) || ++steps > maxSteps)
            throw damaged("Knoten bei " + std::to_string(node) + " außerhalb der Datei");
    }
    return tags;
}

} // namespace kalvio::dbase
