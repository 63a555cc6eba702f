// Memo files: dBASE III .DBT (0x1A-terminated blocks of 512), dBASE IV/7 .DBT (block header
// FF FF 08 00 + length including those 8 bytes, the text, then 0x1F 0x20 filler) and FoxPro .FPT
// (big-endian type + length).
#include "engine/dbase/dbase_internal.h"
#include "engine/error.h"
#include "engine/messages.h"

#include <algorithm>
#include <cstring>

namespace kalvio::dbase {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]); }
void putLe32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24); }
void putBe32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }

[[noreturn]] void damagedMemo(const std::string& table, const std::string& memoName, const std::string& what)
{
    throw Error(format(msg::kDamaged, {table, "Memodatei " + memoName + ": " + what}));
}

} // namespace

MemoFile::MemoFile(std::unique_ptr<RandomFile> file, MemoStyle style) : file_(std::move(file)), style_(style)
{
    uint8_t h[32] = {};
    file_->readAt(0, h, sizeof h);
    if (style_ == MemoStyle::Fpt) {
        blockSize_ = uint32_t((h[6] << 8) | h[7]);
        if (blockSize_ == 0)
            blockSize_ = 64;
    } else if (style_ == MemoStyle::Dbt4) {
        blockSize_ = uint32_t(h[20] | (h[21] << 8));
        if (blockSize_ == 0)
            blockSize_ = 512;
    } else {
        blockSize_ = 512;
    }
}

std::string MemoFile::read(uint64_t block, const std::string& table)
{
    const uint64_t fileSize = file_->size();
    const uint64_t off = block * blockSize_;
    if (block == 0 || off >= fileSize || (style_ == MemoStyle::Fpt && off < 512))
        damagedMemo(table, name(), "Block " + std::to_string(block) + " liegt außerhalb der Datei");
    if (style_ != MemoStyle::Dbt3) {
        uint8_t h[8];
        if (file_->readAt(off, h, 8) != 8)
            damagedMemo(table, name(), "Block " + std::to_string(block) + " ist unvollständig");
        uint64_t start, len;
        if (style_ == MemoStyle::Fpt) {
            start = off + 8;
            len = be32(h + 4);
        } else if (h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
            len = le32(h + 4);
            if (len < 8)
                damagedMemo(table, name(), "Länge in Block " + std::to_string(block) + " ist ungültig");
            len -= 8;
            start = off + 8;
        } else {
            goto terminated;  // a dBASE III-style memo inside a dBASE IV memo file
        }
        if (start + len > fileSize)
            damagedMemo(table, name(), "Memo in Block " + std::to_string(block) + " reicht über das Dateiende");
        std::string out(size_t(len), '\0');
        if (file_->readAt(start, out.data(), out.size()) != out.size())
            damagedMemo(table, name(), "Memo in Block " + std::to_string(block) + " ist unvollständig");
        return out;
    }
terminated:
    // Up to the first 0x1A, or to the end of the file.
    std::string out;
    uint64_t pos = off;
    char buf[4096];
    while (pos < fileSize) {
        size_t n = file_->readAt(pos, buf, sizeof buf);
        if (n == 0)
            break;
        const char* end = static_cast<const char*>(std::memchr(buf, 0x1A, n));
        if (end) {
            out.append(buf, size_t(end - buf));
            return out;
        }
        out.append(buf, n);
        pos += n;
    }
    return out;
}

uint64_t MemoFile::usedBlocks(uint64_t block, const std::string& table)
{
    uint64_t bytes;
    if (style_ == MemoStyle::Dbt3) {
        bytes = read(block, table).size() + 2;
    } else {
        uint8_t h[8];
        if (file_->readAt(block * blockSize_, h, 8) != 8)
            return 0;
        if (style_ == MemoStyle::Fpt)
            bytes = uint64_t(be32(h + 4)) + 8;
        else if (h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00)
            bytes = le32(h + 4);
        else
            return 0;
    }
    return (bytes + blockSize_ - 1) / blockSize_;
}

uint64_t MemoFile::write(std::string_view data, uint32_t fptType, uint64_t oldBlock, const std::string& table)
{
    std::string content;
    if (style_ == MemoStyle::Dbt3) {
        if (data.find('\x1A') != std::string_view::npos)
            throw Error(format(msg::kFieldNotEditable, {std::string("Memo mit Zeichen 0x1A")}));
        content.assign(data);
        content += "\x1A\x1A";
    } else if (style_ == MemoStyle::Dbt4) {
        content.resize(8);
        auto* p = reinterpret_cast<uint8_t*>(content.data());
        p[0] = 0xFF; p[1] = 0xFF; p[2] = 0x08; p[3] = 0x00;
        putLe32(p + 4, uint32_t(data.size() + 8));
        content.append(data);
    } else {
        content.resize(8);
        auto* p = reinterpret_cast<uint8_t*>(content.data());
        putBe32(p, fptType);
        putBe32(p + 4, uint32_t(data.size()));
        content.append(data);
    }
    if (data.size() > 0x7FFFFFF0u)
        throw Error(format(msg::kDiskFull, {name()}));
    // A dBASE IV memo that fills its last block exactly gets one more: readers that take the
    // stored length (which counts the 8-byte block header) as the text's length would read the
    // next memo's header as text.
    const uint64_t need = (content.size() + (style_ == MemoStyle::Dbt4 ? 8 : 0) + blockSize_ - 1) / blockSize_;
    const size_t used = content.size();
    content.resize(size_t(need * blockSize_), style_ == MemoStyle::Dbt3 ? '\x1A' : '\0');
    if (style_ == MemoStyle::Dbt4) {
        // dBASE IV fills the rest of the last block with 0x1F 0x20 pairs; readers that take the
        // stored length as the text's length then stop at the 0x1F right after the text.
        for (size_t i = used; i < content.size(); ++i)
            content[i] = (i - used) % 2 == 0 ? '\x1F' : '\x20';
    }

    // New blocks go to the end of the file. The header's "next free block" is not trusted: one
    // that points past the end (a damaged header) would make a huge file full of holes.
    uint64_t sizeBlocks = (file_->size() + blockSize_ - 1) / blockSize_;
    uint64_t firstData = style_ == MemoStyle::Fpt ? (512 + blockSize_ - 1) / blockSize_ : 1;
    uint64_t nextFree = std::max(sizeBlocks, firstData);

    if (oldBlock >= firstData && oldBlock < nextFree) {
        uint64_t used = 0;
        try {
            used = usedBlocks(oldBlock, table);
        } catch (const Error&) {
            used = 0;
        }
        if (used >= need && oldBlock + used <= nextFree) {
            file_->writeAt(oldBlock * blockSize_, content.data(), content.size());
            return oldBlock;
        }
    }
    uint64_t block = nextFree;
    if (block + need > 0xFFFFFFFFull)
        throw Error(format(msg::kDiskFull, {name()}));
    file_->writeAt(block * blockSize_, content.data(), content.size());
    uint8_t nf[4];
    if (style_ == MemoStyle::Fpt)
        putBe32(nf, uint32_t(block + need));
    else
        putLe32(nf, uint32_t(block + need));
    file_->writeAt(0, nf, 4);
    return block;
}

void MemoFile::initialize(RandomFile& f, MemoStyle style, const std::string& baseName)
{
    uint8_t h[512] = {};
    if (style == MemoStyle::Fpt) {
        putBe32(h, 512 / 64);
        h[6] = 0;
        h[7] = 64;
    } else {
        putLe32(h, 1);
        if (style == MemoStyle::Dbt4) {
            for (size_t i = 0; i < 8 && i < baseName.size(); ++i)
                h[8 + i] = uint8_t(std::toupper(uint8_t(baseName[i])));
            h[20] = 0x00;
            h[21] = 0x02;  // 512
        } else {
            h[16] = 0x03;
        }
    }
    f.writeAt(0, h, sizeof h);
}

} // namespace kalvio::dbase
