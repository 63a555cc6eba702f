#include "data/tabledataset.h"

#include "data/messages.h"
#include "data/passwords.h"
#include "engine/convert.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <filesystem>

namespace kalvio::data {

TableDataSet::TableDataSet() = default;

TableDataSet::~TableDataSet()
{
    table_.reset();
}

void TableDataSet::checkInactive() const
{
    if (active())
        throw Error(msg::kOpenDataSet);
}

void TableDataSet::setDatabaseName(const std::string& folder)
{
    checkInactive();
    databaseName_ = folder;
}

void TableDataSet::setTableName(const std::string& name)
{
    checkInactive();
    tableName_ = name;
}

void TableDataSet::setReadOnly(bool on)
{
    checkInactive();
    readOnly_ = on;
}

std::unique_ptr<Table> TableDataSet::openIt(const OpenOptions& opts) const
{
    if (opener_) {
        std::unique_ptr<Table> t = opener_(databaseName_, tableName_, opts);
        if (!t)
            throw Error(format(msg::kTableNotFound, {tableName_}));
        return t;
    }
    return openTable(databaseName_, tableName_, opts);
}

OpenOptions TableDataSet::openOptions(bool readOnly) const
{
    // The table's folder: a table name may reach into a subfolder.
    const std::string folder = (std::filesystem::path(databaseName_) / tableName_).parent_path().string();
    OpenOptions opts;
    opts.password = rememberingPasswords(folder, password_);
    opts.readOnly = readOnly;
    return opts;
}

std::vector<FieldDef> TableDataSet::openCursor()
{
    table_ = openIt(openOptions(readOnly_));
    return table_->fields();
}

void TableDataSet::closeCursor()
{
    if (table_) {
        // Whatever the table still buffers goes to disk; a table that is closing cannot report.
        try {
            table_->flush();
        } catch (...) {
        }
    }
    table_.reset();
}

std::vector<FieldDef> TableDataSet::updateFieldDefs()
{
    if (active())
        return DataSet::updateFieldDefs();
    return openIt(openOptions(true))->fields();
}

uint64_t TableDataSet::cursorRecordCount()
{
    return table_->recordCount();
}

void TableDataSet::cursorBeginRead() { table_->beginRead(); }

void TableDataSet::cursorEndRead() noexcept { table_->endRead(); }

void TableDataSet::cursorRead(uint64_t pos, Record& out)
{
    table_->readRecord(pos, out);
}

Value TableDataSet::cursorReadBlob(uint64_t pos, size_t field)
{
    return table_->readBlob(pos, field);
}

bool TableDataSet::cursorCanModify() const
{
    return table_ && !table_->isReadOnly();
}

void TableDataSet::checkWritable() const
{
    if (table_->isReadOnly())
        throw Error(table_->readOnlyReason());
}

bool TableDataSet::holdsAt(uint64_t pos, const Record& expected, bool* sameFirstKey)
{
    if (sameFirstKey)
        *sameFirstKey = false;
    if (table_->recordsKnown(pos) <= pos)
        return false;
    Record now;
    table_->readRecord(pos, now);
    now.resize(expected.size());
    if (sameFirstKey)
        *sameFirstKey = !now.empty() && compareValues(now[0], expected[0]) == 0;
    return now == expected;
}

uint64_t TableDataSet::locateExpected(uint64_t pos)
{
    const Record& expected = expectedRecord();
    if (expected.empty() || holdsAt(pos, expected))
        return pos;
    // Others' inserts and deletes move a record of a keyed table; its key finds it again.
    if (table_->keyFieldCount() > 0) {
        bool sameKey = true;
        for (uint64_t p = table_->lowerBound(expected[0]); sameKey; ++p)
            if (holdsAt(p, expected, &sameKey))
                return p;
    }
    throw RecordChangedError(msg::kRecordChanged);
}

// An update or a delete holds the table's exclusive lock from the look at the record to the end
// of the write, so that nobody changes the record in between. An insert is a transaction of the
// table's own and appends after whatever others appended.

uint64_t TableDataSet::cursorUpdate(uint64_t pos, const Record& rec)
{
    checkWritable();
    ReadLock held(*table_, true);
    uint64_t p = table_->updateRecord(locateExpected(pos), rec);
    table_->flush();
    return p;
}

uint64_t TableDataSet::cursorInsert(const Record& rec)
{
    checkWritable();
    uint64_t p = table_->insertRecord(rec);
    table_->flush();
    return p;
}

void TableDataSet::cursorDelete(uint64_t pos)
{
    checkWritable();
    ReadLock held(*table_, true);
    table_->deleteRecord(locateExpected(pos));
    table_->flush();
}

void TableDataSet::cursorRefresh()
{
    // The table is opened afresh, so that changes made to the file by others (an SQL statement,
    // another program) are seen; the password that opened it is remembered and given again.
    // A table whose structure has changed meanwhile is not taken: the views hold its fields.
    table_->flush();
    std::unique_ptr<Table> fresh = openIt(openOptions(readOnly_));
    const auto& a = fresh->fields();
    const auto& b = table_->fields();
    bool same = a.size() == b.size();
    for (size_t i = 0; same && i < a.size(); ++i)
        same = a[i].name == b[i].name && a[i].type == b[i].type && a[i].size == b[i].size;
    if (same)
        table_ = std::move(fresh);
}

bool TableDataSet::findKey(const std::vector<std::string>& keyValues)
{
    checkActive();
    checkBrowseMode();
    if (table_->keyFieldCount() == 0)
        throw Error(msg::kNoActiveIndex);
    // The key values are entered in the SetKey state; data sources do not see it.
    DataSetState before = state();
    setTempState(DataSetState::SetKey);
    std::optional<uint64_t> found;
    try {
        Value key = valueFromText(table_->fields().at(0), keyValues.empty() ? std::string() : keyValues[0]);
        found = table_->findKey(key);
    } catch (...) {
        setTempState(before);
        throw;
    }
    setTempState(before);
    if (!found)
        return false;
    gotoFound(*found);
    return true;
}

} // namespace kalvio::data
