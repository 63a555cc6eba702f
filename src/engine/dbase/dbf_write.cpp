// Writing a dBASE table: a record updated, inserted or deleted, encoded with its autoincrement
// values and memos, and written with the header's count, date and descriptors.
#include "engine/dbase/dbf_table.h"

#include "engine/dbase/dbf_bytes.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace kalvio::dbase {

using endian::le32;
using endian::putLe32;

// Encodes rec over the stored bytes of the record at pos, changing only the fields named in
// fieldMask, and writes it back in place. The result is the record's position among undeleted
// records.
uint64_t DbfTable::update(uint64_t pos, const Record& rec, uint64_t fieldMask)
{
    checkWritable();
    // The record the caller means, as it saw the table; records never move in the file.
    uint64_t phys = physicalFor(pos);
    syncWithDisk();
    // Scratch buffers of the object: an update makes no allocation of its own.
    std::vector<uint8_t>& old = oldScratch_;
    std::vector<uint8_t>& buf = newScratch_;
    // buf starts as the stored record, so fields outside fieldMask keep their bytes unchanged; old
    // stays untouched for the memo pointers and autoincrement checks.
    storedRecordInto(phys, old);
    buf = old;
    memoScratch_.clear();
    // Only an autoincrement field changes the header while a record is encoded.
    const bool keepHeader = hasAutoInc_ || !batching_;
    if (keepHeader)
        headerScratch_ = headerBytes_;
    try {
        encodeRecord(rec, buf, &old, memoScratch_, fieldMask);
        applyMemos(memoScratch_, buf);
    } catch (...) {
        if (keepHeader)
            headerBytes_ = headerScratch_;
        throw;
    }
    writeRecord(phys, buf.data(), false);
    // touchHeader gets the header as it was before this update, so it writes only bytes that
    // differ from it.
    touchHeader(keepHeader ? headerScratch_ : headerBytes_);
    noteOwnWrite();
    ensureMap();
    // deleted_ is sorted, so lower_bound counts the deleted records below phys: phys 10 with
    // deleted_ {2, 5, 12} gives index 2 and returns 8.
    return phys - uint64_t(std::lower_bound(deleted_.begin(), deleted_.end(), uint32_t(phys)) - deleted_.begin());
}

uint64_t DbfTable::insert(const Record& rec)
{
    checkWritable();
    syncWithDisk();
    ensureMap();
    // Appending at present_ while the header names more records would leave the header count and
    // the file disagreeing, so the insert is refused.
    if (truncated())
        throw Error(format(msg::kDamaged, {name_, "der Kopf nennt " + std::to_string(headerCount_) +
                                                      " Datensätze, die Datei enthält nur " +
                                                      std::to_string(present_)}));
    std::vector<uint8_t> buf(h_.recordLength, ' ');
    blankRecord(buf);
    std::vector<MemoOp> memos;
    // Always copied, because encodeAutoInc writes the next-value counters straight into
    // headerBytes_.
    auto headerBefore = headerBytes_;
    try {
        encodeRecord(rec, buf, nullptr, memos);
        applyMemos(memos, buf);
    } catch (...) {
        headerBytes_ = headerBefore;
        throw;
    }
    // The header stores the count as 32 bits (see touchHeader), so no record can be appended
    // beyond that.
    if (present_ >= 0xFFFFFFFFull)
        throw Error(format(msg::kDiskFull, {name_}));
    writeRecord(present_, buf.data(), true);
    ++present_;
    ++headerCount_;
    touchHeader(headerBefore);
    noteOwnWrite();
    // A new record is always the last of the counted records.
    return countRecords() - 1;
}

void DbfTable::remove(uint64_t pos)
{
    checkWritable();
    uint64_t phys = physicalFor(pos);
    syncWithDisk();
    ensureMap();
    std::vector<uint8_t> stored = storedRecord(phys, true);
    if (stored[0] == '*')
        return;  // another program deleted it already
    uint8_t flag = '*';
    // In a batch the whole record is held with its flag set. Otherwise only the one deletion-flag
    // byte is written.
    if (batching_) {
        stored[0] = flag;
        holdRecord(phys, stored.data());
    } else {
        file_.writeAt(h_.headerLength + phys * h_.recordLength, &flag, 1);
    }
    // Keeps the read cache in step with the file, or later reads from it would still see the
    // record as live.
    if (phys >= cacheFirst_ && phys < cacheFirst_ + cacheCount_)
        cache_[size_t((phys - cacheFirst_) * h_.recordLength)] = flag;
    // deleted_ stays sorted and free of duplicates, which update's position arithmetic relies on.
    auto at = std::lower_bound(deleted_.begin(), deleted_.end(), uint32_t(phys));
    if (at == deleted_.end() || *at != uint32_t(phys))
        deleted_.insert(at, uint32_t(phys));
    // The count does not change on delete; touchHeader may still write a new date.
    touchHeader(headerBytes_);
    noteOwnWrite();
}

void DbfTable::checkWritable()
{
    if (isReadOnly())
        throw Error(readOnlyReason());
}

void DbfTable::blankRecord(std::vector<uint8_t>& buf)
{
    std::fill(buf.begin(), buf.end(), uint8_t(' '));
    for (const auto& f : h_.fields)
        blankField(f, buf.data());
}

// rec is indexed by visible field and mapped through h_.visible. With old null (insert) every
// field is encoded and fieldMask is ignored. Memo contents are only collected into memos, for
// applyMemos to write afterwards.
void DbfTable::encodeRecord(const Record& rec, std::vector<uint8_t>& buf, const std::vector<uint8_t>* old,
                            std::vector<MemoOp>& memos, uint64_t fieldMask)
{
    if (rec.size() != h_.visible.size())
        throw Error(format(msg::kDamaged, {name_, "falsche Anzahl Felder im Datensatz"}));
    // A blank first byte marks the record as not deleted.
    buf[0] = ' ';
    // The NULL bits are set inside the same record buffer, in the bytes of the _NullFlags field.
    uint8_t* nf = h_.nullFlags >= 0 ? buf.data() + h_.fields[size_t(h_.nullFlags)].offset : nullptr;
    EncodeContext c{&codec_, nf, exact_};
    for (size_t i = 0; i < rec.size(); ++i) {
        if (old && !maskHas(fieldMask, i))
            continue;
        size_t fi = h_.visible[i];
        const DbfField& f = h_.fields[fi];
        const Value& v = rec[i];
        if (f.autoIncrement) {
            encodeAutoInc(c, f, v, buf, old);
            continue;
        }
        if (f.kind == Kind::Memo) {
            // The old block goes to the memo writer with the new data. An unreadable pointer
            // (UINT64_MAX) is treated as none.
            uint64_t oldBlock = old ? memoPointer(f, old->data() + f.offset) : 0;
            if (oldBlock == UINT64_MAX)
                oldBlock = 0;
            if (v.kind() == Value::Kind::BlobStub) {
                // On insert a stub has no memo to keep, so the field is stored as NULL.
                if (!old)
                    encodeValue(c, f, Value(), buf.data());
                continue;  // keeps the stored memo (and its NULL bit)
            }
            encodeValue(c, f, v, buf.data());  // NULL bit
            // The type passed to the memo file is 1 for text memos, 2 for 'G' fields and 0
            // otherwise; byte values reset it to 2 or 0.
            MemoOp op{fi, {}, f.textMemo ? 1u : (f.letter == 'G' ? 2u : 0u), oldBlock, false};
            if (v.isNull()) {
                op.clear = true;
            } else if (v.kind() == Value::Kind::Text) {
                if (!codec_.encode(v.asText(), op.data))
                    throw Error(format(msg::kNotRepresentableInField,
                                       {cutForMessage(v.asText()), codec_.name(), f.def.name}));
            } else if (v.kind() == Value::Kind::Bytes) {
                op.data.assign(v.asBytes().begin(), v.asBytes().end());
                op.fptType = f.letter == 'G' ? 2u : 0u;
            } else {
                throw Error(format(msg::kFieldNotEditable, {f.def.name}));
            }
            // Empty data clears the pointer instead of writing an empty block.
            if (op.data.empty())
                op.clear = true;
            if (!op.clear && !memo_)
                throw Error(memoProblem_);
            // For Dbt3-style memo files, data containing the byte 0x1A is refused.
            if (!op.clear && memo_->style() == MemoStyle::Dbt3 && op.data.find('\x1A') != std::string::npos)
                throw Error(format(msg::kOutOfRange, {"0x1A", f.def.name}));
            memos.push_back(std::move(op));
            continue;
        }
        encodeValue(c, f, v, buf.data());
    }
}

// The next-value counter lives in the field's descriptor in headerBytes_: at offset 42 for dBASE
// 7, otherwise at 19, with a step from byte 23 (0 counts as 1). dBASE 7 always steps by 1.
void DbfTable::encodeAutoInc(const EncodeContext& c, const DbfField& f, const Value& v,
                             std::vector<uint8_t>& buf, const std::vector<uint8_t>* old)
{
    uint8_t* desc = headerBytes_.data() + f.descriptorPos;
    const bool d7 = h_.family == Family::DBase7;
    uint8_t* nextPtr = desc + (d7 ? 42 : 19);
    int64_t step = d7 ? 1 : (desc[23] ? desc[23] : 1);
    if (old) {
        // The stored number stays; another one is refused.
        Value stored;
        DecodeContext dc{&codec_, nullFlagsOf(old->data()), name_, 0};
        decodeValue(dc, f, old->data(), stored);
        // An update may pass NULL or the stored number itself, also as an Int equal to a stored
        // Int. Any other value is refused.
        if (!v.isNull() && !(v == stored) && !(v.kind() == Value::Kind::Int && stored.kind() == Value::Kind::Int &&
                                               v.asInt() == stored.asInt()))
            throw Error(format(msg::kFieldNotEditable, {f.def.name}));
        std::memcpy(buf.data() + f.offset, old->data() + f.offset, f.length);
        return;
    }
    // The counter is read as signed 32 bits.
    int64_t next = int32_t(le32(nextPtr));
    Value use = v;
    if (v.isNull()) {
        if (next <= 0 && !d7)
            next = 1;
        use = Value(next);
    }
    encodeValue(c, f, use, buf.data());
    int64_t given = use.kind() == Value::Kind::Int ? use.asInt() : next;
    // The counter only moves forward and never past INT32_MAX. With next 5 and step 1, an explicit
    // 10 sets it to 11, while an explicit 3 gives 4 and leaves it at 5.
    if (given + step > next && given + step <= INT32_MAX)
        putLe32(nextPtr, uint32_t(int32_t(given + step)));
}

void DbfTable::applyMemos(std::vector<MemoOp>& memos, std::vector<uint8_t>& buf)
{
    for (auto& op : memos) {
        const DbfField& f = h_.fields[op.field];
        uint8_t* p = buf.data() + f.offset;
        if (op.clear) {
            // A cleared memo gets the field's blank pointer: zeros when binary, spaces otherwise.
            std::memset(p, f.binaryPointer ? 0 : ' ', f.length);
            continue;
        }
        uint64_t block = memo_->write(op.data, op.fptType, op.oldBlock, name_);
        if (f.binaryPointer) {
            putLe32(p, uint32_t(block));
        } else {
            // A text pointer is right-aligned with leading spaces: block 1234 in a 10-byte field
            // becomes six spaces and "1234". A number longer than the field is reported as a full
            // memo file.
            std::string s = std::to_string(block);
            if (s.size() > f.length)
                throw Error(format(msg::kDiskFull, {memo_->name()}));
            std::memset(p, ' ', f.length);
            std::memcpy(p + (f.length - s.size()), s.data(), s.size());
        }
    }
}

void DbfTable::writeRecord(uint64_t phys, const uint8_t* data, bool append)
{
    const uint64_t off = h_.headerLength + phys * h_.recordLength;
    if (batching_) {
        holdRecord(phys, data);
    } else if (append) {
        // The byte at the old end (the end-of-file mark) is overwritten last: a disk that
        // is full leaves the file as it was.
        std::vector<uint8_t> tmp(data, data + h_.recordLength);
        tmp.push_back(0x1A);
        const uint64_t sizeBefore = file_.size();
        try {
            // Writes the record from its second byte together with the new end mark. If this
            // fails, the file is cut back to its old size; a failing truncate is ignored so the
            // original error propagates.
            file_.writeAt(off + 1, tmp.data() + 1, tmp.size() - 1);
        } catch (...) {
            try {
                file_.truncate(sizeBefore);
            } catch (...) {
            }
            throw;
        }
        // The first byte lands on the old end mark only after everything else was written.
        file_.writeAt(off, tmp.data(), 1);
    } else {
        file_.writeAt(off, data, h_.recordLength);
    }
    if (phys >= cacheFirst_ && phys < cacheFirst_ + cacheCount_)
        std::memcpy(cache_.data() + (phys - cacheFirst_) * h_.recordLength, data, h_.recordLength);
}

void DbfTable::touchHeader(const std::vector<uint8_t>& before)
{
    std::array<uint8_t, 8> diskHead{};
    std::copy(before.begin(), before.begin() + 8, diskHead.begin());
    // In a batch the date is set once, on the first change, as batchDated_ records.
    if (!batching_ || !batchDated_) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        const bool fox = h_.family == Family::FoxPro || h_.family == Family::VisualFoxPro;
        // tm_year counts years since 1900. FoxPro tables keep only two digits, so 125 is stored as
        // 25.
        headerBytes_[1] = uint8_t(fox ? tm.tm_year % 100 : tm.tm_year);
        headerBytes_[2] = uint8_t(tm.tm_mon + 1);
        headerBytes_[3] = uint8_t(tm.tm_mday);
        batchDated_ = batching_;
    }
    putLe32(headerBytes_.data() + 4, uint32_t(headerCount_));
    if (batching_)
        return;  // written when the series ends
    size_t end = 8;
    // end becomes one past the last descriptor byte that differs from the old header.
    for (size_t i = 8; i < headerBytes_.size() && i < before.size(); ++i)
        if (headerBytes_[i] != before[i])
            end = i + 1;
    // The bytes on disk are those of the header as it was before this change (it was taken
    // over from the file when another program had written it). When neither the date, nor
    // the count, nor a descriptor differs from them, the header stays as it is: an update
    // on the same day writes only its record.
    if (end == 8 && std::equal(headerBytes_.begin() + 1, headerBytes_.begin() + 8, diskHead.begin()))
        return;
    // Byte 0 is never rewritten; the write covers the date, the count and any changed descriptor
    // bytes.
    file_.writeAt(1, headerBytes_.data() + 1, end - 1);
}

} // namespace kalvio::dbase
