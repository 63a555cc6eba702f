// .X header → index definition (what the export makes of it: docs/postgresql.md).
#include "engine/paradox/secondary_index.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/paradox/header.h"

#include <fstream>
#include <iterator>

namespace kalvio::paradox {

namespace {

constexpr uint8_t kNonIncremental = 3, kIncremental = 5, kNonIncrementalGroup = 6, kIncrementalGroup = 8;

} // namespace

SecondaryIndex readSecondaryIndex(const std::filesystem::path& xfile, size_t baseKeyFields)
{
    std::string name = xfile.filename().string();
    std::ifstream in(xfile, std::ios::binary);
    if (!in)
        throw Error(format(msg::kCannotRead, {name}));
    std::vector<uint8_t> bytes(0x800);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() >= 4) {  // the whole header, however long
        size_t headerSize = le16(&bytes[2]);
        if (headerSize > bytes.size()) {
            in.clear();
            in.seekg(0);
            bytes.assign(headerSize, 0);
            in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(headerSize));
            bytes.resize(size_t(in.gcount()));
        }
    }
    Header h = parseHeader(bytes, name);
    auto damaged = [&](const std::string& what) { return Error(format(msg::kDamaged, {name, what})); };
    bool incremental = h.fileType == kIncremental || h.fileType == kIncrementalGroup;
    if (!incremental && h.fileType != kNonIncremental && h.fileType != kNonIncrementalGroup)
        throw damaged("keine Index-Datei (.X)");
    // The indexed fields lead the record: an incremental one goes on with the base table's key
    // and the block number, a non-incremental one with record number, block and offset.
    size_t indexed = incremental ? (h.keyFieldCount > baseKeyFields ? h.keyFieldCount - baseKeyFields : 0)
                                 : (h.fieldCount > 3 ? h.fieldCount - 3u : 0);
    if (indexed == 0 || indexed > h.fieldNumbers.size())
        throw damaged("Indexfelder passen nicht zum Satz");
    SecondaryIndex ix;
    ix.maintained = incremental;
    for (size_t i = 0; i < indexed; ++i) {
        uint16_t w = h.fieldNumbers[i];
        if ((w & 0x7FFF) == 0)
            throw damaged("Feldnummer 0 im Index");
        ix.fields.push_back(uint16_t(w & 0x7FFF));
        ix.descending.push_back(w & 0x8000);
    }
    // A composite index names itself after the sort-order id.
    if ((h.fileType == kNonIncrementalGroup || h.fileType == kIncrementalGroup) && h.sortOrderIdOffset) {
        size_t pos = h.sortOrderIdOffset + h.sortOrderId.size() + 1;
        while (pos < h.raw.size() && h.raw[pos] >= 0x20)
            ix.name += char(h.raw[pos++]);
    }
    return ix;
}

} // namespace kalvio::paradox
