#pragma once
// A table file opened for positioned reads (and writes, when the table is writable). Every failure
// is an Error naming the file.
//
// A writable file can hold its writes in memory for a while (beginBuffering): whole 4 KiB pages
// are kept, a page read from disk the first time it is written; reads, size() and truncate()
// work on that picture of the file. writeBack() puts the pages on disk in few large writes.
#include "engine/io/file.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kalvio::io {

class HeldFile {
public:
    HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    HeldFile(HeldFile&& o) noexcept;
    HeldFile& operator=(HeldFile&& o) noexcept;
    ~HeldFile();

    // Opens for reading, or for reading and writing. Throws Error when it cannot.
    void open(const std::filesystem::path& path, bool writable);
    // Like open(), but returns false instead of throwing when the file cannot be opened for writing.
    bool tryOpen(const std::filesystem::path& path, bool writable);
    bool isOpen() const { return io_.isOpen(); }
    // The cause (errno) when tryOpen() failed; the descriptor while open.
    int lastError() const { return io_.lastError(); }
    int fd() const { return io_.fd(); }
    bool isWritable() const { return writable_; }
    // Closes the file; writes still held in memory are dropped.
    void close();

    const std::filesystem::path& path() const { return path_; }
    // Writes go through this journal while it runs a transaction (kept across opens).
    void setJournal(std::shared_ptr<io::Journal> journal);
    // This file was created by the running transaction: taking it back removes the file.
    void markCreated();
    uint64_t size() const;

    // Reads up to n bytes at offset; returns the number read (less at the end of the file).
    size_t readAt(uint64_t offset, void* buf, size_t n) const;
    // Reads exactly n bytes or throws Error(kCannotRead).
    void readExact(uint64_t offset, void* buf, size_t n) const;
    // Writes all n bytes or throws Error (kDiskFull / kCannotWrite).
    void writeAt(uint64_t offset, const void* buf, size_t n);
    void truncate(uint64_t size);
    // Asks the system to put written data on disk (nothing while writes are held in memory).
    void sync();

    // From now on writes stay in memory until writeBack() (the file must be writable). The
    // size on disk is taken now: changes other programs make later are not seen.
    void beginBuffering();
    bool isBuffering() const { return buf_ != nullptr; }
    // Whether the bytes [offset, offset+n) lie in held pages: a write there cannot fail.
    bool holds(uint64_t offset, size_t n) const;
    // Memory the held pages take (not counting what spill() keeps for rollbackBuffering()).
    size_t bufferedBytes() const;
    // Writes the held pages like writeBack() and goes on buffering with none held. What it
    // overwrites of the file as buffering found it is kept, for rollbackBuffering().
    void spill();
    // Puts the file back as it was when buffering began (also where spill() wrote) and ends
    // buffering. Best effort: a failing write is skipped.
    void rollbackBuffering() noexcept;
    // Writes the held pages to disk and syncs: first the pages beyond the end of the file on
    // disk, then the others, page 0 (a table's header) last. When a write fails, what was
    // written is put back, and Error (kDiskFull / kCannotWrite) is thrown; the pages are still
    // held then. After success the file keeps what it overwrote until endBuffering(), so that
    // undoWriteBack() can put it back when a companion file fails to be written.
    void writeBack();
    void undoWriteBack() noexcept;
    // Forgets the held pages (written back or not) and writes through again.
    void endBuffering() noexcept;

private:
    struct Overlay;
    size_t readBuffered(uint64_t offset, uint8_t* buf, size_t n) const;
    void writeBuffered(uint64_t offset, const uint8_t* buf, size_t n);
    void truncateBuffered(uint64_t size);
    uint8_t* page(uint64_t index);
    size_t readDisk(uint64_t offset, void* buf, size_t n) const;
    void writeDisk(uint64_t offset, const void* buf, size_t n);
    // The file's size on disk now, whatever is held (fails like a write).
    uint64_t diskSize() const;

    File io_;
    std::shared_ptr<io::Journal> journal_;
    bool writable_ = false;
    std::filesystem::path path_;
    std::unique_ptr<Overlay> buf_;
};

} // namespace kalvio::io
