/*
 * Keeps a table's rows in a vector and answers the engine's UnsharedTable calls from it, so data
 * set tests work with positions that behave like a file's. Keyed tables stay sorted by their
 * leading key fields: add, insertRecord and updateRecord find a row's place with the same
 * lower-bound search, and updates erase and reinsert, so a row's position can change. Each write
 * first passes checkWrite, where a read-only table or an armed failure stops it before anything
 * changes. SharedTable lets a data set own and reopen a table object while the test keeps the
 * MemoryTable and its counters.
 */
#pragma once
// A table held in memory, keyed (the leading `keyFields` fields, kept in key order, no two
// records with the same key) or unkeyed (insert appends), for driving data sets without files.
// Writes can be made to fail once, and every engine call is counted.
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/table.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvio::testing {

class MemoryTable : public UnsharedTable {
public:
    // Flags exactly the first keyFields fields as key fields and clears the flag on the rest,
    // whatever the given definitions said.
    MemoryTable(std::vector<FieldDef> fields, size_t keyFields = 0, bool readOnly = false)
        : fields_(std::move(fields)), keyFields_(keyFields), readOnly_(readOnly)
    {
        for (size_t i = 0; i < fields_.size(); ++i)
            fields_[i].key = i < keyFields_;
    }

    // Adds a record while setting up (keyed: at its key's place).
    void add(Record r)
    {
        // Pads or cuts the record to the field count; unlike insertRecord it skips checkWrite, all
        // counters and AutoInc filling.
        r.resize(fields_.size());
        rows_.insert(rows_.begin() + long(placeFor(r)), std::move(r));
    }
    std::vector<Record>& rows() { return rows_; }
    void reserve(size_t n) { rows_.reserve(n); }

    // The next write throws Error(message) and changes nothing.
    void failNextWrite(std::string message) { failWith_ = std::move(message); }

    // updates, inserts and deletes count calls that got past checkWrite, including ones that then
    // throw a key violation; reads counts every readRecord call, even one out of range; readBlob
    // is never counted.
    size_t reads = 0, updates = 0, inserts = 0, deletes = 0, searches = 0;
    // Called at every key search (tests look at the data set's state there).
    std::function<void()> onSearch;

    const std::vector<FieldDef>& fields() const override { return fields_; }
    uint64_t recordCount() override { return rows_.size(); }
    // The withBlobs flag is ignored: the whole record, blobs included, is copied.
    void readRecord(uint64_t pos, Record& out, bool) override
    {
        ++reads;
        if (pos >= rows_.size())
            throw Error("Datensatz außerhalb der Tabelle");
        out = rows_[pos];
    }
    Value readBlob(uint64_t pos, size_t field) override
    {
        if (pos >= rows_.size())
            throw Error("Datensatz außerhalb der Tabelle");
        return rows_[pos].at(field);
    }
    bool isReadOnly() const override { return readOnly_; }

    // With keys 1, 3, 5, updating position 0 to key 4 erases it (3, 5), finds place 1, gives 3, 4,
    // 5 and returns 1. The old row is erased before the duplicate check, so keeping a row's own
    // key is no violation; on a clash the old row goes back at pos. Unkeyed tables keep the row at
    // pos.
    uint64_t updateRecord(uint64_t pos, const Record& rec) override
    {
        checkWrite();
        ++updates;
        Record r = rec;
        r.resize(fields_.size());
        Record old = rows_.at(pos);
        rows_.erase(rows_.begin() + long(pos));
        if (keyFields_ > 0 && hasKey(r)) {
            rows_.insert(rows_.begin() + long(pos), std::move(old));
            throw Error(msg::kKeyViolation);
        }
        size_t at = keyFields_ > 0 ? placeFor(r) : pos;
        rows_.insert(rows_.begin() + long(at), std::move(r));
        ++changes_;
        return at;
    }
    uint64_t insertRecord(const Record& rec) override
    {
        checkWrite();
        ++inserts;
        Record r = rec;
        r.resize(fields_.size());
        // Null AutoInc fields get the next number from 1 upward; the counter advances even if the
        // key check below then throws.
        for (size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].type == FieldType::AutoInc && r[i].isNull())
                r[i] = Value(int64_t(++autoInc_));
        if (keyFields_ > 0 && hasKey(r))
            throw Error(msg::kKeyViolation);
        size_t at = placeFor(r);
        rows_.insert(rows_.begin() + long(at), std::move(r));
        ++changes_;
        return at;
    }
    void deleteRecord(uint64_t pos) override
    {
        checkWrite();
        ++deletes;
        rows_.erase(rows_.begin() + long(pos));
        ++changes_;
    }

    size_t keyFieldCount() const override { return keyFields_; }
    // Compares only the first field with v, even when more fields form the key, and returns the
    // first position whose first field is not less: with first fields 2, 4, 6, a search for 5
    // gives 2 and one for 4 gives 1.
    uint64_t lowerBound(const Value& v) override
    {
        if (keyFields_ == 0)
            throw Error(msg::kNoActiveIndex);
        ++searches;
        if (onSearch)
            onSearch();
        auto it = std::lower_bound(rows_.begin(), rows_.end(), v,
                                   [](const Record& r, const Value& x) { return compareValues(r[0], x) < 0; });
        return uint64_t(it - rows_.begin());
    }
    uint64_t changeCounter() override { return changes_; }
    std::string formatName() const override { return "Speicher"; }

private:
    int compareKeys(const Record& a, const Record& b) const
    {
        for (size_t i = 0; i < keyFields_; ++i)
            if (int c = compareValues(a[i], b[i]))
                return c;
        return 0;
    }
    // Unkeyed tables append. Keyed ones get the first row whose key is not less, so a new row
    // lands before any equal one, which is where hasKey looks.
    size_t placeFor(const Record& r) const
    {
        if (keyFields_ == 0)
            return rows_.size();
        auto it = std::lower_bound(rows_.begin(), rows_.end(), r,
                                   [this](const Record& a, const Record& b) { return compareKeys(a, b) < 0; });
        return size_t(it - rows_.begin());
    }
    bool hasKey(const Record& r) const
    {
        size_t at = placeFor(r);
        return at < rows_.size() && compareKeys(rows_[at], r) == 0;
    }
    void checkWrite()
    {
        if (readOnly_)
            throw Error(readOnlyReason());
        // An empty message means none is armed. Moving it out and clearing it makes only the next
        // write fail; the read-only check comes first, so a read-only table never uses up the
        // armed failure.
        if (!failWith_.empty()) {
            std::string m = std::move(failWith_);
            failWith_.clear();
            throw Error(m);
        }
    }

    std::vector<FieldDef> fields_;
    size_t keyFields_;
    bool readOnly_;
    std::vector<Record> rows_;
    std::string failWith_;
    uint64_t changes_ = 0;
    int64_t autoInc_ = 0;
};

// A table object that forwards to a MemoryTable the test keeps (a data set owns what it opens,
// and closes and reopens it; the test wants to look at the same rows throughout).
class SharedTable : public UnsharedTable {
public:
    explicit SharedTable(std::shared_ptr<MemoryTable> t) : t_(std::move(t)) {}
    const std::vector<FieldDef>& fields() const override { return t_->fields(); }
    uint64_t recordCount() override { return t_->recordCount(); }
    void readRecord(uint64_t pos, Record& out, bool withBlobs) override { t_->readRecord(pos, out, withBlobs); }
    Value readBlob(uint64_t pos, size_t field) override { return t_->readBlob(pos, field); }
    bool isReadOnly() const override { return t_->isReadOnly(); }
    uint64_t updateRecord(uint64_t pos, const Record& rec) override { return t_->updateRecord(pos, rec); }
    uint64_t insertRecord(const Record& rec) override { return t_->insertRecord(rec); }
    void deleteRecord(uint64_t pos) override { t_->deleteRecord(pos); }
    size_t keyFieldCount() const override { return t_->keyFieldCount(); }
    uint64_t lowerBound(const Value& v) override { return t_->lowerBound(v); }
    // MemoryTable does not override findKey, beginRead or endRead, so these reach what it inherits
    // from UnsharedTable.
    std::optional<uint64_t> findKey(const Value& v) override { return t_->findKey(v); }
    uint64_t changeCounter() override { return t_->changeCounter(); }
    std::string formatName() const override { return t_->formatName(); }
    void beginRead(bool thenWrite) override { t_->beginRead(thenWrite); }
    void endRead(bool thenWrite) override { t_->endRead(thenWrite); }

private:
    std::shared_ptr<MemoryTable> t_;
};

} // namespace kalvio::testing
