#pragma once
// A file of a table, read and written at positions. Every failure is an Error in German that
// names the file and says why. While the table's journal runs a transaction, writes and
// truncations go through it: it keeps the bytes they replace before any of them reaches the
// file, so that the transaction can be taken back even after the process died.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kalvio::io {

class Journal;

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& o) noexcept;
    File& operator=(File&& o) noexcept;
    ~File();

    // Opens an existing regular file; false (with the cause in lastError()) when it cannot.
    bool tryOpen(const std::filesystem::path& path, bool writable);
    // Like tryOpen, but throws Error ("Lesefehler in Datei ...") when it cannot.
    void open(const std::filesystem::path& path, bool writable);
    // Creates a new file for reading and writing; throws when it exists or cannot be made.
    void create(const std::filesystem::path& path);
    // Closes the file; writes a transaction holds for it are written first.
    void close();

    bool isOpen() const { return fd_ >= 0; }
    bool isWritable() const { return writable_; }
    int lastError() const { return err_; }
    const std::filesystem::path& path() const { return path_; }
    std::string name() const { return path_.filename().string(); }
    int fd() const { return fd_; }

    // Writes from now on go through `journal` while it runs a transaction (nullptr: never).
    void setJournal(std::shared_ptr<Journal> journal) { journal_ = std::move(journal); }

    // The file's length, counting writes a transaction still holds.
    uint64_t size() const;
    // Reads up to n bytes; returns how many there were (fewer at the end of the file).
    size_t readAt(uint64_t offset, void* buf, size_t n) const;
    // Reads exactly n bytes or throws.
    void readExact(uint64_t offset, void* buf, size_t n) const;
    // Writes all n bytes or throws (a full disk says so).
    void writeAt(uint64_t offset, const void* buf, size_t n);
    void truncate(uint64_t size);
    // Puts written data on disk; within a transaction the commit does that.
    void sync();

    // The system calls themselves, for the journal (no transaction in between).
    size_t readDirect(uint64_t offset, void* buf, size_t n) const;
    void writeDirect(uint64_t offset, const void* buf, size_t n);
    void truncateDirect(uint64_t size);
    void syncDirect();
    uint64_t sizeDirect() const;

private:
    int fd_ = -1;
    bool writable_ = false;
    int err_ = 0;
    std::filesystem::path path_;
    std::shared_ptr<Journal> journal_;
};

// Called before every system call that changes a table file or a journal (write, truncate,
// sync, rename, remove). A test can have the process killed at the N-th such call
// (environment variable KALVIO_KILL_AT_WRITE=N) to see what a crash there leaves behind.
void beforeChange();
// The same from within a test process (a forked child): killed at the n-th change from now.
void killAtChange(long n);

// Syncs a folder, so that files created, renamed or removed in it stay so after a crash.
void syncFolder(const std::filesystem::path& folder);

// Whether data is forced to the disk (fdatasync/fsync). KALVIO_NO_SYNC=1 turns that off, as for
// throwaway tables in tests: every other guarantee stays, only a power cut may lose the last
// writes then. A process that is killed loses nothing either way.
bool syncsWanted();

} // namespace kalvio::io
