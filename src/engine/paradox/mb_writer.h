#pragma once
// Writing blobs into a table's .MB file. A blob too long for its field's leader goes into a
// shared 4 KiB block (type 3) when it is short, else into a block of its own (type 2); a blob that is replaced or deleted is marked free
// (type 4, or its slot cleared in a sub-allocated block). Every write goes through the journal.
#include "engine/paradox/codec.h"
#include "engine/io/held_file.h"
#include "engine/paradox/write_journal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kalvio::paradox {

class MbWriter {
public:
    // `key`: the table's encryption key (0: plain); the whole .MB is encrypted with it.
    MbWriter(io::HeldFile& mb, WriteJournal& journal, uint32_t key);

    // Stores `data` (not empty) and returns the reference for the record.
    BlobRef write(const std::string& data);
    // Marks the space of a stored blob free (references into the leader are ignored).
    void release(const BlobRef& ref);
    // Writes the header block (modification count).
    void finish();

private:
    void loadHeader();
    bool writeSmall(const std::string& data, BlobRef& ref);
    uint16_t nextMod();
    std::vector<uint8_t> readChunk(uint64_t offset);            // 256 bytes, decrypted
    void writeBytes(uint64_t offset, std::vector<uint8_t> data); // offset/size 256-aligned when encrypted

    io::HeldFile& mb_;
    WriteJournal& journal_;
    uint32_t key_;
    std::vector<uint8_t> header_;
    bool headerLoaded_ = false;
    bool headerDirty_ = false;
    uint64_t end_ = 0;
};

} // namespace kalvio::paradox
