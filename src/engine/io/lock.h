#pragma once
// The lock of one table between processes: shared while a statement or a page of the grid
// reads, exclusive while anything writes. It is an open-file-description lock (fcntl
// F_OFD_SETLK) on one byte of the table's main file far beyond its data, so that it belongs to
// one open file and not to the process (closing another descriptor of the file keeps it, and
// threads do not share it by accident), it is dropped when the holder dies, and it conflicts
// with no lock a dBASE-family program takes at its own offsets. Within one process, every
// Table object on the same file shares one lock, counted, so that a statement that reads a
// table while writing it does not wait for itself.
//
// A process that has to wait holds the turnstile byte beside it until it gets the table, and
// no process takes the table afresh past a waiter: waiting readers are not starved by a writer
// that writes one transaction after the other, nor writers by a stream of readers.
//
// A lock not granted before the deadline (a few seconds; KALVIO_LOCK_TIMEOUT_MS sets it) is an
// Error "Tabelle X wird von einem anderen Programm benutzt".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kalvio::io {

class File;
class Journal;

enum class LockMode { None, Shared, Exclusive };

struct LockRange {
    uint64_t offset;
    uint64_t length;
};

class TableLock {
public:
    TableLock() = default;
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    // The table's main file; `tableName` is for messages.
    void attach(const std::filesystem::path& mainFile, std::string tableName);
    bool attached() const { return entry_ != nullptr; }

    // Takes the lock in `mode` (a held weaker one is raised). Throws when not granted in time.
    // Returns true when the process had held no lock on the table before this call.
    bool acquire(LockMode mode);
    // Gives back one acquire() of `mode`.
    void release(LockMode mode) noexcept;
    LockMode mode() const;

    // Byte ranges that exclusive holders lock as well: a legacy program's whole-file lock.
    void setExclusiveRanges(std::vector<LockRange> ranges);

    // The descriptor the lock lives on (to look at the file's state while holding it).
    int fd() const;

    // The table's journal, one per file and process: Table objects of one process that write
    // the same table at the same time share its transaction.
    std::shared_ptr<Journal> journal(const std::filesystem::path& mainFile);

    // How long acquire() waits (tests shorten it).
    static void setTimeout(int milliseconds);

    struct Entry;

private:
    std::shared_ptr<Entry> entry_;
    std::string name_;
    int shared_ = 0;
    int exclusive_ = 0;
};

// The byte every Kalvio process locks to guard a table: beyond any real file and beyond the
// offsets the dBASE-family lock schemes use.
inline constexpr uint64_t kTableLockByte = uint64_t(1) << 62;
// The byte after it is the turnstile: a process that has to wait for the table holds it
// (exclusive) while it waits, and a process that takes the table afresh passes it (shared) on
// the way in, so that a writer with one transaction after the other does not starve readers.
inline constexpr uint64_t kTurnstileByte = kTableLockByte + 1;

// The lock of a helper file of Kalvio's own (the one in the folder a new table is made in): an
// exclusive open-file-description lock on its first byte, taken without waiting. Whether it was
// granted (if not, errno says why). It lasts while the file's descriptor is open, and goes when
// the process dies.
bool tryLockFile(const File& file);

} // namespace kalvio::io
