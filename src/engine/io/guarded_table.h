#pragma once
// A table whose safety is done once, below every format that derives from it: the public reads
// and writes of kalvio::Table take the table's lock, notice what other programs wrote since this
// object last looked (then the format drops what it cached), and run every write in the table's
// rollback journal, alone or in a series (beginWrites .. flush), so that it is all or nothing.
// The main file is opened here, writable when it may be written safely; the read-only reasons
// are said here too. A format supplies only hooks: how to count and read records, how to
// update, insert and delete one, and what to forget when the file changed under it.
#include "engine/io/file.h"
#include "engine/io/guard.h"
#include "engine/table.h"

#include <filesystem>
#include <string>

namespace kalvio::io {

class GuardedTable : public Table {
public:
    uint64_t recordCount() final;
    void readRecord(uint64_t pos, Record& out, bool withBlobs = false) final;
    uint64_t updateRecord(uint64_t pos, const Record& rec) final;
    uint64_t insertRecord(const Record& rec) final;
    void deleteRecord(uint64_t pos) final;

    bool isReadOnly() const final { return readOnly_; }
    std::string readOnlyReason() const final;

    void beginRead(bool thenWrite = false) final;
    void endRead(bool thenWrite = false) final;
    void beginWrites() final;
    bool canRollbackWrites() const final { return true; }
    void rollbackWrites() final;
    void flush() final;
    // Moves with every write of this object and with every change of others once seen.
    uint64_t changeCounter() final;

protected:
    // `fileKind` names the main file in the read-only reason ("Datei", "Textdatei").
    GuardedTable(std::filesystem::path mainFile, bool readOnlyRequested, std::string fileKind = "Datei");

    // ---- the format's hooks; each runs inside a read or write scope ----
    virtual uint64_t countRecords() = 0;
    virtual void readAt(uint64_t pos, Record& out, bool withBlobs) = 0;
    virtual uint64_t updateAt(uint64_t pos, const Record& rec) = 0;
    virtual uint64_t insertOne(const Record& rec) = 0;
    virtual void deleteAt(uint64_t pos) = 0;
    // The files changed under this object (another program wrote, or a write was taken back):
    // drop everything read from them. The main file has been reopened when another file took
    // its name.
    virtual void forgetCaches() = 0;

    const std::filesystem::path& mainFile() const { return path_; }
    File& data() { return data_; }
    TableGuard& guard() { return guard_; }
    // The format adds its own companions (memo, index) to the guard after construction.

private:
    class Reading;
    template <class F>
    void writing(F&& write);
    void takeUpChanges();
    // Takes the exclusive lock and begins a journal transaction, taking up others' changes.
    void startWrite();
    void reopen();

    std::filesystem::path path_;
    TableGuard guard_;
    File data_;
    bool readOnly_ = false;
    std::string reason_;
    bool series_ = false;
    uint64_t changes_ = 0;
};

} // namespace kalvio::io
