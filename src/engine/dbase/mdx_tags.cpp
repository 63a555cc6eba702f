// Tag table and tag header blocks of an .MDX file (see the notes on index formats).
#include "engine/dbase/mdx_tags.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <fstream>
#include <iterator>

namespace kalvio::dbase {

namespace {

constexpr size_t kPage = 512;
constexpr size_t kTagTable = 544;   // first slot of the tag table
constexpr size_t kTagHeader = 1024; // bytes of a tag header that are read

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

} // namespace

std::vector<IndexTag> readMdxTags(const std::filesystem::path& mdx)
{
    // The file name alone is used in every error message.
    std::string name = mdx.filename().string();
    std::ifstream in(mdx, std::ios::binary);
    if (!in)
        throw Error(format(msg::kCannotRead, {name}));
    // The whole file is read into memory; every offset below is checked against its size.
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto damaged = [&](const std::string& what) { return Error(format(msg::kDamaged, {name, what})); };
    // Only files whose first byte is 2 or 3 are accepted.
    if (b.size() < kTagTable || b[0] < 2 || b[0] > 3)
        throw damaged("kein dBASE-Index (.MDX)");
    // Byte 25 holds the slot count, byte 26 the slot size, and bytes 28-29 (little-endian) the
    // slots in use; slots start at byte 544.
    size_t slots = b[25], slotSize = b[26], used = size_t(b[28]) | size_t(b[29]) << 8;
    if (slotSize < 21 || used > slots || kTagTable + used * slotSize > b.size())
        throw damaged("Tag-Tabelle außerhalb der Datei");
    std::vector<IndexTag> tags;
    for (size_t i = 0; i < used; ++i) {
        size_t slot = kTagTable + i * slotSize;
        // A slot's first four bytes give its tag header's page; pages are 512 bytes, and the 1024
        // header bytes read must lie inside the file.
        size_t header = size_t(le32(&b[slot])) * kPage;
        if (header < kTagTable || header + kTagHeader > b.size())
            throw damaged("Kopf des Tags " + std::to_string(i + 1) + " außerhalb der Datei");
        IndexTag t;
        t.name = textAt(b, slot + 4, 11);
        t.expression = textAt(b, header + 24, 220);
        // Byte 245 says whether the tag has a filter, which starts at byte 762.
        if (b[header + 245])
            t.filter = textAt(b, header + 762, 220);
        // Flag 0x40 at byte 8, or a nonzero byte 23, marks the tag unique; flag 0x08 marks it
        // descending.
        t.unique = (b[header + 8] & 0x40) || b[header + 23];
        t.descending = b[header + 8] & 0x08;
        if (t.name.empty() || t.expression.empty())
            throw damaged("Tag " + std::to_string(i + 1) + " ohne Namen oder Ausdruck");
        tags.push_back(std::move(t));
    }
    return tags;
}

} // namespace kalvio::dbase
