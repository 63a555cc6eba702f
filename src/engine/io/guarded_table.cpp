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

GuardedTable::GuardedTable(fs::path mainFile, bool readOnlyRequested, std::string fileKind, std::string askedReason)
    : path_(std::move(mainFile))
{
    guard_.attach(path_, path_.filename().string());
    data_.setJournal(guard_.journal());
    if (readOnlyRequested) {
        readOnly_ = true;
        reason_ = askedReason.empty() ? "Tabelle " + path_.filename().string() + " ist schreibgeschützt"
                                      : std::move(askedReason);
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

void GuardedTable::makeReadOnly(std::string reason)
{
    if (readOnly_)
        return;
    readOnly_ = true;
    reason_ = std::move(reason);
    reopen();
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
            guard_.forgetSeen();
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
        guard_.forgetSeen();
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
    holdSeries();
}

void GuardedTable::takeBackSeries() noexcept
{
    series_ = false;
    dropSeries();
    if (guard_.writing())
        guard_.rollbackWrite();
    ++changes_;
    try {
        forgetCaches();
    } catch (...) {
        // Read again on the next look at the table.
    }
}

void GuardedTable::rollbackWrites()
{
    if (series_)
        takeBackSeries();
}

void GuardedTable::flush()
{
    if (!series_)
        return;
    try {
        writeBackSeries();
    } catch (...) {
        takeBackSeries();
        throw;
    }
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

void GuardedTable::endSeriesOnClose() noexcept
{
    try {
        flush();
    } catch (...) {
        // Taken back as a whole; nothing is half written.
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
        // A write that fails in a series leaves the series as before it (the format takes its
        // own partial write back); the caller decides whether the series goes on.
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

// Reads ------------------------------------------------------------------------------------------

uint64_t GuardedTable::recordCount()
{
    Reading reading(*this);
    return countRecords();
}

uint64_t GuardedTable::recordCountEstimate()
{
    Reading reading(*this);
    return abilities_.countsByReading ? countEstimate() : countRecords();
}

uint64_t GuardedTable::recordsKnown(uint64_t pos)
{
    Reading reading(*this);
    return abilities_.countsByReading ? knownFrom(pos) : countRecords();
}

void GuardedTable::readRecord(uint64_t pos, Record& out, bool withBlobs)
{
    Reading reading(*this);
    readAt(pos, out, withBlobs);
}

void GuardedTable::readFields(uint64_t pos, Record& out, uint64_t fieldMask)
{
    Reading reading(*this);
    readFieldsAt(pos, out, fieldMask);
}

void GuardedTable::readFieldsAt(uint64_t pos, Record& out, uint64_t fieldMask)
{
    Table::readFields(pos, out, fieldMask);   // the whole record, through readAt in this scope
}

Value GuardedTable::readBlob(uint64_t pos, size_t field)
{
    Reading reading(*this);
    return readBlobAt(pos, field);
}

bool GuardedTable::readDecimalForSql(uint64_t pos, size_t field, Value& out)
{
    if (!abilities_.decimalText)
        return false;
    Reading reading(*this);
    return readDecimalAt(pos, field, out);
}

bool GuardedTable::readDecimalAt(uint64_t, size_t, Value&) { return false; }

uint64_t GuardedTable::lowerBound(const Value& firstKeyValue)
{
    if (!abilities_.keyed)
        return Table::lowerBound(firstKeyValue);   // says that there is no index
    Reading reading(*this);
    return lowerBoundAt(firstKeyValue);
}

std::optional<uint64_t> GuardedTable::findKey(const Value& firstKeyValue)
{
    if (!abilities_.keyed)
        return Table::findKey(firstKeyValue);
    Reading reading(*this);
    return findKeyAt(firstKeyValue);
}

uint64_t GuardedTable::lowerBoundAt(const Value& firstKeyValue) { return Table::lowerBound(firstKeyValue); }

std::optional<uint64_t> GuardedTable::findKeyAt(const Value& firstKeyValue)
{
    return Table::findKey(firstKeyValue);   // lowerBoundAt, then the record there
}

// Writes -----------------------------------------------------------------------------------------

uint64_t GuardedTable::updateRecord(uint64_t pos, const Record& rec)
{
    uint64_t at = pos;
    writing([&] { at = updateAt(pos, rec); });
    return at;
}

uint64_t GuardedTable::updateFields(uint64_t pos, const Record& rec, uint64_t fieldMask)
{
    uint64_t at = pos;
    writing([&] { at = updateFieldsAt(pos, rec, fieldMask); });
    return at;
}

uint64_t GuardedTable::updateFieldsAt(uint64_t pos, const Record& rec, uint64_t fieldMask)
{
    Record full;
    readAt(pos, full, false);   // blobs stay stubs: the update keeps them
    for (size_t i = 0; i < full.size() && i < rec.size(); ++i)
        if (maskHas(fieldMask, i))
            full[i] = rec[i];
    return updateAt(pos, full);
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
