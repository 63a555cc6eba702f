#pragma once
// What a table format needs to read and write safely beside other programs: the table's lock,
// its journal, and the change stamp that tells whether someone else wrote since this object
// last looked.
//
//   beginRead() .. endRead()      shared lock; reads see one state of the table
//   beginWrite() .. commitWrite() exclusive lock and a journal transaction (all or nothing)
//                   rollbackWrite()
//
// Both begin calls nest (a write may read, a statement may read in many calls) and return true
// when the table's files changed since this object last held the lock: then its caches are
// stale and must be read again. A journal left by a process that died is rolled back the first
// time the process takes the lock.
#include "engine/io/journal.h"
#include "engine/io/lock.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kalvio::io {

// The state of the table's files as a cheap look sees it: size and change times of the main
// file and of its companions. Every write changes it (the kernel's file times are fine-grained
// once they have been looked at).
struct ChangeStamp {
    std::vector<std::array<int64_t, 5>> files;  // inode, size, mtime ns, ctime ns, present
    bool operator==(const ChangeStamp&) const = default;
};

class TableGuard {
public:
    TableGuard() = default;
    ~TableGuard();
    TableGuard(const TableGuard&) = delete;
    TableGuard& operator=(const TableGuard&) = delete;

    // Sets the guard up for the table whose main file is `mainFile`; companions are the other
    // files whose changes count (memo, index). Takes no lock yet.
    void attach(const std::filesystem::path& mainFile, std::string tableName,
                std::vector<std::filesystem::path> companions = {});
    bool attached() const { return journal_ != nullptr; }
    void addCompanion(const std::filesystem::path& p);

    // The journal the table's files write through.
    const std::shared_ptr<Journal>& journal() const { return journal_; }
    TableLock& lock() { return lock_; }

    // `exclusive`: a read that a write will follow takes the exclusive lock at once.
    bool beginRead(bool exclusive = false);
    void endRead(bool exclusive = false) noexcept;
    bool reading() const { return reads_ > 0; }

    bool beginWrite();
    // Ends the outermost write: commits the journal, notes the stamp, releases the lock. When
    // the commit fails it was taken back, and Error is thrown.
    void commitWrite();
    void rollbackWrite() noexcept;
    bool writing() const { return writes_ > 0; }

    // Takes the current state as seen (after the object took over what changed).
    void noteSeen();
    // The object could not take over what changed: the next look counts as a change again.
    void forgetSeen() { seen_ = {}; }

private:
    bool take(LockMode mode);
    ChangeStamp stamp() const;

    std::filesystem::path main_;
    std::string name_;
    std::vector<std::filesystem::path> companions_;
    TableLock lock_;
    std::shared_ptr<Journal> journal_;
    ChangeStamp seen_;
    int reads_ = 0;
    int writes_ = 0;
    bool journalAsked_ = false;
};

} // namespace kalvio::io
