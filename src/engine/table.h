#pragma once
// The interface every table format offers: fields, record count, random access by position,
// in-place writes and key search. Positions are 0-based over the live records in the table's
// order (block chain order for Paradox, file order without deleted records for dBASE).
#include "engine/field.h"
#include "engine/value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvio {

// Asked for a password when a table is protected. Gets the table's file name and whether an
// earlier answer was wrong; returns the password, or nullopt when the user cancels.
using PasswordCallback = std::function<std::optional<std::string>(const std::string& tableName, bool retry)>;

struct OpenOptions {
    PasswordCallback password;      // none: a protected table cannot be opened
    bool readOnly = false;          // open without any write access
    std::string codePageOverride;   // e.g. "CP866" for a table whose header names none
};

struct CreateOptions {
    std::string codePage;  // iconv name; empty: the format's default (Paradox/dBASE CP1252)
    std::string variant;   // format variant; empty: the default. Paradox: "7" (default), "5", "4".
                           // dBASE: "dbase3", "dbase4", "foxpro", "vfp", "dbase7"; default:
                           // "dbase3" without memos, "dbase4" with. Text: "varying", "fixed".
};

// Whether field i belongs to a field mask (bit 63 stands for field 63 and all after it).
inline bool maskHas(uint64_t mask, size_t i) { return (mask >> (i < 63 ? i : 63)) & 1; }

// Calls f(i) for each of the first n fields that belong to a field mask, in field order.
template <class F> void forEachMasked(uint64_t mask, size_t n, F f)
{
    for (uint64_t low = mask & ~(uint64_t(1) << 63); low; low &= low - 1) {
        size_t i = size_t(__builtin_ctzll(low));
        if (i >= n)
            return;
        f(i);
    }
    if (mask >> 63)
        for (size_t i = 63; i < n; ++i)
            f(i);
}

class Table {
public:
    virtual ~Table() = default;

    virtual const std::vector<FieldDef>& fields() const = 0;
    // Number of live records, known without reading them.
    virtual uint64_t recordCount() = 0;
    // For a scan, which need not know the count before it ends: at least the number of live
    // records (looking at the file like recordCount()), and a number of records that surely
    // exist, more than `pos` if record `pos` does. A table that can count its records only by
    // reading each one (dBASE: their deletion flags) reads no further than needed for them.
    virtual uint64_t recordCountEstimate() { return recordCount(); }
    virtual uint64_t recordsKnown(uint64_t pos)
    {
        (void)pos;
        return recordCount();
    }

    // Reads the record at `pos` (0-based) into `out` (resized to fields().size()).
    // Blob fields with data come back as BlobStub unless withBlobs is true.
    virtual void readRecord(uint64_t pos, Record& out, bool withBlobs = false) = 0;
    // The full value of one blob field of one record (Text for memos, Bytes otherwise).
    virtual Value readBlob(uint64_t pos, size_t field) = 0;
    // Reads the fields of the record at `pos` whose bit is set in `fieldMask` (bit 63 stands for
    // field 63 and all after it) into `out` (resized to fields().size()), like readRecord without
    // blobs. Other values of `out` are left as they were, so that a caller can read a record
    // field by field. SQL reads the columns a statement asks for this way; a format that can
    // decode single fields overrides this to skip the rest.
    // Whether readFields decodes only the asked fields. Then SQL reads a record field by field
    // as SQLite asks for them; otherwise it reads each record whole, once.
    virtual bool readsSingleFields() const { return false; }
    virtual void readFields(uint64_t pos, Record& out, uint64_t fieldMask)
    {
        Record all;
        readRecord(pos, all, false);
        out.resize(all.size());
        for (size_t i = 0; i < all.size(); ++i)
            if (maskHas(fieldMask, i))
                out[i] = std::move(all[i]);
    }

    // A decimal field (FieldType::BCD) as SQL holds it: Int when the value is whole, else the
    // nearest double (Float), Null when blank. A format that stores decimals as text may give
    // it straight from the record, without building the exact decimal first; false: the caller
    // reads the field with readFields and converts it (with the same result).
    virtual bool readDecimalForSql(uint64_t pos, size_t field, Value& out)
    {
        (void)pos, (void)field, (void)out;
        return false;
    }

    // Writes are refused on a read-only table with readOnlyReason() as the message.
    virtual bool isReadOnly() const = 0;
    virtual std::string readOnlyReason() const { return "Tabelle ist schreibgeschützt"; }

    // Replaces the record at `pos`. A BlobStub value in `rec` keeps that field's stored blob.
    // Returns the record's position afterwards (a keyed table keeps key order).
    virtual uint64_t updateRecord(uint64_t pos, const Record& rec) = 0;
    // Replaces only the fields of the record at `pos` that are in `fieldMask` with those of
    // `rec` (sized like fields(); its other values are ignored) and keeps the rest as stored.
    // Returns the record's position afterwards. A format that can encode single fields
    // overrides this; by default the record is read and updated whole.
    virtual uint64_t updateFields(uint64_t pos, const Record& rec, uint64_t fieldMask);
    // Inserts a record (keyed: at its key's place; otherwise appended). Returns its position.
    // AutoInc fields given as Null get the next value.
    virtual uint64_t insertRecord(const Record& rec) = 0;
    virtual void deleteRecord(uint64_t pos) = 0;

    // Number of leading fields that form the current index (0: no current index).
    virtual size_t keyFieldCount() const { return 0; }
    // First position whose first key field is >= value (recordCount() when none). Throws
    // "Kein momentan aktiver Index" when the table has no current index. Never scans.
    virtual uint64_t lowerBound(const Value& firstKeyValue);
    // First record whose first key field equals value, or nullopt.
    virtual std::optional<uint64_t> findKey(const Value& firstKeyValue);

    // Changes whenever the table's contents change, by this object or by another program (seen
    // when a read or write next takes the table's lock).
    virtual uint64_t changeCounter() = 0;

    // Reads between beginRead() and endRead() see one state of the table: other programs do not
    // write it meanwhile (a shared lock between processes), and what they wrote before is taken
    // up first. The pairs nest. A read outside such a pair takes the same care for itself alone;
    // a scan, a statement or a page of the grid should hold one pair around all its reads.
    // Throws when the table stays locked by another program's write. `thenWrite`: the caller
    // will write in between (a statement that reads and updates) and takes the exclusive lock
    // at once, so that no other program writes between its reads and its writes; endRead()
    // is then called with the same value.
    virtual void beginRead(bool thenWrite = false) = 0;
    virtual void endRead(bool thenWrite = false) = 0;
    // The caller starts a series of writes that it ends with flush() (an SQL statement, say).
    // Until then the table may keep the changes in memory, and need not look between them for
    // changes made by other programs; reads through this object see the changes at once.
    // A table on disk holds its exclusive lock from here to flush() or rollbackWrites(), and
    // the series is all or nothing even when the process dies (a rollback journal). A single
    // write outside a series is such a series of its own.
    virtual void beginWrites() = 0;
    // Whether the running series of writes can be taken back as a whole (rollbackWrites); then
    // the caller needs no undo of its own.
    virtual bool canRollbackWrites() const = 0;
    // Takes back every change of the running series, as far as the table's records go (a memo
    // written meanwhile may stay as unused space), and ends it.
    virtual void rollbackWrites() = 0;
    // Writes buffered changes to disk and ends a series begun with beginWrites(). When it
    // fails, the changes not yet written are lost and the table takes up the state on disk.
    virtual void flush() = 0;

    // Damage that still lets the table be read (a dBASE file that ends before the last records
    // its header counts: those are left out, and the table is read-only): a message for the
    // user, in German. Empty when the table is whole. Damage that does not let the table be
    // read makes the open fail instead.
    virtual std::string damage() { return {}; }

    // "Paradox 7", "dBASE III", "Textdatei", ... for messages and `kalvio-tool schema`.
    virtual std::string formatName() const = 0;
    // The variant as CreateOptions::variant names it ("vfp", "dbase4", "7", ...) and the code
    // page of the table's text (iconv name), so that a copy can keep them; empty where the
    // format has no such choice.
    virtual std::string variant() const { return {}; }
    virtual std::string textCodePage() const { return {}; }
    // On: a value that a field would hold only rounded or otherwise changed (more places than
    // an N field has, a decimal that a floating field cannot give back, a time that a date
    // field drops) is refused with the field's message. Off (the default): it is rounded, as
    // a value typed into the grid is.
    virtual void setExactValues(bool on) { (void)on; }
};

// A table that no other program shares through files (rows held in memory, a server's result
// read once): nothing to lock and no journal, so its reads need no scope, and a series is
// written as it goes and cannot be taken back as a whole. Tables on disk derive from
// io::GuardedTable instead, which does the locking and the journal for them.
class UnsharedTable : public Table {
public:
    void beginRead(bool thenWrite = false) override { (void)thenWrite; }
    void endRead(bool thenWrite = false) override { (void)thenWrite; }
    void beginWrites() override {}
    bool canRollbackWrites() const override { return false; }
    void rollbackWrites() override {}
    void flush() override {}
};

// Holds a table's beginRead() .. endRead() for a scope (`thenWrite`: see beginRead).
class ReadLock {
public:
    explicit ReadLock(Table& t, bool thenWrite = false) : t_(t), thenWrite_(thenWrite) { t_.beginRead(thenWrite_); }
    ~ReadLock() { t_.endRead(thenWrite_); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    Table& t_;
    bool thenWrite_;
};

// Compares two values of the same field type for key order (-1, 0, 1); Null sorts first.
int compareValues(const Value& a, const Value& b);

} // namespace kalvio
