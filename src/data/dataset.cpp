#include "data/dataset.h"

#include "data/datasource.h"
#include "data/messages.h"
#include "engine/convert.h"
#include "engine/error.h"

#include <algorithm>
#include <cctype>

namespace kalvio::data {

const char* stateName(DataSetState s)
{
    switch (s) {
    case DataSetState::Inactive: return "Inactive";
    case DataSetState::Browse: return "Browse";
    case DataSetState::Edit: return "Edit";
    case DataSetState::Insert: return "Insert";
    case DataSetState::SetKey: return "SetKey";
    case DataSetState::CalcFields: return "CalcFields";
    case DataSetState::Filter: return "Filter";
    }
    return "?";
}

// ---------------------------------------------------------------------------------- Field

Field::Field(DataSet& owner, size_t index, FieldDef def) : owner_(&owner), index_(index), def_(std::move(def)) {}

bool Field::isBlobLike() const
{
    return !blobTypeName(def_.type).empty();
}

bool Field::canModify() const
{
    return !isBlobLike() && def_.type != FieldType::AutoInc && owner_->canModify();
}

Value Field::value() const
{
    const Record& r = owner_->currentRecord();
    if (index_ >= r.size())
        return Value();
    return r[index_];
}

std::string Field::text() const
{
    return displayTextOf(value());
}

std::string Field::displayTextOf(const Value& v) const
{
    if (isBlobLike()) {
        std::string n = blobTypeName(def_.type);
        bool hasData = false;
        switch (v.kind()) {
        case Value::Kind::Null: hasData = false; break;
        case Value::Kind::BlobStub: hasData = v.asBlobStub().size != 0; break;
        case Value::Kind::Text: hasData = !v.asText().empty(); break;
        case Value::Kind::Bytes: hasData = !v.asBytes().empty(); break;
        default: hasData = true; break;
        }
        if (hasData)
            for (char& c : n)
                c = char(std::toupper(static_cast<unsigned char>(c)));
        return "(" + n + ")";
    }
    if (v.isNull())
        return std::string();
    return displayText(def_, v);
}

void Field::setValue(Value v)
{
    owner_->setFieldValue(index_, std::move(v));
}

void Field::setText(const std::string& text)
{
    owner_->setFieldText(index_, text);
}

Value Field::blobValue() const
{
    Value v = value();
    if (v.kind() != Value::Kind::BlobStub)
        return v;
    DataSet& ds = *owner_;
    if (ds.position() < 0)
        return Value();
    if (ds.state() == DataSetState::Insert)
        return v;
    return ds.cursorReadBlob(uint64_t(ds.position()), index_);
}

// -------------------------------------------------------------------------------- DataSet

DataSet::DataSet() = default;

DataSet::~DataSet()
{
    // Sources bound to a data set that goes away are left without one, silently.
    for (DataSource* s : sources_)
        s->detachFromDataSet();
    sources_.clear();
}

void DataSet::checkActive() const
{
    if (state_ == DataSetState::Inactive)
        throw Error(msg::kClosedDataSet);
}

void DataSet::open()
{
    if (active())
        return;
    std::vector<FieldDef> defs = openCursor();
    fields_.clear();
    for (size_t i = 0; i < defs.size(); ++i)
        fields_.push_back(std::make_unique<Field>(*this, i, std::move(defs[i])));
    invalidateRows();
    modified_ = false;
    buffer_.clear();
    expected_.clear();
    stale_ = false;
    insertPos_ = -1;
    try {
        // A cursor that reads lazily need not count its records for this.
        bool any = cursorHasRecord(0);
        pos_ = any ? 0 : -1;
        bof_ = true;
        eof_ = !any;
    } catch (...) {
        closeCursor();
        fields_.clear();
        throw;
    }
    setState(DataSetState::Browse);
}

void DataSet::close()
{
    if (!active())
        return;
    if (isEditing(state_) && modified_)
        post();
    setState(DataSetState::Inactive);
    closeCursor();
    fields_.clear();
    invalidateRows();
    buffer_.clear();
    expected_.clear();
    modified_ = false;
    insertPos_ = -1;
    pos_ = -1;
    bof_ = eof_ = false;
}

Field* DataSet::findField(const std::string& name) const
{
    auto eq = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (const auto& f : fields_)
        if (eq(f->name(), name))
            return f.get();
    return nullptr;
}

Field& DataSet::fieldByName(const std::string& name) const
{
    Field* f = findField(name);
    if (!f)
        throw Error(format(msg::kFieldNotFound, {name_, name}));
    return *f;
}

std::vector<FieldDef> DataSet::updateFieldDefs()
{
    std::vector<FieldDef> out;
    for (const auto& f : fields_)
        out.push_back(f->def());
    return out;
}

uint64_t DataSet::recordCount()
{
    if (!active())
        return 0;
    if (count_ < 0)
        count_ = int64_t(cursorRecordCount());
    return uint64_t(count_);
}

bool DataSet::isEmpty()
{
    if (!active())
        return true;
    if (state_ == DataSetState::Insert)
        return false;
    if (count_ >= 0)
        return count_ == 0;
    return !cursorHasRecord(0);
}

// ---------------------------------------------------------------------------------- moves

void DataSet::first()
{
    checkActive();
    checkBrowseMode();
    int64_t old = pos_;
    pos_ = isEmpty() ? -1 : 0;
    bof_ = true;
    eof_ = pos_ < 0;
    if (pos_ != old)
        notifyScrolled(pos_ - old);
}

void DataSet::last()
{
    checkActive();
    checkBrowseMode();
    int64_t old = pos_;
    uint64_t n = recordCount();
    pos_ = int64_t(n) - 1;
    eof_ = true;
    bof_ = n == 0;
    if (pos_ != old)
        notifyScrolled(pos_ - old);
}

void DataSet::next()
{
    moveBy(1);
}

void DataSet::prior()
{
    moveBy(-1);
}

int64_t DataSet::moveBy(int64_t distance)
{
    checkActive();
    checkBrowseMode();
    if (pos_ < 0) {
        bof_ = eof_ = true;
        return 0;
    }
    int64_t old = pos_;
    if (distance > 0) {
        int64_t target = pos_ + distance;
        if (count_ >= 0 ? target < count_ : cursorHasRecord(uint64_t(target))) {
            pos_ = target;
            eof_ = false;
        } else {
            pos_ = int64_t(recordCount()) - 1;
            eof_ = true;
        }
        bof_ = false;
    } else if (distance < 0) {
        int64_t target = pos_ + distance;
        if (target >= 0) {
            pos_ = target;
            bof_ = false;
        } else {
            pos_ = 0;
            bof_ = true;
        }
        eof_ = false;
    }
    if (pos_ != old)
        notifyScrolled(pos_ - old);
    return pos_ - old;
}

void DataSet::moveTo(int64_t pos)
{
    checkActive();
    if (pos_ < 0 && !isEditing(state_))
        return;
    int64_t target = std::max<int64_t>(pos, 0);
    if (target == pos_)
        return;
    // The record shown at `target`, counted without a row being inserted.
    if (state_ == DataSetState::Insert && target > insertPos_)
        --target;
    lastPostFrom_ = lastPostTo_ = -1;
    checkBrowseMode();
    // Leaving the row may have put a record elsewhere: follow the record that was shown.
    if (lastPostTo_ >= 0) {
        if (lastPostFrom_ < 0) {
            if (lastPostTo_ <= target)
                ++target;
        } else if (lastPostFrom_ < target && target <= lastPostTo_) {
            --target;
        } else if (lastPostTo_ <= target && target < lastPostFrom_) {
            ++target;
        }
    }
    if (pos_ < 0)
        return;
    int64_t old = pos_;
    if (!(count_ >= 0 ? target < count_ : cursorHasRecord(uint64_t(target))))
        target = int64_t(recordCount()) - 1;
    pos_ = target;
    bof_ = eof_ = false;
    if (pos_ != old)
        notifyScrolled(pos_ - old);
}

// ------------------------------------------------------------------------------- rows

void DataSet::invalidateRows()
{
    for (auto& s : cache_) {
        s.pos = -1;
        s.rec.clear();
    }
    count_ = -1;
}

DataSet::ReadScope::ReadScope(DataSet& ds) noexcept
{
    if (!ds.active())
        return;
    try {
        ds.cursorBeginRead();
        ds_ = &ds;
    } catch (...) {
        // Each read in the scope takes its own look (and reports its own failure).
    }
}

DataSet::ReadScope::~ReadScope()
{
    if (ds_)
        ds_->cursorEndRead();
}

const Record& DataSet::cachedRow(uint64_t pos)
{
    CacheSlot& slot = cache_[pos % kCacheSlots];
    if (slot.pos != int64_t(pos)) {
        slot.pos = -1;
        cursorRead(pos, slot.rec);
        slot.rec.resize(fields_.size());
        slot.pos = int64_t(pos);
    }
    return slot.rec;
}

uint64_t DataSet::rowCount()
{
    return recordCount() + (state_ == DataSetState::Insert ? 1 : 0);
}

const Record& DataSet::row(uint64_t i)
{
    checkActive();
    if (state_ == DataSetState::Insert) {
        uint64_t ip = uint64_t(insertPos_);
        if (i == ip)
            return buffer_;
        return cachedRow(i > ip ? i - 1 : i);
    }
    if (state_ == DataSetState::Edit && int64_t(i) == pos_)
        return buffer_;
    return cachedRow(i);
}

Value DataSet::rowBlob(uint64_t i, size_t field)
{
    checkActive();
    if (state_ == DataSetState::Insert) {
        uint64_t ip = uint64_t(insertPos_);
        if (i == ip)
            return field < buffer_.size() ? buffer_[field] : Value();
        if (i > ip)
            --i;
    } else if (state_ == DataSetState::Edit && int64_t(i) == pos_) {
        const Value& v = buffer_.at(field);
        if (v.kind() != Value::Kind::BlobStub)
            return v;
    }
    return cursorReadBlob(i, field);
}

const Record& DataSet::currentRecord()
{
    if (isEditing(state_))
        return buffer_;
    if (!active() || pos_ < 0)
        return empty_;
    return cachedRow(uint64_t(pos_));
}

// ----------------------------------------------------------------------------- editing

bool DataSet::canModify() const
{
    return active() && cursorCanModify();
}

void DataSet::edit()
{
    checkActive();
    if (isEditing(state_))
        return;
    if (!canModify())
        throw Error(msg::kCannotModify);
    if (isEmpty()) {
        insert();
        return;
    }
    buffer_ = cachedRow(uint64_t(pos_));
    expected_ = buffer_;
    modified_ = false;
    stale_ = false;
    setState(DataSetState::Edit);
}

void DataSet::startInsert(bool appendAtEnd)
{
    checkActive();
    checkBrowseMode();
    if (!canModify())
        throw Error(msg::kCannotModify);
    uint64_t n = recordCount();
    insertPos_ = appendAtEnd || pos_ < 0 ? int64_t(n) : pos_;
    buffer_.assign(fields_.size(), Value());
    expected_.clear();
    modified_ = false;
    stale_ = false;
    pos_ = insertPos_;
    bof_ = false;
    eof_ = appendAtEnd;
    setState(DataSetState::Insert);
    notifyDataChanged(false);
}

void DataSet::insert()
{
    startInsert(false);
}

void DataSet::append()
{
    startInsert(true);
}

void DataSet::setPositionAfterChange(int64_t pos)
{
    int64_t n = int64_t(recordCount());
    if (n == 0) {
        pos_ = -1;
        bof_ = eof_ = true;
        return;
    }
    pos_ = std::clamp<int64_t>(pos, 0, n - 1);
    bof_ = eof_ = false;
}

void DataSet::post()
{
    checkActive();
    if (!isEditing(state_))
        return;
    notifyUpdateData();
    if (state_ == DataSetState::Edit) {
        if (modified_) {
            int64_t from = pos_;
            uint64_t p;
            try {
                p = cursorUpdate(uint64_t(pos_), buffer_);
            } catch (const RecordChangedError&) {
                stale_ = true;
                throw;
            }
            invalidateRows();
            setPositionAfterChange(int64_t(p));
            lastPostFrom_ = from;
            lastPostTo_ = int64_t(p);
        }
    } else {
        uint64_t p = cursorInsert(buffer_);
        invalidateRows();
        setPositionAfterChange(int64_t(p));
        lastPostFrom_ = -1;
        lastPostTo_ = int64_t(p);
    }
    buffer_.clear();
    expected_.clear();
    modified_ = false;
    stale_ = false;
    insertPos_ = -1;
    setState(DataSetState::Browse);
    notifyDataChanged(false);
}

void DataSet::cancel()
{
    checkActive();
    if (!isEditing(state_))
        return;
    bool wasInsert = state_ == DataSetState::Insert;
    buffer_.clear();
    expected_.clear();
    modified_ = false;
    stale_ = false;
    if (wasInsert) {
        int64_t ip = insertPos_;
        insertPos_ = -1;
        setPositionAfterChange(ip);
    }
    setState(DataSetState::Browse);
    notifyDataChanged(false);
}

void DataSet::deleteRecord()
{
    checkActive();
    if (state_ == DataSetState::Insert) {
        cancel();
        return;
    }
    if (!canModify())
        throw Error(msg::kCannotModify);
    if (isEmpty())
        throw Error(msg::kNoCurrentRecord);
    int64_t p = pos_;
    bool wasEditing = state_ == DataSetState::Edit;
    if (!wasEditing)
        expected_ = cachedRow(uint64_t(p));  // what the user sees there
    try {
        cursorDelete(uint64_t(p));
    } catch (...) {
        if (!wasEditing)
            expected_.clear();
        throw;
    }
    invalidateRows();
    buffer_.clear();
    expected_.clear();
    modified_ = false;
    stale_ = false;
    setPositionAfterChange(p);
    if (wasEditing)
        setState(DataSetState::Browse);
    notifyDataChanged(false);
}

void DataSet::refresh()
{
    checkActive();
    if (state_ == DataSetState::Edit && stale_)
        cancel();  // it cannot be written as it stands; the fresh record takes its place
    checkBrowseMode();
    cursorRefresh();
    invalidateRows();
    setPositionAfterChange(pos_);
    notifyDataChanged(false);
}

void DataSet::checkBrowseMode()
{
    checkActive();
    if (!isEditing(state_))
        return;
    notifyUpdateData();
    if (modified_)
        post();
    else
        cancel();
}

void DataSet::requireEditing() const
{
    checkActive();
    if (!isEditing(state_))
        throw Error(msg::kNotEditing);
}

void DataSet::setFieldValue(size_t field, Value v)
{
    requireEditing();
    Field& f = *fields_.at(field);
    buffer_.at(field) = std::move(v);
    modified_ = true;
    notifyFieldChanged(&f);
}

void DataSet::setFieldText(size_t field, const std::string& text)
{
    requireEditing();
    Field& f = *fields_.at(field);
    if (f.isBlobLike() || f.type() == FieldType::AutoInc)
        throw Error(format(msg::kFieldNotEditable, {f.name()}));
    setFieldValue(field, valueFromText(f.def(), text));
}

void DataSet::gotoFound(uint64_t pos)
{
    int64_t old = pos_;
    pos_ = int64_t(pos);
    bof_ = eof_ = false;
    (void)old;
    notifyDataChanged(true);
}

// ------------------------------------------------------------------------------ cursor

Value DataSet::cursorReadBlob(uint64_t pos, size_t field)
{
    Record r;
    cursorRead(pos, r);
    return field < r.size() ? r[field] : Value();
}

uint64_t DataSet::cursorUpdate(uint64_t, const Record&)
{
    throw Error(msg::kCannotModify);
}

uint64_t DataSet::cursorInsert(const Record&)
{
    throw Error(msg::kCannotModify);
}

void DataSet::cursorDelete(uint64_t)
{
    throw Error(msg::kCannotModify);
}

// ----------------------------------------------------------------------------- events

void DataSet::setState(DataSetState s)
{
    if (state_ == s)
        return;
    state_ = s;
    // A copy: a handler may re-bind a source.
    std::vector<DataSource*> sources = sources_;
    for (DataSource* src : sources)
        src->dataSetStateChanged();
}

void DataSet::notifyScrolled(int64_t distance)
{
    for (DataSource* src : sources_)
        if (src->state() != DataSetState::Inactive)
            for (DataLink* l : src->links())
                l->dataSetScrolled(distance);
}

void DataSet::notifyDataChanged(bool centerCurrent)
{
    std::vector<DataSource*> sources = sources_;
    for (DataSource* src : sources)
        if (src->state() != DataSetState::Inactive) {
            std::vector<DataLink*> links = src->links();
            for (DataLink* l : links)
                l->dataSetChanged(centerCurrent);
        }
}

void DataSet::notifyFieldChanged(const Field* f)
{
    for (DataSource* src : sources_)
        if (src->state() != DataSetState::Inactive)
            for (DataLink* l : src->links())
                l->recordChanged(f);
}

void DataSet::notifyLayoutChanged()
{
    for (DataSource* src : sources_)
        if (src->state() != DataSetState::Inactive)
            for (DataLink* l : src->links())
                l->layoutChanged();
}

void DataSet::notifyUpdateData()
{
    for (DataSource* src : sources_)
        if (src->state() != DataSetState::Inactive)
            for (DataLink* l : src->links())
                l->updateData();
}

} // namespace kalvio::data
