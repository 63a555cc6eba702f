#include "engine/io/guarded_table.h"

#include "engine/error.h"
#include "engine/io/journal.h"
#include "engine/io/messages.h"
#include "engine/messages.h"

#include <sys/stat.h>

namespace kalvio::io {

namespace fs = std::filesystem;

// Holds a read scope for one call made outside any scope.
class GuardedTable::Reading {
public:
    explicit Reading(GuardedTable& t) : t_(t.guard_.reading() || t.guard_.writing() ? nullptr : &t)
    {
        if (t_)
            t_->beginRead();
    }
    ~Reading()
    {
        if (t_)
            t_->endRead();
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

private:
    GuardedTable* t_;
};

GuardedTable::GuardedTable(fs::path mainFile, bool readOnlyRequested, std::string fileKind)
    : path_(std::move(mainFile))
{
    guard_.attach(path_, path_.filename().string());
    data_.setJournal(guard_.journal());
    if (readOnlyRequested) {
        readOnly_ = true;
    } else if (!data_.tryOpen(path_, true)) {
        readOnly_ = true;
        reason_ = fileKind + " " + path_.filename().string() + " ist schreibgeschützt";
    } else if (std::string why = Journal::cannotJournal(path_); !why.empty()) {
        // No journal could be made beside it: a write could not be taken back after a crash.
        readOnly_ = true;
        reason_ = why;
    }
    if (readOnly_)
        reopen();
}

std::string GuardedTable::readOnlyReason() const
{
    return reason_.empty() ? kalvio::msg::kReadOnly : reason_;
}

void GuardedTable::reopen()
{
    data_.close();
    if (readOnly_)
        data_.open(path_, false);
    else if (!data_.tryOpen(path_, true))
        throw Error(msg::readFailed(path_.filename().string(), data_.lastError()));
}

void GuardedTable::takeUpChanges()
{
    ++changes_;
    // Another program may have put a new file under the name.
    struct stat byName {}, ours {};
    const bool replaced = data_.fd() < 0 || ::fstat(data_.fd(), &ours) != 0 || ::stat(path_.c_str(), &byName) != 0 ||
                          byName.st_ino != ours.st_ino || byName.st_dev != ours.st_dev;
    if (replaced && !guard_.writing())
        reopen();
    forgetCaches();
}

void GuardedTable::beginRead(bool thenWrite)
{
    const bool exclusive = thenWrite && !readOnly_;
    if (guard_.beginRead(exclusive)) {
        try {
            takeUpChanges();
        } catch (...) {
            guard_.endRead(exclusive);
            throw;
        }
    }
}

void GuardedTable::endRead(bool thenWrite) { guard_.endRead(thenWrite && !readOnly_); }

void GuardedTable::startWrite()
{
    if (!guard_.beginWrite())
        return;
    try {
        takeUpChanges();
    } catch (...) {
        guard_.rollbackWrite();
        throw;
    }
}

void GuardedTable::beginWrites()
{
    if (readOnly_ || series_)
        return;
    startWrite();
    series_ = true;
}

void GuardedTable::rollbackWrites()
{
    if (!series_)
        return;
    series_ = false;
    guard_.rollbackWrite();
    ++changes_;
    forgetCaches();
}

void GuardedTable::flush()
{
    if (!series_)
        return;
    series_ = false;
    try {
        guard_.commitWrite();
    } catch (...) {
        // Taken back: what this object cached of its own writes is gone with them.
        ++changes_;
        forgetCaches();
        throw;
    }
}

uint64_t GuardedTable::changeCounter()
{
    // What another program wrote counts once it is seen.
    Reading reading(*this);
    return changes_;
}

template <class F>
void GuardedTable::writing(F&& write)
{
    if (readOnly_)
        throw Error(readOnlyReason());
    ++changes_;
    if (series_) {
        try {
            write();
        } catch (...) {
            forgetCaches();
            throw;
        }
        return;
    }
    startWrite();  // a write alone is a series of its own
    try {
        write();
        guard_.commitWrite();
    } catch (...) {
        if (guard_.writing())
            guard_.rollbackWrite();
        forgetCaches();
        throw;
    }
}

uint64_t GuardedTable::recordCount()
{
    Reading reading(*this);
    return countRecords();
}

void GuardedTable::readRecord(uint64_t pos, Record& out, bool withBlobs)
{
    Reading reading(*this);
    readAt(pos, out, withBlobs);
}

uint64_t GuardedTable::updateRecord(uint64_t pos, const Record& rec)
{
    uint64_t at = pos;
    writing([&] { at = updateAt(pos, rec); });
    return at;
}

uint64_t GuardedTable::insertRecord(const Record& rec)
{
    uint64_t at = 0;
    writing([&] { at = insertOne(rec); });
    return at;
}

void GuardedTable::deleteRecord(uint64_t pos)
{
    writing([&] { deleteAt(pos); });
}

} // namespace kalvio::io
