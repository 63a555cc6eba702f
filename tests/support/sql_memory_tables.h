/*
 * Keeps each table's fields, records and counters in a MemoryData shared by every MemoryDataTable
 * opened on it, so rows one statement writes are seen by the next and by the test. MemoryDataTable
 * passes each record through checked before placing it, keeps keyed tables sorted by their leading
 * key fields, and bumps the change and write counters in touch after each write. MemoryTables maps
 * upper-cased file names to MemoryData and hands out a new table object per open; SharedTables
 * forwards to one the test keeps, since a session owns its provider.
 */
#pragma once
// Tables held in memory for the SQL tests: a Table with the engine's contract (positions over
// live records, keyed tables kept in key order, key violations, text length checks) and a
// provider that lets a session open, create and drop them by name.
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/sql/sql_session.h"
#include "engine/table.h"
#include "engine/tables/registry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kalvio::testing {

// Stays alive while any table object or the provider holds it, so tables opened before a drop keep
// their rows.
struct MemoryData {
    std::vector<FieldDef> fields;
    std::vector<Record> records;
    uint64_t changes = 0;
    // Only grows: numbers taken by a write that then fails are not given back, and add's counter
    // reset leaves it alone.
    int64_t nextAutoInc = 1;
    // Counters the tests read to see how much a statement touched.
    uint64_t reads = 0;
    uint64_t writes = 0;
    // A write of a record whose first field equals this value fails (simulates a write error).
    std::optional<Value> failOn;
};

class MemoryDataTable : public UnsharedTable {
public:
    explicit MemoryDataTable(std::shared_ptr<MemoryData> d) : d_(std::move(d)) {}

    const std::vector<FieldDef>& fields() const override { return d_->fields; }
    uint64_t recordCount() override { return d_->records.size(); }
    // Blobs with data come back as stubs unless asked for, as the file formats do.
    void readRecord(uint64_t pos, Record& out, bool withBlobs) override
    {
        if (pos >= d_->records.size())
            throw Error("Satz außerhalb der Tabelle");
        ++d_->reads;
        out = d_->records[pos];
        if (!withBlobs)
            stubBlobs(out);
    }
    // Only the asked-for fields; the others keep what the caller had there (Null at first): a
    // column that SQL forgets to ask for shows.
    bool readsSingleFields() const override { return true; }
    // out is resized to the record's length first; non-Null blobs among the asked fields always
    // come back as stubs, as there is no withBlobs flag here.
    void readFields(uint64_t pos, Record& out, uint64_t mask) override
    {
        if (pos >= d_->records.size())
            throw Error("Satz außerhalb der Tabelle");
        ++d_->reads;
        const Record& r = d_->records[pos];
        out.resize(r.size());
        for (size_t i = 0; i < r.size(); ++i)
            if (maskHas(mask, i)) {
                out[i] = r[i];
                if (isBlobType(d_->fields[i].type) && !out[i].isNull())
                    out[i] = BlobStub{};
            }
    }
    void stubBlobs(Record& r) const
    {
        for (size_t i = 0; i < r.size(); ++i)
            if (isBlobType(d_->fields[i].type) && !r[i].isNull())
                r[i] = BlobStub{};
    }
    // Gives the full stored value and is not counted in reads; a bad position or field throws
    // std::out_of_range from at.
    Value readBlob(uint64_t pos, size_t field) override { return d_->records.at(pos).at(field); }
    bool isReadOnly() const override { return false; }

    // checked runs first, so a wrong field count, failOn or too long text throws before anything
    // moves. A keyed table erases the row and places the new one; if place finds the key taken or
    // the insert throws, the old row goes back at pos. The returned position can differ from pos.
    uint64_t updateRecord(uint64_t pos, const Record& rec) override
    {
        Record r = checked(rec, &d_->records.at(pos));
        if (keyFieldCount()) {
            Record old = d_->records[pos];
            d_->records.erase(d_->records.begin() + long(pos));
            try {
                uint64_t at = place(r);
                d_->records.insert(d_->records.begin() + long(at), r);
                touch();
                return at;
            } catch (...) {
                d_->records.insert(d_->records.begin() + long(pos), old);
                throw;
            }
        }
        d_->records[pos] = r;
        touch();
        return pos;
    }
    uint64_t insertRecord(const Record& rec) override
    {
        // With no old record, blob stubs become Null.
        Record r = checked(rec, nullptr);
        uint64_t at = keyFieldCount() ? place(r) : d_->records.size();
        d_->records.insert(d_->records.begin() + long(at), r);
        touch();
        return at;
    }
    void deleteRecord(uint64_t pos) override
    {
        // Deletes skip checked, so failOn is tested here; a failing delete changes nothing and is
        // not counted.
        if (d_->failOn && d_->records.at(pos)[0] == *d_->failOn)
            throw Error(format(msg::kCannotWrite, {"speicher"}));
        d_->records.erase(d_->records.begin() + long(pos));
        touch();
    }
    // Counts the leading fields flagged as key and stops at the first unflagged one: flags true,
    // true, false, true give 2.
    size_t keyFieldCount() const override
    {
        size_t n = 0;
        while (n < d_->fields.size() && d_->fields[n].key)
            ++n;
        return n;
    }
    // Searches by the first field only, whatever the key length: first fields 10, 20, 30 and v 15
    // give 1.
    uint64_t lowerBound(const Value& v) override
    {
        if (!keyFieldCount())
            throw Error(msg::kNoActiveIndex);
        auto it = std::lower_bound(d_->records.begin(), d_->records.end(), v,
                                   [](const Record& r, const Value& x) { return compareValues(r[0], x) < 0; });
        return uint64_t(it - d_->records.begin());
    }
    uint64_t changeCounter() override { return d_->changes; }
    std::string formatName() const override { return "Speicher"; }

private:
    void touch()
    {
        ++d_->changes;
        ++d_->writes;
    }
    // Checks in order: field count, failOn on the first field, then each field. A BlobStub takes
    // the old record's value, so a record read without blobs can be written back without losing
    // them. An Alpha field of size 5 given "ABCDEFG" throws kTextTooLong.
    Record checked(const Record& rec, const Record* old)
    {
        if (rec.size() != d_->fields.size())
            throw Error("Falsche Feldanzahl");
        Record r = rec;
        if (d_->failOn && !r.empty() && r[0] == *d_->failOn)
            throw Error(format(msg::kCannotWrite, {"speicher"}));
        for (size_t i = 0; i < r.size(); ++i) {
            const FieldDef& f = d_->fields[i];
            if (r[i].kind() == Value::Kind::BlobStub)
                r[i] = old ? (*old)[i] : Value();
            if (f.type == FieldType::AutoInc && r[i].isNull())
                r[i] = Value(d_->nextAutoInc++);
            if (f.type == FieldType::Alpha && r[i].kind() == Value::Kind::Text && int(r[i].asText().size()) > f.size)
                throw Error(format(msg::kTextTooLong, {r[i].asText(), f.name}));
        }
        return r;
    }
    int compareKey(const Record& a, const Record& b)
    {
        for (size_t i = 0; i < keyFieldCount(); ++i)
            if (int c = compareValues(a[i], b[i]))
                return c;
        return 0;
    }
    // Lower bound by the full key; an equal key at that place means a duplicate and throws
    // kKeyViolation, otherwise the new row goes there.
    uint64_t place(const Record& r)
    {
        auto it = std::lower_bound(d_->records.begin(), d_->records.end(), r,
                                   [&](const Record& a, const Record& b) { return compareKey(a, b) < 0; });
        if (it != d_->records.end() && compareKey(*it, r) == 0)
            throw Error(msg::kKeyViolation);
        return uint64_t(it - d_->records.begin());
    }
    std::shared_ptr<MemoryData> d_;
};

// Tables by file name ("BUCHUNG.DB"; a name without extension means ".DB"), case-insensitive.
class MemoryTables : public sql::TableProvider {
public:
    std::map<std::string, std::shared_ptr<MemoryData>> tables;  // upper-case file name

    // Only ASCII a to z are raised; other bytes stay as they are, so "buchung.db" and "BUCHUNG.db"
    // share one entry.
    static std::string key(const std::string& name)
    {
        std::string k = withDefaultExtension(name);
        for (char& c : k)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        return k;
    }
    // Rows go through insertRecord, so they are checked, sorted by key and given AutoInc numbers;
    // a bad row throws before the table is registered. The counters are then zeroed so tests see
    // only what statements do. An existing table of the same name is replaced.
    std::shared_ptr<MemoryData> add(const std::string& name, std::vector<FieldDef> fields, std::vector<Record> rows = {})
    {
        auto d = std::make_shared<MemoryData>();
        d->fields = std::move(fields);
        MemoryDataTable t(d);
        for (auto& r : rows)
            t.insertRecord(r);
        d->reads = d->writes = d->changes = 0;
        tables[key(name)] = d;
        return d;
    }
    std::optional<std::string> resolve(const std::string& name) override
    {
        auto it = tables.find(key(name));
        if (it == tables.end())
            return std::nullopt;
        return it->first;
    }
    std::unique_ptr<Table> open(const std::string& name) override
    {
        auto it = tables.find(key(name));
        if (it == tables.end())
            throw Error(format(msg::kTableNotFound, {name}));
        // Each open makes a new table object over the same MemoryData.
        return std::make_unique<MemoryDataTable>(it->second);
    }
    void create(const std::string& name, const std::vector<FieldDef>& fields) override
    {
        if (tables.count(key(name)))
            throw Error(format(msg::kCannotCreate, {name}));
        add(name, fields);
    }
    void drop(const std::string& name) override
    {
        if (!tables.erase(key(name)))
            throw Error(format(msg::kTableNotFound, {name}));
    }
};

// A provider that shares the tables of another one (the session owns its provider).
class SharedTables : public sql::TableProvider {
public:
    explicit SharedTables(MemoryTables& t) : t_(t) {}
    std::optional<std::string> resolve(const std::string& n) override { return t_.resolve(n); }
    std::unique_ptr<Table> open(const std::string& n) override { return t_.open(n); }
    void create(const std::string& n, const std::vector<FieldDef>& f) override { t_.create(n, f); }
    void drop(const std::string& n) override { t_.drop(n); }

private:
    // A reference: the MemoryTables must outlive this provider and the session that owns it.
    MemoryTables& t_;
};

} // namespace kalvio::testing
