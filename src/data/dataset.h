#pragma once
// Data sets: a cursor over rows with a state, a current record, an edit buffer and moves.
// DataSet is the common part; TableDataSet (tabledataset.h) reads a table file through the
// engine, a query data set reads the rows of an SQL statement. Views never talk to a data set
// directly for events: they are DataLinks of a DataSource (datasource.h) bound to it.
//
// Rows are read on demand from the concrete data set's cursor; only a small cache of recently
// read rows is kept, so a data set over a table of a million records holds a few dozen of them.
//
// Positions are 0-based over the cursor's records. Every failure is a kalvio::Error carrying
// the German message for the user; nothing here shows anything.
#include "engine/error.h"
#include "engine/field.h"
#include "engine/value.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalvio::data {

// The states of a data set, in this order. SetKey is the state a key search passes through;
// CalcFields and Filter are internal states a data set enters while it computes calculated
// fields or tests a record against a filter. None of the internal states is ever reported to
// a data source: sources only see Inactive, Browse, Edit and Insert.
enum class DataSetState { Inactive, Browse, Edit, Insert, SetKey, CalcFields, Filter };

// "Inactive", "Browse", ... (for tests and logs).
const char* stateName(DataSetState s);
// Edit or Insert.
inline bool isEditing(DataSetState s) { return s == DataSetState::Edit || s == DataSetState::Insert; }

class DataSet;
class DataSource;

// A write refused because the record on disk is no longer the one the data set read: another
// program (or another data set on the same file) changed, moved or deleted it meanwhile.
class RecordChangedError : public Error {
public:
    using Error::Error;
};

// One field of an open data set. Field objects are made when the data set opens and live until
// it closes; a view keeps pointers to them only while the data set is active.
class Field {
public:
    Field(DataSet& owner, size_t index, FieldDef def);

    DataSet& dataSet() const { return *owner_; }
    size_t index() const { return index_; }
    const FieldDef& def() const { return def_; }
    const std::string& name() const { return def_.name; }
    FieldType type() const { return def_.type; }
    // Memo, blob, graphic and byte fields: shown as their type's name, not editable in a view.
    bool isBlobLike() const;
    // Whether the field can take a value from a view: not for blob-like or auto-increment fields.
    bool canModify() const;

    // The value in the current record: the edit buffer while editing or inserting. Null when
    // the data set is closed or empty.
    Value value() const;
    bool isNull() const { return value().isNull(); }
    // The text a view shows for the current value (see displayTextOf).
    std::string text() const;
    // The text a view shows for a value of this field: empty for Null; for blob-like fields the
    // type's name in parentheses, in capitals when the field holds data ("(MEMO)", "(Memo)");
    // otherwise the German display text ("12,5", "31.03.2024").
    std::string displayTextOf(const Value& v) const;

    // Writes into the edit buffer (the data set must be editing or inserting). setText converts
    // first: "'%s' ist kein gültiger Integerwert für Feld '%s'" and the like when it cannot.
    void setValue(Value v);
    void setText(const std::string& text);
    // The full value of a memo or blob of the current record (loaded on demand).
    Value blobValue() const;

private:
    DataSet* owner_;
    size_t index_;
    FieldDef def_;
};

class DataSet {
public:
    DataSet();
    virtual ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    // The component's name ("Table1"), used in messages that name the data set.
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

    DataSetState state() const { return state_; }
    bool active() const { return state_ != DataSetState::Inactive; }

    // Opening an open data set and closing a closed one do nothing. Closing while a record is
    // being edited or inserted posts it first when it was modified (so nothing typed is lost);
    // when that post fails the data set stays open and editing. Failures of open leave it closed.
    void open();
    void close();
    void setActive(bool on) { on ? open() : close(); }

    // Fields of the open data set (empty while closed).
    size_t fieldCount() const { return fields_.size(); }
    Field& field(size_t i) const { return *fields_.at(i); }
    Field* findField(const std::string& name) const;   // without regard to case; nullptr if none
    Field& fieldByName(const std::string& name) const;  // throws "<name>: Feld '<f>' nicht gefunden"
    // The field definitions, brought up to date: while open the current fields, while closed the
    // fields the data set would have when opened (a table reads its header, a query runs its
    // statement once). Used by the master/detail link before the master was ever opened.
    virtual std::vector<FieldDef> updateFieldDefs();

    // Records of the cursor (not counting a record being inserted). 0 while closed.
    uint64_t recordCount();
    bool isEmpty();
    // Beginning: true after open, after first(), and after a move before the first record.
    // End: true for an empty data set, after last(), and after a move past the last record;
    // reaching the last record with next() does not set it.
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }

    // The current record's position, 0-based (while inserting: the place of the new row);
    // -1 when closed or empty. recNo() is the same counted from 1 (0 for none).
    int64_t position() const { return pos_; }
    int64_t recNo() const { return pos_ + 1; }

    // Moves. A record being edited or inserted is posted first if it was modified and cancelled
    // if not (leaving a row posts it). Each throws kClosedDataSet while closed.
    void first();
    void last();
    void next();
    void prior();
    // Moves by `distance` records (negative: backwards); returns the distance actually moved.
    int64_t moveBy(int64_t distance);
    // Makes the row at `pos` current (clamped to the rows there are); for a grid that jumps. `pos`
    // counts rows as row() does: while inserting, the new row is one of them. When leaving the
    // row posts it and the table puts it elsewhere (key order), the jump still lands on the
    // record that was shown at `pos`. Jumping to the current row does nothing.
    void moveTo(int64_t pos);

    // Rows as a view paints them, without moving the current record: the cursor's records,
    // with the row being inserted in its place while inserting, and the edit buffer in place of
    // the current record while editing. rowCount() == recordCount() + (inserting ? 1 : 0).
    // The reference row() returns stays valid until the next call that reads rows or changes
    // data; copy it to keep it.
    uint64_t rowCount();
    const Record& row(uint64_t i);
    // The full value of a memo or blob of any row.
    Value rowBlob(uint64_t i, size_t field);

    // Editing.
    // Whether the data set can be changed at all (false for a read-only table or a query).
    bool canModify() const;
    // Edit: starts editing the current record (inserts when the data set is empty).
    void edit();
    // Insert: a new empty record before the current one; append: after the last one.
    void insert();
    void append();
    // Writes the edit buffer: an edited record is replaced, an inserted one is added (a keyed
    // table puts it at its key's place, and the current record follows it). A failure leaves the
    // data set editing with the buffer as it was. Does nothing while browsing. An edited record
    // that someone else changed or deleted since it was read is not written: RecordChangedError
    // (kRecordChanged); the user then cancels or refreshes.
    void post();
    // Drops the edit buffer and returns to browsing. Does nothing while browsing.
    void cancel();
    // Deletes the current record (cancels an insert). The following record becomes current, or
    // the new last one. Like post, refused with RecordChangedError when the record on disk is no
    // longer the one shown.
    void deleteRecord();
    // Posts a modified record (cancels an unmodified one) and reads the data afresh. An edit
    // whose post was refused with RecordChangedError is dropped instead: the user was told that
    // it cannot be written as it stands.
    void refresh();
    // Posts a modified record, cancels an unmodified one; nothing while browsing.
    void checkBrowseMode();
    // Whether the edit buffer holds a change since editing or inserting began.
    bool modified() const { return modified_; }

    // The current record: the edit buffer while editing or inserting. Empty while closed or
    // when there is no current record.
    const Record& currentRecord();
    // Writes one field of the edit buffer (the data set must be editing or inserting).
    void setFieldValue(size_t field, Value v);
    // Converts `text` to the field's type first (see Field::setText).
    void setFieldText(size_t field, const std::string& text);

    // Data sources bound to this data set (maintained by DataSource::setDataSet).
    const std::vector<DataSource*>& dataSources() const { return sources_; }

    // Holds one look at the records for a scope, so that the rows of a page are read from one
    // state of the table (a table on disk: its shared lock). When that cannot be had (another
    // program writes for long), the reads in the scope look each for itself, as without one.
    class ReadScope {
    public:
        explicit ReadScope(DataSet& ds) noexcept;
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        DataSet* ds_ = nullptr;   // null: no scope held
    };

protected:
    // The cursor of a concrete data set.
    // Opens it and returns its fields; throws on failure (the data set stays closed).
    virtual std::vector<FieldDef> openCursor() = 0;
    virtual void closeCursor() = 0;
    // Number of records. A cursor that reads lazily may have to read them all for this.
    virtual uint64_t cursorRecordCount() = 0;
    // Whether a record exists at `pos`; lets a lazily reading cursor read only up to there.
    virtual bool cursorHasRecord(uint64_t pos) { return pos < cursorRecordCount(); }
    virtual void cursorRead(uint64_t pos, Record& out) = 0;
    virtual Value cursorReadBlob(uint64_t pos, size_t field);
    virtual bool cursorCanModify() const { return false; }
    // Writes; each returns the record's position afterwards. The defaults refuse.
    virtual uint64_t cursorUpdate(uint64_t pos, const Record& rec);
    virtual uint64_t cursorInsert(const Record& rec);
    virtual void cursorDelete(uint64_t pos);
    // Lets the cursor drop what it has cached before the data set reads afresh.
    virtual void cursorRefresh() {}
    // A scope of reads (ReadScope); begin may throw, end does not.
    virtual void cursorBeginRead() {}
    virtual void cursorEndRead() noexcept {}
    // The record as the data set read it before the edit or delete now being written (what the
    // user saw): a cursor that other programs may write compares it with what is on disk.
    // Empty when not known.
    const Record& expectedRecord() const { return expected_; }

    // Throws kClosedDataSet while closed.
    void checkActive() const;
    // Changes the state without telling any data source (for SetKey, CalcFields, Filter).
    void setTempState(DataSetState s) { state_ = s; }
    // Makes `pos` current after a search, posting nothing; tells the links (centered).
    void gotoFound(uint64_t pos);
    // Drops the row cache and the cached record count.
    void invalidateRows();

private:
    friend class DataSource;
    friend class Field;

    void setState(DataSetState s);
    void notifyScrolled(int64_t distance);
    void notifyDataChanged(bool centerCurrent);
    void notifyFieldChanged(const Field* f);
    void notifyLayoutChanged();
    void notifyUpdateData();
    void requireEditing() const;
    const Record& cachedRow(uint64_t pos);
    void startInsert(bool appendAtEnd);
    void setPositionAfterChange(int64_t pos);

    std::string name_;
    DataSetState state_ = DataSetState::Inactive;
    std::vector<std::unique_ptr<Field>> fields_;
    std::vector<DataSource*> sources_;

    int64_t pos_ = -1;
    bool bof_ = false;
    bool eof_ = false;
    int64_t count_ = -1;  // cached record count, -1 unknown

    Record buffer_;       // edit buffer
    Record expected_;     // the record as read when the edit began (see expectedRecord)
    bool modified_ = false;
    bool stale_ = false;  // the edit's post was refused: the record changed on disk
    int64_t insertPos_ = -1;
    // What the last post did to positions: a record put at lastPostTo_, coming from
    // lastPostFrom_ (-1: inserted). Both -1 when it wrote nothing.
    int64_t lastPostFrom_ = -1, lastPostTo_ = -1;

    struct CacheSlot {
        int64_t pos = -1;
        Record rec;
    };
    static constexpr size_t kCacheSlots = 64;
    std::array<CacheSlot, kCacheSlots> cache_;
    Record empty_;
};

} // namespace kalvio::data
