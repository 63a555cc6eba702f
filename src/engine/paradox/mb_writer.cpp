// Writing blobs into a table's .MB file.
#include "engine/paradox/mb_writer.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/header.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace kalvio::paradox {

namespace {
constexpr uint32_t kUnit = 4096;

// The shared block (type 3) last appended to each .MB file, by path.
std::map<std::string, uint64_t>& lastShared()
{
    static std::map<std::string, uint64_t> m;
    return m;
}
std::mutex& lastSharedMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

MbWriter::MbWriter(io::HeldFile& mb, WriteJournal& journal, uint32_t key) : mb_(mb), journal_(journal), key_(key) {}

void MbWriter::loadHeader()
{
    if (headerLoaded_)
        return;
    header_.assign(kUnit, 0);
    size_t got = mb_.readAt(0, header_.data(), kUnit);
    if (got < 256)
        throw Error(format(msg::kDamaged, {mb_.path().filename().string(), "Kopfblock fehlt"}));
    if (key_)
        decryptMb(header_.data(), kUnit, key_);
    if (header_[0] != 0)
        throw Error(format(msg::kDamaged, {mb_.path().filename().string(), "Kopfblock ungültig"}));
    uint64_t size = mb_.size();
    end_ = (size + kUnit - 1) / kUnit * kUnit;
    headerLoaded_ = true;
}

std::vector<uint8_t> MbWriter::readChunk(uint64_t offset)
{
    std::vector<uint8_t> c(256, 0);
    mb_.readAt(offset, c.data(), c.size());
    if (key_)
        decryptMb(c.data(), c.size(), key_);
    return c;
}

void MbWriter::writeBytes(uint64_t offset, std::vector<uint8_t> data)
{
    if (key_)
        encryptMb(data.data(), data.size(), key_);
    journal_.write(mb_, offset, data.data(), data.size());
}

bool MbWriter::writeSmall(const std::string& data, BlobRef& ref)
{
    // Small blobs share a 4 KiB block (type 3): a 12-byte header, 64 slots of 5 bytes, then the
    // data in 16-byte units from 0x150. A shared block is only filled further while it is the
    // block this engine last appended and the file has not grown since; anything else at the
    // end of a file could be the tail of a big blob.
    const uint32_t units = uint32_t((data.size() + 15) / 16);
    if (data.empty() || units > (kUnit - 0x150) / 16)
        return false;
    uint64_t at = 0;
    std::vector<uint8_t> block;
    const std::string id = mb_.path().string();
    {
        std::lock_guard<std::mutex> lock(lastSharedMutex());
        auto it = lastShared().find(id);
        if (it != lastShared().end() && it->second + kUnit == end_ && mb_.size() == end_)
            at = it->second;
    }
    if (at) {
        block.assign(kUnit, 0);
        mb_.readAt(at, block.data(), kUnit);
        if (key_)
            decryptMb(block.data(), kUnit, key_);
        if (block[0] != 3 || le16(&block[1]) != 1)
            at = 0;
    }
    int slot = -1;
    uint32_t freeFrom = 0x150 / 16;
    if (at) {
        for (int i = 63; i >= 0; --i) {
            const uint8_t* e = &block[12 + 5 * size_t(i)];
            if (e[0] == 0 && e[4] == 0) {
                if (slot < 0)
                    slot = i;
            } else {
                freeFrom = std::max<uint32_t>(freeFrom, uint32_t(e[0]) + e[1]);
            }
        }
        if (slot < 0 || freeFrom + units > kUnit / 16)
            at = 0;
    }
    if (!at) {
        at = end_;
        block.assign(kUnit, 0);
        block[0] = 3;
        putLe16(&block[1], 1);
        slot = 63;
        freeFrom = 0x150 / 16;
        end_ += kUnit;
    }
    uint16_t mod = nextMod();
    uint8_t* e = &block[12 + 5 * size_t(slot)];
    e[0] = uint8_t(freeFrom);
    e[1] = uint8_t(units);
    putLe16(e + 2, mod);
    e[4] = uint8_t(data.size() - size_t(units - 1) * 16);
    std::memcpy(&block[size_t(freeFrom) * 16], data.data(), data.size());
    writeBytes(at, std::move(block));
    {
        std::lock_guard<std::mutex> lock(lastSharedMutex());
        lastShared()[id] = at;
    }
    ref.mbOffset = uint32_t(at);
    ref.index = uint8_t(slot);
    ref.length = uint32_t(data.size());
    ref.modNumber = mod;
    return true;
}

uint16_t MbWriter::nextMod()
{
    uint16_t mod = uint16_t(le16(&header_[3]) + 1);
    if (mod == 0)
        mod = 1;
    putLe16(&header_[3], mod);
    headerDirty_ = true;
    return mod;
}

BlobRef MbWriter::write(const std::string& data)
{
    loadHeader();
    if (end_ + kUnit > 0xFFFFFF00ull)
        throw Error(format(msg::kCannotWrite, {mb_.path().string()}));
    if (data.size() < 0x800) {
        BlobRef small;
        if (writeSmall(data, small))
            return small;
    }
    uint64_t units = (uint64_t(data.size()) + 9 + kUnit - 1) / kUnit;
    if (units > 0xFFFF || end_ + units * kUnit > 0xFFFFFF00ull)
        throw Error(format(msg::kCannotWrite, {mb_.path().string()}));
    uint16_t mod = nextMod();

    std::vector<uint8_t> block(size_t(units * kUnit), 0);
    block[0] = 2;
    putLe16(&block[1], uint16_t(units));
    putLe32(&block[3], uint32_t(data.size()));
    putLe16(&block[7], mod);
    std::memcpy(&block[9], data.data(), data.size());
    uint64_t at = end_;
    writeBytes(at, std::move(block));
    end_ += units * kUnit;

    BlobRef r;
    r.mbOffset = uint32_t(at);
    r.index = 0xFF;
    r.length = uint32_t(data.size());
    r.modNumber = mod;
    return r;
}

void MbWriter::release(const BlobRef& ref)
{
    if (ref.mbOffset == 0 || ref.length == 0)
        return;
    loadHeader();
    uint64_t at = ref.mbOffset & ~uint64_t(0xFF);
    if (at == 0 || at >= end_ || at % kUnit != 0)
        return; // not ours to repair: leave a damaged reference alone
    std::vector<uint8_t> c = readChunk(at);
    if (ref.index == 0xFF) {
        if (c[0] != 2)
            return;
        c[0] = 4; // free block of the same size
    } else {
        if (c[0] != 3 || ref.index >= 64)
            return;
        size_t slot = 12 + 5 * size_t(ref.index);
        if (slot + 5 <= 256) {
            std::memset(&c[slot], 0, 5);
        } else {
            // A slot that reaches into the second chunk.
            std::vector<uint8_t> c2 = readChunk(at + 256);
            for (size_t k = 0; k < 5; ++k) {
                size_t p = slot + k;
                if (p < 256)
                    c[p] = 0;
                else
                    c2[p - 256] = 0;
            }
            writeBytes(at + 256, std::move(c2));
        }
    }
    writeBytes(at, std::move(c));
    headerDirty_ = true;
}

void MbWriter::finish()
{
    if (headerLoaded_ && headerDirty_)
        writeBytes(0, header_);
    headerDirty_ = false;
}

} // namespace kalvio::paradox
