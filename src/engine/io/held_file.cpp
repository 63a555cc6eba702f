/*
 * Gives a file opened through `io_` an optional in-memory overlay of whole 4096-byte pages, so
 * that a series of writes can be held, read back merged with the disk, and then written out or
 * dropped. Without an overlay, reads, writes and truncation go straight to `io_`. With one, writes
 * land in pages copied on first touch, and `writeBack()` copies the held pages to disk while
 * keeping what it overwrote so `undoWriteBack()` can put it back. `spill()` empties the overlay
 * onto disk mid-series but first keeps each original page in `before`, which `rollbackBuffering()`
 * restores. The usual order is `beginBuffering()`, then writes, then `writeBack()` or `spill()`,
 * and finally `endBuffering()` or `rollbackBuffering()`.
 */
#include "engine/io/held_file.h"

#include "engine/error.h"
#include "engine/io/journal.h"
#include "engine/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kalvio::io {

namespace {
// Page p covers bytes [p*4096, (p+1)*4096).
constexpr uint64_t kPage = 4096;
// Held pages are written in pieces of this many pages (one write each).
constexpr size_t kPagesPerWrite = 256;
} // namespace

// The file as the writes so far have made it: whole pages held in memory over the file on disk.
struct HeldFile::Overlay {
    std::vector<std::unique_ptr<uint8_t[]>> pages;   // by page number; null: as on disk
    // Count of non-null entries in `pages`; `bufferedBytes()` reports it times kPage.
    size_t held = 0;
    uint64_t size = 0;        // the file's length
    // Disk bytes at or past this offset no longer belong to the file and read as zeros. For
    // example, a 10000-byte file cut to 5000 and then written at 8000 reads zeros for 5000..8000,
    // not the old disk bytes.
    uint64_t diskValid = 0;   // bytes at the start of the disk file that still belong to it
    // After writeBack(): what it overwrote, to put back on request.
    bool written = false;
    uint64_t oldDiskSize = 0;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> saved;
    // What spill() overwrote of the file as buffering found it: pages by number, and its size.
    uint64_t startSize = 0;
    bool spilled = false;
    // Keyed by page number, and only the first copy of a page is kept, so it always holds the
    // bytes from before buffering.
    std::map<uint64_t, std::vector<uint8_t>> before;

    bool has(uint64_t p) const { return p < pages.size() && pages[p]; }
};

HeldFile::HeldFile() = default;

HeldFile::HeldFile(HeldFile&& o) noexcept
    : io_(std::move(o.io_)), journal_(std::move(o.journal_)), writable_(o.writable_), path_(std::move(o.path_)),
      buf_(std::move(o.buf_))
{
    // The source is left non-writable, so its `sync()` does nothing.
    o.writable_ = false;
}

HeldFile& HeldFile::operator=(HeldFile&& o) noexcept
{
    if (this != &o) {
        // Drops this object's own file and any held writes, unwritten, before taking over the
        // other's.
        close();
        io_ = std::move(o.io_);
        journal_ = std::move(o.journal_);
        writable_ = o.writable_;
        path_ = std::move(o.path_);
        buf_ = std::move(o.buf_);
        o.writable_ = false;
    }
    return *this;
}

HeldFile::~HeldFile() { close(); }

void HeldFile::close()
{
    // Held writes are discarded, not written back; errors from closing are swallowed.
    buf_.reset();
    try {
        io_.close();
    } catch (...) {
    }
    writable_ = false;
}

void HeldFile::setJournal(std::shared_ptr<io::Journal> journal)
{
    journal_ = std::move(journal);
    io_.setJournal(journal_);
}

void HeldFile::markCreated()
{
    // Reported to the journal only while a transaction is active.
    if (journal_ && journal_->active() && io_.isOpen())
        journal_->created(io_);
}

bool HeldFile::tryOpen(const std::filesystem::path& path, bool writable)
{
    // The old file is closed even when the new open fails, so a failed call leaves the object
    // closed.
    close();
    if (!io_.tryOpen(path, writable))
        return false;
    io_.setJournal(journal_);
    writable_ = writable;
    path_ = path;
    return true;
}

void HeldFile::open(const std::filesystem::path& path, bool writable)
{
    if (!tryOpen(path, writable))
        throw Error(format(msg::kCannotRead, {path.string()}));
}

uint64_t HeldFile::size() const
{
    // While buffering, the length is the overlay's, which may differ from the disk's.
    if (buf_)
        return buf_->size;
    if (!io_.isOpen())
        throw Error(format(msg::kCannotRead, {path_.string()}));
    return io_.size();
}

size_t HeldFile::readDisk(uint64_t offset, void* buf, size_t n) const
{
    return io_.readAt(offset, buf, n);
}

void HeldFile::writeDisk(uint64_t offset, const void* buf, size_t n)
{
    io_.writeAt(offset, buf, n);
}

size_t HeldFile::readAt(uint64_t offset, void* buf, size_t n) const
{
    if (buf_)
        return readBuffered(offset, static_cast<uint8_t*>(buf), n);
    return readDisk(offset, buf, n);
}

void HeldFile::readExact(uint64_t offset, void* buf, size_t n) const
{
    // A short read, for example one running past the end, counts as a failure.
    if (readAt(offset, buf, n) != n)
        throw Error(format(msg::kCannotRead, {path_.string()}));
}

void HeldFile::writeAt(uint64_t offset, const void* buf, size_t n)
{
    if (buf_)
        writeBuffered(offset, static_cast<const uint8_t*>(buf), n);
    else
        writeDisk(offset, buf, n);
}

void HeldFile::truncate(uint64_t size)
{
    if (buf_) {
        truncateBuffered(size);
        return;
    }
    io_.truncate(size);
}

void HeldFile::sync()
{
    // Skipped while buffering, because the newest bytes are still in memory.
    if (io_.isOpen() && writable_ && !buf_)
        io_.sync();
}

// Buffered writes ------------------------------------------------------------------------------

void HeldFile::beginBuffering()
{
    if (buf_)
        return;
    if (!io_.isOpen() || !writable_)
        throw Error(format(msg::kCannotWrite, {path_.string()}));
    auto o = std::make_unique<Overlay>();
    // All three start at the current length: the disk is wholly valid and nothing is cut yet.
    o->size = size();
    o->diskValid = o->size;
    o->startSize = o->size;
    buf_ = std::move(o);
}

bool HeldFile::holds(uint64_t offset, size_t n) const
{
    if (!buf_ || n == 0)
        return false;
    // Every page the range touches must be held; offset 4000 with n 200 needs pages 0 and 1.
    for (uint64_t p = offset / kPage; p <= (offset + n - 1) / kPage; ++p)
        if (!buf_->has(p))
            return false;
    return true;
}

size_t HeldFile::bufferedBytes() const
{
    if (!buf_)
        return 0;
    return buf_->held * kPage;
}

size_t HeldFile::readBuffered(uint64_t offset, uint8_t* buf, size_t n) const
{
    const Overlay& o = *buf_;
    if (offset >= o.size)
        return 0;
    // Clipped to the overlay's length, so the return value is short at the end of file.
    n = size_t(std::min<uint64_t>(n, o.size - offset));
    const uint64_t end = offset + n;
    size_t done = 0;
    while (done < n) {
        const uint64_t pos = offset + done;
        const uint64_t p = pos / kPage;
        if (o.has(p)) {
            const size_t c = size_t(std::min<uint64_t>(end, (p + 1) * kPage) - pos);
            std::memcpy(buf + done, o.pages[p].get() + (pos - p * kPage), c);
            done += c;
            continue;
        }
        // A run of pages as on disk: one read; what lies beyond the disk's part reads as zeros.
        uint64_t q = p + 1;
        // Gathers the following unheld pages up to `end` so they cost one disk read.
        while (q * kPage < end && !o.has(q))
            ++q;
        const size_t c = size_t(std::min<uint64_t>(end, q * kPage) - pos);
        size_t got = 0;
        // Only the part below `diskValid` comes from disk. With diskValid 5000, a run at
        // 4096..8192 reads 904 bytes and zero-fills 3192.
        if (pos < o.diskValid)
            got = readDisk(pos, buf + done, size_t(std::min<uint64_t>(c, o.diskValid - pos)));
        std::memset(buf + done + got, 0, c - got);
        done += c;
    }
    return n;
}

uint8_t* HeldFile::page(uint64_t index)
{
    Overlay& o = *buf_;
    if (o.has(index))
        return o.pages[index].get();
    // Grows with an eighth of slack so page-by-page growth does not resize every time; index 80
    // gives size 91.
    if (index >= o.pages.size())
        o.pages.resize(size_t(index) + 1 + size_t(index) / 8);
    // Bytes past `diskValid` stay zero, matching `readBuffered`.
    auto pg = std::make_unique<uint8_t[]>(kPage);   // zeroed
    const uint64_t start = index * kPage;
    if (start < o.diskValid)
        readDisk(start, pg.get(), size_t(std::min<uint64_t>(kPage, o.diskValid - start)));
    o.pages[index] = std::move(pg);
    ++o.held;
    return o.pages[index].get();
}

void HeldFile::writeBuffered(uint64_t offset, const uint8_t* buf, size_t n)
{
    Overlay& o = *buf_;
    size_t done = 0;
    while (done < n) {
        const uint64_t pos = offset + done;
        const uint64_t p = pos / kPage;
        const size_t in = size_t(pos - p * kPage);
        const size_t c = std::min<size_t>(n - done, kPage - in);
        uint8_t* dst;
        // A full-page write to an unheld page skips the disk read `page()` would do.
        if (c == kPage && !o.has(p)) {
            // The whole page is replaced: nothing to read.
            if (p >= o.pages.size())
                o.pages.resize(size_t(p) + 1 + size_t(p) / 8);
            o.pages[p] = std::make_unique<uint8_t[]>(kPage);
            ++o.held;
            dst = o.pages[p].get();
        } else {
            dst = page(p);
        }
        std::memcpy(dst + in, buf + done, c);
        done += c;
    }
    // Writes only ever lengthen the file; shortening goes through `truncateBuffered`.
    o.size = std::max<uint64_t>(o.size, offset + n);
}

void HeldFile::truncateBuffered(uint64_t size)
{
    Overlay& o = *buf_;
    if (size < o.size) {
        // Rounds up, so the partly kept page survives. For size 5000, pages from 2 on are dropped
        // and page 1 keeps 904 bytes.
        for (uint64_t p = (size + kPage - 1) / kPage; p < o.pages.size(); ++p)
            if (o.pages[p]) {
                o.pages[p].reset();
                --o.held;
            }
        const uint64_t p = size / kPage;
        if (o.has(p))
            std::memset(o.pages[p].get() + (size - p * kPage), 0, size_t(kPage - (size - p * kPage)));
        o.diskValid = std::min(o.diskValid, size);
    }
    o.size = size;
}

uint64_t HeldFile::diskSize() const
{
    return io_.size();
}

void HeldFile::writeBack()
{
    if (!buf_)
        return;
    Overlay& o = *buf_;
    const uint64_t oldDisk = diskSize();
    // Bytes on disk that stay part of the file; beyond them the file was cut short.
    const uint64_t cut = std::min(o.diskValid, oldDisk);

    std::vector<uint64_t> held;
    held.reserve(o.held);
    for (uint64_t p = 0; p < o.pages.size(); ++p)
        if (o.pages[p])
            held.push_back(p);

    // Keep what will be overwritten or cut off.
    o.saved.clear();
    auto save = [&](uint64_t from, uint64_t to) {
        std::vector<uint8_t> b(size_t(to - from));
        b.resize(readDisk(from, b.data(), b.size()));
        o.saved.emplace_back(from, std::move(b));
    };
    // Saves each run of consecutive held pages below `cut` as one range. Held pages 1, 2 and 5
    // with cut 9000 save 4096..12288 and then nothing, since page 5 starts past cut.
    for (size_t i = 0; i < held.size() && held[i] * kPage < cut;) {
        size_t j = i + 1;
        while (j < held.size() && held[j] == held[j - 1] + 1 && held[j] * kPage < cut)
            ++j;
        save(held[i] * kPage, std::min<uint64_t>((held[j - 1] + 1) * kPage, cut));
        i = j;
    }
    // The tail beyond `cut` is lost by truncation, so it is saved too.
    if (cut < oldDisk)
        save(cut, oldDisk);
    o.oldDiskSize = oldDisk;
    o.written = true;

    uint64_t diskEnd = oldDisk;
    std::vector<uint8_t> chunk;
    // Writes the held pages [i, j) of `held` that pass `want`, consecutive ones in one write.
    auto writePages = [&](auto want) {
        for (size_t i = 0; i < held.size();) {
            if (!want(held[i])) {
                ++i;
                continue;
            }
            size_t j = i + 1;
            // A run is at most 256 pages, so one write is at most 1 MiB.
            while (j < held.size() && j - i < kPagesPerWrite && held[j] == held[j - 1] + 1 && want(held[j]))
                ++j;
            const uint64_t from = held[i] * kPage;
            // The last chunk stops at the file's length, so the disk is not padded out to a page
            // boundary.
            const uint64_t to = std::min<uint64_t>((held[j - 1] + 1) * kPage, o.size);
            chunk.resize(size_t(to - from));
            for (size_t k = i; k < j; ++k) {
                const uint64_t at = held[k] * kPage - from;
                std::memcpy(chunk.data() + at, o.pages[held[k]].get(), size_t(std::min<uint64_t>(kPage, chunk.size() - at)));
            }
            writeDisk(from, chunk.data(), chunk.size());
            diskEnd = std::max(diskEnd, to);
            i = j;
        }
    };
    try {
        if (cut < oldDisk) {
            // Truncating first means the gaps between later writes read as zeros on disk, as they
            // do in the overlay.
            io_.truncate(cut);
            diskEnd = cut;
        }
        // New pages first: nothing on disk refers to them yet. Page 0 (the header) last.
        writePages([&](uint64_t p) { return p != 0 && p * kPage >= cut; });
        writePages([&](uint64_t p) { return p != 0 && p * kPage < cut; });
        writePages([&](uint64_t p) { return p == 0; });
        // Sets the exact length, extending with zeros when the overlay's length lies past the last
        // written page.
        if (diskEnd != o.size)
            io_.truncate(o.size);
        io_.sync();
    } catch (...) {
        // The disk is put back from `saved`; the overlay itself is unchanged, so the writes can be
        // tried again.
        undoWriteBack();
        throw;
    }
}

void HeldFile::undoWriteBack() noexcept
{
    if (!buf_ || !buf_->written)
        return;
    Overlay& o = *buf_;
    try {
        // Restores the old length first and then the saved contents, including any cut-off tail.
        // Each step swallows its error so the rest still runs.
        io_.truncate(o.oldDiskSize);
    } catch (...) {
    }
    for (const auto& [offset, bytes] : o.saved) {
        try {
            writeDisk(offset, bytes.data(), bytes.size());
        } catch (...) {
        }
    }
    try {
        io_.sync();
    } catch (...) {
    }
    o.saved.clear();
    // A second undo without a new `writeBack()` does nothing.
    o.written = false;
}

void HeldFile::endBuffering() noexcept
{
    // Drops the overlay unwritten, so callers write back first.
    buf_.reset();
}

void HeldFile::spill()
{
    if (!buf_)
        return;
    Overlay& o = *buf_;
    const uint64_t onDisk = diskSize();
    // The first time a page of the original file is overwritten (or cut off), its bytes are kept.
    auto keep = [&](uint64_t p) {
        const uint64_t from = p * kPage;
        // Only pages of the file as buffering found it, and still on disk, need keeping; a page
        // kept by an earlier spill stays as first kept.
        if (from >= std::min(o.startSize, onDisk) || o.before.count(p))
            return;
        std::vector<uint8_t> b(size_t(std::min<uint64_t>(kPage, std::min(o.startSize, onDisk) - from)));
        b.resize(readDisk(from, b.data(), b.size()));
        o.before.emplace(p, std::move(b));
    };
    for (uint64_t p = 0; p < o.pages.size(); ++p)
        if (o.pages[p])
            keep(p);
    // Disk pages past `diskValid` are cut by `writeBack()`, so they are kept as well.
    for (uint64_t p = o.diskValid / kPage; p * kPage < onDisk; ++p)
        keep(p);
    o.spilled = true;
    // When this throws, `writeBack()` has undone its own writes, while `spilled` and `before` are
    // already set for `rollbackBuffering()`.
    writeBack();
    // The disk holds the file now: nothing more to hold or to undo.
    o.saved.clear();
    o.written = false;
    o.pages.clear();
    o.held = 0;
    // The overlay is empty and the whole disk file is valid, so reads go to disk until new writes
    // are held.
    o.diskValid = o.size;
}

void HeldFile::rollbackBuffering() noexcept
{
    if (!buf_)
        return;
    // Takes back the latest `writeBack()` first, then restores the file as buffering found it from
    // `before`.
    undoWriteBack();
    Overlay& o = *buf_;
    if (o.spilled) {
        try {
            // Drops any growth, or restores the old length when the file had shrunk; the kept
            // pages then refill their contents.
            io_.truncate(o.startSize);
        } catch (...) {
        }
        for (const auto& [page, bytes] : o.before) {
            try {
                writeDisk(page * kPage, bytes.data(), bytes.size());
            } catch (...) {
            }
        }
        try {
            io_.sync();
        } catch (...) {
        }
    }
    buf_.reset();
}

} // namespace kalvio::io
