#pragma once
// A table whose safety is done once, below every format that derives from it: every public read
// and write of kalvio::Table takes the table's lock, notices what other programs wrote since
// this object last looked (then the format drops what it cached), and runs every write in the
// table's rollback journal, alone or in a series (beginWrites .. flush), so that it is all or
// nothing. The main file is opened here, writable when it may be written safely; the read-only
// reasons are said here too. A format supplies only hooks: how to count and read records, how
// to update, insert and delete one, and what to forget when the files changed under it; what
// more it can do (decode single fields, search a key, hold a series in memory) it says in its
// Abilities and the matching hooks.
#include "engine/io/guard.h"
#include "engine/io/held_file.h"
#include "engine/table.h"

#include <filesystem>
#include <string>

namespace kalvio::io {

class GuardedTable : public Table {
public:
    uint64_t recordCount() final;
    uint64_t recordCountEstimate() final;
    uint64_t recordsKnown(uint64_t pos) final;
    void readRecord(uint64_t pos, Record& out, bool withBlobs = false) final;
    bool readsSingleFields() const final { return abilities_.singleFields; }
    void readFields(uint64_t pos, Record& out, uint64_t fieldMask) final;
    Value readBlob(uint64_t pos, size_t field) final;
    bool readDecimalForSql(uint64_t pos, size_t field, Value& out) final;
    uint64_t updateRecord(uint64_t pos, const Record& rec) final;
    uint64_t updateFields(uint64_t pos, const Record& rec, uint64_t fieldMask) final;
    uint64_t insertRecord(const Record& rec) final;
    void deleteRecord(uint64_t pos) final;
    uint64_t lowerBound(const Value& firstKeyValue) final;
    std::optional<uint64_t> findKey(const Value& firstKeyValue) final;

    bool isReadOnly() const final { return readOnly_; }
    std::string readOnlyReason() const final;

    void beginRead(bool thenWrite = false) final;
    void endRead(bool thenWrite = false) final;
    void beginWrites() final;
    bool canRollbackWrites() const final { return series_; }
    void rollbackWrites() final;
    void flush() final;
    // Moves with every write of this object and with every change of others once seen.
    uint64_t changeCounter() final;

protected:
    // What a format can do beyond the required hooks; each flag says that the matching hook
    // below is implemented.
    struct Abilities {
        bool singleFields = false;  // readFieldsAt decodes only the asked fields
        bool fieldWrites = false;   // updateFieldsAt encodes only the given fields
        bool keyed = false;         // lowerBoundAt searches the current index
        bool decimalText = false;   // readDecimalAt gives decimals straight from the record
        bool countsByReading = false;  // countEstimate and knownFrom spare reading every record
    };

    // `fileKind` names the main file in the read-only reason ("Datei", "Textdatei");
    // `askedReason`, when given, is the reason of a table opened read-only on request (else
    // "Tabelle NAME ist schreibgeschützt").
    GuardedTable(std::filesystem::path mainFile, bool readOnlyRequested, std::string fileKind = "Datei",
                 std::string askedReason = {});
    // A series the caller did not end is written, not dropped silently. Formats that hold a
    // series in memory call this in their destructor, while their hooks still work.
    void endSeriesOnClose() noexcept;

    // ---- the format's hooks; each runs inside a read or write scope ----
    virtual uint64_t countRecords() = 0;
    virtual void readAt(uint64_t pos, Record& out, bool withBlobs) = 0;
    virtual uint64_t updateAt(uint64_t pos, const Record& rec) = 0;
    virtual uint64_t insertOne(const Record& rec) = 0;
    virtual void deleteAt(uint64_t pos) = 0;
    // The full value of one blob field (a format without blobs says so).
    virtual Value readBlobAt(uint64_t pos, size_t field) = 0;
    // The files changed under this object (another program wrote, or a write was taken back):
    // drop everything read from them. The main file has been reopened when another file took
    // its name.
    virtual void forgetCaches() = 0;

    // Optional, by default read or written through the required hooks.
    virtual void readFieldsAt(uint64_t pos, Record& out, uint64_t fieldMask);   // singleFields
    virtual uint64_t updateFieldsAt(uint64_t pos, const Record& rec, uint64_t fieldMask);   // fieldWrites
    virtual uint64_t lowerBoundAt(const Value& firstKeyValue);   // keyed
    virtual std::optional<uint64_t> findKeyAt(const Value& firstKeyValue);   // keyed
    virtual bool readDecimalAt(uint64_t pos, size_t field, Value& out);   // decimalText
    virtual uint64_t countEstimate() { return countRecords(); }   // countsByReading
    virtual uint64_t knownFrom(uint64_t pos) { (void)pos; return countRecords(); }   // countsByReading

    // A series may be held in memory: begun under the exclusive lock and the journal, written
    // back before the journal commits (throws when it cannot; the series is then taken back),
    // dropped when the series is taken back (before the journal puts the files back).
    virtual void holdSeries() {}
    virtual void writeBackSeries() {}
    virtual void dropSeries() noexcept {}

    const std::filesystem::path& mainFile() const { return path_; }
    HeldFile& data() { return data_; }
    const HeldFile& data() const { return data_; }
    TableGuard& guard() { return guard_; }
    bool seriesRunning() const { return series_; }
    // A change the format noticed itself (a header that another object of this process wrote).
    void countChange() { ++changes_; }
    // The table can only be read, for `reason`; the main file is reopened without write access.
    void makeReadOnly(std::string reason);
    // The format adds its own companions (memo, index) to the guard after construction.
    Abilities abilities_;

private:
    class Reading;
    template <class F>
    void writing(F&& write);
    void takeUpChanges();
    // Takes the exclusive lock and begins a journal transaction, taking up others' changes.
    void startWrite();
    // Takes the running series back: the format's held writes, then the journal.
    void takeBackSeries() noexcept;
    void reopen();

    std::filesystem::path path_;
    TableGuard guard_;   // before the files, so that it outlives them
    HeldFile data_;
    bool readOnly_ = false;
    std::string reason_;
    bool series_ = false;
    uint64_t changes_ = 0;
};

} // namespace kalvio::io
