#pragma once
// A data set over one table file, opened through the engine by folder and name.
#include "data/dataset.h"
#include "engine/table.h"

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace kalvio::data {

// How a table data set gets its table: the engine's openTable by default; tests put tables held
// in memory in its place.
using TableOpener = std::function<std::unique_ptr<Table>(const std::string& folder, const std::string& name,
                                                         const OpenOptions& options)>;

class TableDataSet : public DataSet {
public:
    TableDataSet();
    ~TableDataSet() override;

    // The folder of the table; set only while closed (otherwise Error "Operation bei geöffneter
    // Datenmenge nicht ausführbar").
    const std::string& databaseName() const { return databaseName_; }
    void setDatabaseName(const std::string& folder);
    // The table's file name within the folder, with its extension; set only while closed.
    const std::string& tableName() const { return tableName_; }
    void setTableName(const std::string& name);

    // Asked for a password when a protected table is opened (the window's dialog), unless the
    // process remembers one that opened it before (data/passwords.h). Without one a protected
    // table cannot be opened.
    void setPasswordCallback(PasswordCallback cb) { password_ = std::move(cb); }
    // Opens the table without write access even where the file allows it.
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool on);

    // Replaces the engine's openTable (nullptr: back to it).
    void setTableOpener(TableOpener opener) { opener_ = std::move(opener); }

    // Key search on the table's current index: `keyValues` holds text values, of which only the
    // first is used and compared with the index's first field, converted to that field's type.
    // A record being edited or inserted is posted first if modified, cancelled if not. A match
    // becomes the current record (views are asked to center it); no match leaves the current
    // record. Returns whether a record was found. Throws kClosedDataSet on a closed table,
    // kNoActiveIndex without a current index, the field's conversion message for text the key
    // field cannot take. The SetKey state it passes through is not reported to data sources.
    bool findKey(const std::vector<std::string>& keyValues);

    // The engine's table while open, nullptr while closed.
    Table* table() const { return table_.get(); }

    std::vector<FieldDef> updateFieldDefs() override;

protected:
    std::vector<FieldDef> openCursor() override;
    void closeCursor() override;
    uint64_t cursorRecordCount() override;
    void cursorRead(uint64_t pos, Record& out) override;
    Value cursorReadBlob(uint64_t pos, size_t field) override;
    bool cursorCanModify() const override;
    uint64_t cursorUpdate(uint64_t pos, const Record& rec) override;
    uint64_t cursorInsert(const Record& rec) override;
    void cursorDelete(uint64_t pos) override;
    void cursorRefresh() override;
    void cursorBeginRead() override;
    void cursorEndRead() noexcept override;

private:
    void checkInactive() const;
    void checkWritable() const;
    // Where the record the data set expects at `pos` (expectedRecord()) is now, under the
    // table's exclusive lock: at `pos` when it is unchanged there; in a keyed table also where
    // its key has put it since. Throws RecordChangedError when it is changed or gone.
    uint64_t locateExpected(uint64_t pos);
    bool holdsAt(uint64_t pos, const Record& expected, bool* sameFirstKey = nullptr);

    std::string databaseName_;
    std::string tableName_;
    PasswordCallback password_;
    bool readOnly_ = false;
    std::unique_ptr<Table> table_;
    TableOpener opener_;
    std::unique_ptr<Table> openIt(const OpenOptions& opts) const;
    // The options an open is made with; passwords go through the process's memory of them.
    OpenOptions openOptions(bool readOnly) const;
};

} // namespace kalvio::data
