// Reading a dBASE table: positions over the live records (the map of deletion flags), the
// read-ahead cache, records and memos decoded, and what other programs wrote taken up.
#include "engine/dbase/dbf_table.h"

#include "engine/dbase/dbf_bytes.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <algorithm>

namespace kalvio::dbase {

using endian::le32;

uint64_t DbfTable::countRecords()
{
    syncWithDisk();
    ensureMap();
    return liveCount();
}

uint64_t DbfTable::countEstimate()
{
    syncWithDisk();
    return liveCount();
}

uint64_t DbfTable::knownFrom(uint64_t pos)
{
    uint64_t phys = 0;
    if (locate(pos, phys) && !mapped_)
        return mappedUpTo_ - deleted_.size();  // the live records among those looked at
    return liveCount();
}

void DbfTable::readAt(uint64_t pos, Record& out, bool withBlobs)
{
    uint64_t phys = physicalFor(pos);
    const uint8_t* rec = recordBytes(phys);
    decodeRecord(rec, phys, out, withBlobs);
}

void DbfTable::readFieldsAt(uint64_t pos, Record& out, uint64_t fieldMask)
{
    uint64_t phys = physicalFor(pos);
    const uint8_t* rec = recordBytes(phys);
    out.resize(h_.visible.size());
    DecodeContext c{&codec_, nullFlagsOf(rec), name_, phys};
    forEachMasked(fieldMask, h_.visible.size(),
                  [&](size_t i) { decodeValue(c, h_.fields[h_.visible[i]], rec, out[i]); });
}

bool DbfTable::readDecimalAt(uint64_t pos, size_t field, Value& out)
{
    if (field >= h_.visible.size() || h_.nullFlags >= 0)
        return false;
    const DbfField& f = h_.fields[h_.visible[field]];
    if (f.kind != Kind::Numeric || f.asInteger)
        return false;
    const uint8_t* rec = recordBytes(physicalFor(pos));
    return numberForSql(rec + f.offset, f.length, out);
}

Value DbfTable::readBlobAt(uint64_t pos, size_t field)
{
    if (field >= h_.visible.size())
        throw Error(format(msg::kFieldNotFound, {name_, std::to_string(field)}));
    uint64_t phys = physicalFor(pos);
    const uint8_t* rec = recordBytes(phys);
    const DbfField& f = h_.fields[h_.visible[field]];
    Value v;
    DecodeContext c{&codec_, nullFlagsOf(rec), name_, phys};
    decodeValue(c, f, rec, v);
    if (f.kind != Kind::Memo || v.isNull())
        return v;
    return loadMemo(f, memoPointer(f, rec + f.offset));
}

void DbfTable::decodeRecord(const uint8_t* rec, uint64_t phys, Record& out, bool withBlobs)
{
    out.resize(h_.visible.size());
    DecodeContext c{&codec_, nullFlagsOf(rec), name_, phys};
    for (size_t i = 0; i < h_.visible.size(); ++i) {
        const DbfField& f = h_.fields[h_.visible[i]];
        decodeValue(c, f, rec, out[i]);
        if (withBlobs && f.kind == Kind::Memo && !out[i].isNull()) {
            if (!memo_)
                continue;  // stays a BlobStub; readBlob names the missing memo file
            try {
                out[i] = loadMemo(f, memoPointer(f, rec + f.offset));
            } catch (const Error&) {
                // A damaged memo stays a BlobStub so that the rest of the record can be
                // read; readBlob reports what is wrong with it.
            }
        }
    }
}

Value DbfTable::loadMemo(const DbfField& f, uint64_t block)
{
    if (!memo_)
        throw Error(memoProblem_);
    std::string data = memo_->read(block, name_);
    if (f.textMemo)
        return Value(codec_.decode(data));
    return Value(Bytes(data.begin(), data.end()));
}

// ---- changes made through another table object or program ------------------------------

void DbfTable::forgetCaches()
{
    if (!opened_)
        return;  // nothing is cached before the header has been read at open
    known_ = DiskState{};
    known_.size = UINT64_MAX;
    cacheCount_ = 0;
    // A read takes up the changes at once. A write does so itself, once it has found the
    // record the caller means as the caller saw the table (records never move in the file);
    // a series looks at the file once, at its first write.
    if (!batching_ && !guard().writing())
        syncWithDisk();
}

DbfTable::DiskState DbfTable::diskState()
{
    DiskState s;
    s.size = file_.size();
    file_.readAt(0, s.head.data(), s.head.size());
    return s;
}

DbfTable::DiskState DbfTable::stateAfterOwnWrite()
{
    if (headerBytes_.size() < 32)
        return diskState();
    DiskState s;
    s.size = file_.size();
    std::copy(headerBytes_.begin(), headerBytes_.begin() + 32, s.head.begin());
    return s;
}

void DbfTable::syncWithDisk()
{
    // During a series of writes the file was looked at once, at its start.
    if (batchSynced_)
        return;
    if (batching_)
        batchSynced_ = true;
    DiskState s = diskState();
    if (s == known_) {
        startSeries(s.size);
        return;
    }
    if (!std::equal(s.head.begin() + 8, s.head.begin() + 12, headerBytes_.begin() + 8))
        throw Error(format(msg::kRebuiltElsewhere, {name_}));
    std::vector<uint8_t> fresh(headerBytes_.size());
    if (file_.readAt(0, fresh.data(), fresh.size()) != fresh.size())
        throw Error(format(msg::kCannotRead, {name_}));
    headerBytes_ = std::move(fresh);
    headerCount_ = le32(headerBytes_.data() + 4);
    uint64_t fit = s.size > h_.headerLength ? (s.size - h_.headerLength) / h_.recordLength : 0;
    present_ = std::min<uint64_t>(headerCount_, fit);
    cacheCount_ = 0;
    deleted_.clear();
    mapped_ = false;
    mappedUpTo_ = 0;
    known_ = s;
    countChange();
    startSeries(s.size);
}

// ---- records and positions --------------------------------------------------------------

std::vector<uint8_t> DbfTable::storedRecord(uint64_t phys, bool deletedOk)
{
    std::vector<uint8_t> rec;
    storedRecordInto(phys, rec, deletedOk);
    return rec;
}

void DbfTable::storedRecordInto(uint64_t phys, std::vector<uint8_t>& rec, bool deletedOk)
{
    if (phys >= present_)
        throw Error(format(msg::kDamaged, {name_, "Datensatz " + std::to_string(phys + 1) + " existiert nicht"}));
    rec.resize(h_.recordLength);
    if (batching_) {
        // During a series of writes nobody else writes: the record as this object has it.
        const uint8_t* cur = recordBytes(phys);
        std::copy(cur, cur + h_.recordLength, rec.begin());
    } else if (file_.readAt(h_.headerLength + phys * h_.recordLength, rec.data(), rec.size()) != rec.size()) {
        throw Error(format(msg::kCannotRead, {name_}));
    }
    if (!deletedOk && rec[0] == '*')
        throw Error("Datensatz " + std::to_string(phys + 1) + " der Tabelle " + name_ +
                    " wurde inzwischen von einem anderen Programm gelöscht");
}

void DbfTable::ensureMap()
{
    if (mapped_)
        return;
    const uint64_t rl = h_.recordLength;
    const uint64_t chunkRecords = std::max<uint64_t>(1, (1u << 20) / rl);
    std::vector<uint8_t> buf;
    for (uint64_t first = mappedUpTo_; first < present_; first += chunkRecords) {
        uint64_t k = std::min(chunkRecords, present_ - first);
        buf.resize(size_t(k * rl));
        size_t got = file_.readAt(h_.headerLength + first * rl, buf.data(), buf.size());
        if (got < buf.size())
            throw Error(format(msg::kCannotRead, {name_}));
        for (uint64_t i = 0; i < k; ++i)
            if (buf[size_t(i * rl)] == '*')
                deleted_.push_back(uint32_t(first + i));
    }
    mapped_ = true;
}

void DbfTable::mapFurther()
{
    if (mappedUpTo_ < present_) {
        recordBytes(mappedUpTo_);
        const uint64_t end = cacheFirst_ + cacheCount_;
        for (uint64_t p = mappedUpTo_; p < end; ++p)
            if (cache_[size_t((p - cacheFirst_) * h_.recordLength)] == '*')
                deleted_.push_back(uint32_t(p));
        mappedUpTo_ = end;
    }
    mapped_ = mappedUpTo_ >= present_;
}

bool DbfTable::locate(uint64_t pos, uint64_t& phys)
{
    for (;;) {
        // deleted_[j] - j grows with j: the first j with deleted_[j] - j > pos counts the
        // deleted records before the wanted one.
        size_t lo = 0, hi = deleted_.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (uint64_t(deleted_[mid]) - mid > pos)
                hi = mid;
            else
                lo = mid + 1;
        }
        phys = pos + lo;
        if (mapped_)
            return phys < present_;
        if (phys < mappedUpTo_)
            return true;
        // Far ahead of the scan: one pass over the rest.
        if (phys - mappedUpTo_ > (256u << 10) / h_.recordLength)
            ensureMap();
        else
            mapFurther();
    }
}

uint64_t DbfTable::physicalFor(uint64_t pos)
{
    uint64_t phys = 0;
    if (locate(pos, phys))
        return phys;
    if (pos < liveCount())
        throw Error(format(msg::kDamaged, {name_, "Datensatz " + std::to_string(pos + 1) +
                                                      " fehlt, die Datei endet nach " +
                                                      std::to_string(present_) + " Datensätzen"}));
    throw Error(format(msg::kDamaged, {name_, "Datensatz " + std::to_string(pos + 1) + " existiert nicht"}));
}

const uint8_t* DbfTable::recordBytes(uint64_t phys)
{
    if (phys >= cacheFirst_ && phys < cacheFirst_ + cacheCount_)
        return cache_.data() + (phys - cacheFirst_) * h_.recordLength;
    const uint64_t rl = h_.recordLength;
    bool sequential = cacheCount_ && phys == cacheFirst_ + cacheCount_;
    uint64_t want = std::max<uint64_t>(1, (sequential ? (256u << 10) : 4096u) / rl);
    uint64_t k = std::min(want, present_ - phys);
    cache_.resize(size_t(k * rl));
    // Records added in a series of writes may not be in the file yet.
    uint64_t onDisk = held_.empty() ? k : (phys < batchPresent_ ? std::min(k, batchPresent_ - phys) : 0);
    size_t got = file_.readAt(h_.headerLength + phys * rl, cache_.data(), size_t(onDisk * rl));
    if (got < onDisk * rl) {
        cacheCount_ = 0;
        throw Error(format(msg::kCannotRead, {name_}));
    }
    held_.overlay(phys, k, cache_.data());
    cacheFirst_ = phys;
    cacheCount_ = k;
    return cache_.data();
}

} // namespace kalvio::dbase
