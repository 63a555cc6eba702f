// The dBASE table: open, positions over live records, reading, in-place writes, create.
#include "engine/dbase/dbase.h"
#include "engine/dbase/dbase_internal.h"
#include "engine/dbase/dbf_values.h"

#include "engine/error.h"
#include "engine/io/guard.h"
#include "engine/messages.h"
#include "engine/tablefile.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>

namespace kalvio::dbase {

namespace fs = std::filesystem;

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void putLe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

bool isAsciiName(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

std::string upper(std::string s)
{
    for (auto& c : s)
        c = char(std::toupper(uint8_t(c)));
    return s;
}

std::atomic<size_t> seriesLimit{size_t(128) << 20};

// Whole-record images kept in memory and found by record number in constant time: what a
// series of writes changed, and the records as they were before it. The images lie in blocks
// of about 1 MiB, so that a growing set is never copied.
class RecordImages {
public:
    void setLength(size_t length)
    {
        length_ = length;
        perBlock_ = std::max<size_t>(1, (1u << 20) / std::max<size_t>(1, length));
    }
    bool empty() const { return order_.empty(); }
    size_t bytes() const { return order_.size() * length_; }
    const uint8_t* find(uint64_t rec) const
    {
        return rec < slot_.size() && slot_[size_t(rec)] ? at(slot_[size_t(rec)] - 1) : nullptr;
    }
    // Stores the image of a record; an earlier one is replaced when `replace`, else kept.
    void put(uint64_t rec, const uint8_t* data, bool replace = true)
    {
        if (rec >= slot_.size())
            slot_.resize(size_t(std::max<uint64_t>(rec + 1, slot_.size() + slot_.size() / 2 + 1024)), 0);
        uint32_t& s = slot_[size_t(rec)];
        if (s) {
            if (replace)
                std::memcpy(at(s - 1), data, length_);
            return;
        }
        const size_t index = order_.size();
        if (index / perBlock_ >= blocks_.size())
            blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[perBlock_ * length_]));  // written before read
        std::memcpy(at(index), data, length_);
        order_.push_back(rec);
        s = uint32_t(index + 1);
        first_ = std::min(first_, rec);
        last_ = std::max(last_, rec);
    }
    // The record numbers in ascending order.
    std::vector<uint64_t> sorted() const
    {
        std::vector<uint64_t> v = order_;
        if (!std::is_sorted(v.begin(), v.end()))
            std::sort(v.begin(), v.end());
        return v;
    }
    // Copies the images of records first .. first + count - 1 over `out`.
    void overlay(uint64_t first, uint64_t count, uint8_t* out) const
    {
        if (order_.empty() || first > last_ || first + count <= first_)
            return;
        for (uint64_t r = std::max(first, first_); r < first + count && r <= last_; ++r)
            if (const uint8_t* img = find(r))
                std::memcpy(out + (r - first) * length_, img, length_);
    }
    // Forgets the images; the first blocks stay for the next series.
    void clear()
    {
        for (uint64_t r : order_)
            slot_[size_t(r)] = 0;
        order_.clear();
        if (blocks_.size() > 16)
            blocks_.resize(16);
        first_ = UINT64_MAX;
        last_ = 0;
    }

private:
    uint8_t* at(size_t index) const { return blocks_[index / perBlock_].get() + (index % perBlock_) * length_; }

    size_t length_ = 0;
    size_t perBlock_ = 1;
    std::vector<uint32_t> slot_;   // record -> 1 + index of its image; 0: none
    std::vector<uint64_t> order_;  // records in the order their images came
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    uint64_t first_ = UINT64_MAX;
    uint64_t last_ = 0;
};

class DbfTable : public Table {
public:
    DbfTable(std::string name, std::unique_ptr<RandomFile> file, DbfHeader header, std::vector<uint8_t> headerBytes,
             TextCodec codec)
        : name_(std::move(name)), file_(std::move(file)), h_(std::move(header)), headerBytes_(std::move(headerBytes)),
          codec_(std::move(codec))
    {
        for (size_t i : h_.visible)
            defs_.push_back(h_.fields[i].def);
        uint64_t size = file_->size();
        headerCount_ = h_.recordCount;
        uint64_t fit = size > h_.headerLength ? (size - h_.headerLength) / h_.recordLength : 0;
        present_ = std::min<uint64_t>(headerCount_, fit);
        known_ = diskState();
        held_.setLength(h_.recordLength);
        before_.setLength(h_.recordLength);
        for (const auto& f : h_.fields)
            hasAutoInc_ = hasAutoInc_ || f.autoIncrement;
    }

    ~DbfTable() override
    {
        // A series the caller did not end: its changes are not dropped silently.
        if (batching_) {
            try {
                flush();
            } catch (...) {
            }
        }
    }

    void setMemo(std::unique_ptr<MemoFile> memo) { memo_ = std::move(memo); }

    // Reads and writes of the table on disk are guarded from here on: locks between
    // processes, the rollback journal, the change stamp.
    void guard(const fs::path& mainFile)
    {
        std::vector<fs::path> companions;
        for (const char* ext : {".DBT", ".FPT"})
            if (auto p = findCompanion(mainFile, ext))
                companions.push_back(*p);
        guard_.attach(mainFile, name_, companions);
        file_->setJournal(guard_.journal());
        if (memo_)
            memo_->file().setJournal(guard_.journal());
        if (!readOnly_)
            guard_.lock().setExclusiveRanges(legacyLockRanges());
    }

    void beginRead(bool thenWrite = false) override
    {
        if (!guard_.attached() || !guard_.beginRead(thenWrite && !readOnly_))
            return;
        try {
            takeOverChanges();
            if (!batching_)
                syncWithDisk();
        } catch (...) {
            guard_.endRead(thenWrite && !readOnly_);
            throw;
        }
    }
    void endRead(bool thenWrite = false) override
    {
        if (guard_.attached())
            guard_.endRead(thenWrite && !readOnly_);
    }
    void setMemoProblem(std::string p) { memoProblem_ = std::move(p); }
    void setReadOnly(std::string reason)
    {
        if (!readOnly_) {
            readOnly_ = true;
            roReason_ = std::move(reason);
        }
    }
    bool truncated() const { return present_ < headerCount_; }
    std::string damage() override
    {
        Reading r(*this);
        syncWithDisk();
        if (!truncated())
            return {};
        return format(msg::kDamaged, {name_, "der Kopf nennt " + std::to_string(headerCount_) +
                                                 " Datensätze, die Datei enthält nur " + std::to_string(present_)}) +
               "; nur diese sind zu sehen, und die Tabelle ist nur zum Lesen geöffnet";
    }
    uint64_t headerCount() const { return headerCount_; }
    uint64_t present() const { return present_; }
    const DbfHeader& header() const { return h_; }

    const std::vector<FieldDef>& fields() const override { return defs_; }

    uint64_t recordCount() override
    {
        Reading r(*this);
        syncWithDisk();
        ensureMap();
        return liveCount();
    }

    // Until every deletion flag was read, the records not yet looked at count as live.
    uint64_t recordCountEstimate() override
    {
        Reading r(*this);
        syncWithDisk();
        return liveCount();
    }

    uint64_t recordsKnown(uint64_t pos) override
    {
        Reading r(*this);
        uint64_t phys = 0;
        if (locate(pos, phys) && !mapped_)
            return mappedUpTo_ - deleted_.size();  // the live records among those looked at
        return liveCount();
    }

    void readRecord(uint64_t pos, Record& out, bool withBlobs) override
    {
        Reading r(*this);
        uint64_t phys = physicalFor(pos);
        const uint8_t* rec = recordBytes(phys);
        decodeRecord(rec, phys, out, withBlobs);
    }

    bool readsSingleFields() const override { return true; }
    void readFields(uint64_t pos, Record& out, uint64_t fieldMask) override
    {
        Reading r(*this);
        uint64_t phys = physicalFor(pos);
        const uint8_t* rec = recordBytes(phys);
        out.resize(h_.visible.size());
        DecodeContext c{&codec_, nullFlagsOf(rec), name_, phys};
        forEachMasked(fieldMask, h_.visible.size(),
                      [&](size_t i) { decodeValue(c, h_.fields[h_.visible[i]], rec, out[i]); });
    }

    bool readDecimalForSql(uint64_t pos, size_t field, Value& out) override
    {
        if (field >= h_.visible.size() || h_.nullFlags >= 0)
            return false;
        const DbfField& f = h_.fields[h_.visible[field]];
        if (f.kind != Kind::Numeric || f.asInteger)
            return false;
        Reading r(*this);
        const uint8_t* rec = recordBytes(physicalFor(pos));
        return numberForSql(rec + f.offset, f.length, out);
    }

    Value readBlob(uint64_t pos, size_t field) override
    {
        if (field >= h_.visible.size())
            throw Error(format(msg::kFieldNotFound, {name_, std::to_string(field)}));
        Reading r(*this);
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

    bool isReadOnly() const override { return readOnly_; }
    std::string readOnlyReason() const override { return roReason_.empty() ? msg::kReadOnly : roReason_; }

    uint64_t updateRecord(uint64_t pos, const Record& rec) override
    {
        return writing([&] { return update(pos, rec, ~uint64_t(0)); });
    }
    uint64_t updateFields(uint64_t pos, const Record& rec, uint64_t fieldMask) override
    {
        return writing([&] { return update(pos, rec, fieldMask); });
    }

    uint64_t update(uint64_t pos, const Record& rec, uint64_t fieldMask)
    {
        checkWritable();
        // The record the caller means, as it saw the table; records never move in the file.
        uint64_t phys = physicalFor(pos);
        syncWithDisk();
        // Scratch buffers of the object: an update makes no allocation of its own.
        std::vector<uint8_t>& old = oldScratch_;
        std::vector<uint8_t>& buf = newScratch_;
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
        touchHeader(keepHeader ? headerScratch_ : headerBytes_);
        noteOwnWrite();
        ensureMap();
        return phys - uint64_t(std::lower_bound(deleted_.begin(), deleted_.end(), uint32_t(phys)) - deleted_.begin());
    }

    uint64_t insertRecord(const Record& rec) override
    {
        return writing([&] { return insert(rec); });
    }

    uint64_t insert(const Record& rec)
    {
        checkWritable();
        syncWithDisk();
        ensureMap();
        if (truncated())
            throw Error(format(msg::kDamaged, {name_, "der Kopf nennt " + std::to_string(headerCount_) +
                                                          " Datensätze, die Datei enthält nur " +
                                                          std::to_string(present_)}));
        std::vector<uint8_t> buf(h_.recordLength, ' ');
        blankRecord(buf);
        std::vector<MemoOp> memos;
        auto headerBefore = headerBytes_;
        try {
            encodeRecord(rec, buf, nullptr, memos);
            applyMemos(memos, buf);
        } catch (...) {
            headerBytes_ = headerBefore;
            throw;
        }
        if (present_ >= 0xFFFFFFFFull)
            throw Error(format(msg::kDiskFull, {file_->name()}));
        writeRecord(present_, buf.data(), true);
        ++present_;
        ++headerCount_;
        touchHeader(headerBefore);
        noteOwnWrite();
        ++changes_;
        return recordCount() - 1;
    }

    void deleteRecord(uint64_t pos) override
    {
        writing([&] {
            remove(pos);
            return 0;
        });
    }

    void remove(uint64_t pos)
    {
        checkWritable();
        uint64_t phys = physicalFor(pos);
        syncWithDisk();
        ensureMap();
        std::vector<uint8_t> stored = storedRecord(phys, true);
        if (stored[0] == '*')
            return;  // another program deleted it already
        uint8_t flag = '*';
        if (batching_) {
            stored[0] = flag;
            holdRecord(phys, stored.data());
        } else {
            file_->writeAt(h_.headerLength + phys * h_.recordLength, &flag, 1);
        }
        if (phys >= cacheFirst_ && phys < cacheFirst_ + cacheCount_)
            cache_[size_t((phys - cacheFirst_) * h_.recordLength)] = flag;
        auto at = std::lower_bound(deleted_.begin(), deleted_.end(), uint32_t(phys));
        if (at == deleted_.end() || *at != uint32_t(phys))
            deleted_.insert(at, uint32_t(phys));
        touchHeader(headerBytes_);
        noteOwnWrite();
        ++changes_;
    }

    uint64_t changeCounter() override { return changes_; }

    void beginWrites() override
    {
        if (readOnly_ || batching_)
            return;
        if (guard_.attached() && guard_.beginWrite())
            takeOverChanges();
        batching_ = true;
        batchSynced_ = false;
        batchDated_ = false;
    }

    bool canRollbackWrites() const override { return batching_; }

    void rollbackWrites() override
    {
        if (!batching_)
            return;
        const bool looked = batchSynced_;
        batching_ = false;
        batchSynced_ = false;
        held_.clear();
        try {
            if (looked)
                restoreSeriesStart();
        } catch (...) {
        }
        if (guard_.writing()) {
            guard_.rollbackWrite();
            takeOverChanges();
        }
    }

    void flush() override
    {
        const bool series = batching_;
        if (batching_) {
            const bool wrote = batchSynced_;  // nothing was written when the file was not looked at
            batching_ = false;
            batchSynced_ = false;
            if (wrote) {
                try {
                    writeHeld(held_.sorted());
                } catch (...) {
                    abandonSeries();
                    if (guard_.writing()) {
                        guard_.rollbackWrite();
                        takeOverChanges();
                    }
                    throw;
                }
                before_.clear();
                spilled_ = false;
            }
        }
        file_->sync();
        if (series && guard_.writing())
            commitGuarded();
        else if (series)
            known_ = stateAfterOwnWrite();
    }
    std::string formatName() const override { return familyName(h_.family); }
    std::string variant() const override
    {
        // A 0x03 table is written by several programs: its letters tell which one it needs.
        auto uses = [&](const char* letters) {
            for (const auto& f : h_.fields)
                if (f.letter && std::strchr(letters, f.letter))
                    return true;
            return false;
        };
        switch (h_.family) {
        case Family::VisualFoxPro: return "vfp";
        case Family::DBase7: return "dbase7";
        case Family::FoxPro: return "foxpro";
        case Family::DBase4: return uses("IYTVQ0") ? "vfp" : "dbase4";
        case Family::DBase3: break;
        }
        if (uses("IYTVQ0"))
            return "vfp";
        if (uses("P"))
            return "foxpro";
        if (uses("FBG"))
            return "dbase4";
        return "dbase3";
    }
    std::string textCodePage() const override { return codec_.name(); }
    void setExactValues(bool on) override { exact_ = on; }

    // Decodes a record's fields (public for the benchmark-like bulk paths).
    void decodeRecord(const uint8_t* rec, uint64_t phys, Record& out, bool withBlobs)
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

private:
    // A read outside beginRead()/endRead() holds the shared lock for itself.
    class Reading {
    public:
        explicit Reading(DbfTable& t) : t_(t.guard_.attached() && !t.guard_.reading() && !t.guard_.writing() ? &t : nullptr)
        {
            if (t_)
                t_->beginRead();
        }
        ~Reading()
        {
            if (t_)
                t_->endRead();
        }

    private:
        DbfTable* t_;
    };

    // Runs one write outside a series as a transaction of its own: exclusive lock, journal,
    // commit (or everything taken back when it fails).
    template <class F> uint64_t writing(F f)
    {
        if (!guard_.attached() || batching_ || readOnly_)
            return f();
        if (guard_.beginWrite())
            takeOverChanges();
        uint64_t r;
        try {
            r = f();
        } catch (...) {
            guard_.rollbackWrite();
            takeOverChanges();
            throw;
        }
        commitGuarded();
        return r;
    }

    void commitGuarded()
    {
        try {
            guard_.commitWrite();
        } catch (...) {
            takeOverChanges();
            throw;
        }
        known_ = stateAfterOwnWrite();
    }

    // Another program (or a transaction taken back) changed the files: whatever this object
    // holds of them is read again when next needed.
    void takeOverChanges()
    {
        known_ = DiskState{};
        known_.size = UINT64_MAX;
        cacheCount_ = 0;
        ++changes_;
    }

    // The whole-file lock of the dBASE-family program whose lock scheme is known for this kind
    // of table (FoxPro: from 0x40000000; Clipper and dBASE III tables: from 1,000,000,000),
    // header lock byte included; none for dBASE IV and later, whose scheme is not documented.
    std::vector<io::LockRange> legacyLockRanges() const
    {
        switch (h_.family) {
        case Family::FoxPro:
        case Family::VisualFoxPro: return {{0x40000000ull, 0x3FFFFFFEull}};
        case Family::DBase3: return {{1000000000ull, 1000000001ull}};
        default: return {};
        }
    }

    struct MemoOp {
        size_t field;           // index into h_.fields
        std::string data;
        uint32_t fptType;
        uint64_t oldBlock;
        bool clear;
    };

    const uint8_t* nullFlagsOf(const uint8_t* rec) const
    {
        return h_.nullFlags >= 0 ? rec + h_.fields[size_t(h_.nullFlags)].offset : nullptr;
    }

    Value loadMemo(const DbfField& f, uint64_t block)
    {
        if (!memo_)
            throw Error(memoProblem_);
        std::string data = memo_->read(block, name_);
        if (f.textMemo)
            return Value(codec_.decode(data));
        return Value(Bytes(data.begin(), data.end()));
    }

    // ---- changes made through another table object or program -------------------------

    // What a cheap look at the file shows: the first 32 header bytes (count, last update) and
    // the size. (Changes that leave both alone are seen by the guard's change stamp.)
    struct DiskState {
        std::array<uint8_t, 32> head{};
        uint64_t size = 0;
        int64_t stamp = 0;
        bool operator==(const DiskState&) const = default;
    };

    DiskState diskState()
    {
        DiskState s;
        s.size = file_->size();
        file_->readAt(0, s.head.data(), s.head.size());
        return s;
    }

    // The state after this object's own write: the first 32 header bytes are the ones it holds
    // (it wrote them or they were already on disk), size and time come from the file.
    DiskState stateAfterOwnWrite()
    {
        if (headerBytes_.size() < 32)
            return diskState();
        DiskState s;
        s.size = file_->size();
        std::copy(headerBytes_.begin(), headerBytes_.begin() + 32, s.head.begin());
        return s;
    }

    // Takes over what another object or program wrote since this object last looked: the
    // header (count, date, autoincrement values), the records present, the deletion map and the
    // cached records. Positions are counted anew when anything changed.
    void syncWithDisk()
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
            throw Error("Tabelle " + name_ + " wurde von einem anderen Programm umgebaut; bitte neu öffnen");
        std::vector<uint8_t> fresh(headerBytes_.size());
        if (file_->readAt(0, fresh.data(), fresh.size()) != fresh.size())
            throw Error(format(msg::kCannotRead, {file_->name()}));
        headerBytes_ = std::move(fresh);
        headerCount_ = le32(headerBytes_.data() + 4);
        uint64_t fit = s.size > h_.headerLength ? (s.size - h_.headerLength) / h_.recordLength : 0;
        present_ = std::min<uint64_t>(headerCount_, fit);
        cacheCount_ = 0;
        deleted_.clear();
        mapped_ = false;
        mappedUpTo_ = 0;
        known_ = s;
        ++changes_;
        startSeries(s.size);
    }

    // The table as a series of writes finds it on disk.
    void startSeries(uint64_t fileSize)
    {
        batchPresent_ = seriesPresent_ = present_;
        batchHead_ = seriesHead_ = headerBytes_;
        batchFileSize_ = seriesFileSize_ = fileSize;
        before_.clear();
        spilled_ = false;
    }

    // After a write of this object: what the file looks like now (taken when the series of
    // writes ends, when there is one).
    void noteOwnWrite()
    {
        if (!batching_)
            known_ = stateAfterOwnWrite();
        else if (held_.bytes() >= seriesLimit.load(std::memory_order_relaxed))
            spillHeld();
    }

    // ---- a series of writes held in memory -------------------------------------------------

    // Keeps a record image until the series ends; replaces an earlier image of the same record.
    void holdRecord(uint64_t phys, const uint8_t* data) { held_.put(phys, data); }

    // Writes the held records in runs of neighbours: records added during the series first
    // (nothing on disk counts them yet), then the others, then the header with the new count.
    void writeHeld(const std::vector<uint64_t>& order)
    {
        const uint64_t rl = h_.recordLength;
        auto grown = std::partition_point(order.begin(), order.end(), [&](uint64_t r) { return r < batchPresent_; });
        std::vector<uint8_t> run;
        // The byte where the records on disk end (the end-of-file mark) is overwritten only
        // when everything added was written: a full disk leaves the file as it was.
        const uint64_t oldEnd = h_.headerLength + batchPresent_ * rl;
        std::optional<uint8_t> firstAdded;
        auto writeRuns = [&](auto from, auto to, bool added) {
            for (auto it = from; it != to;) {
                uint64_t first = *it;
                run.clear();
                uint64_t next = first;
                for (; it != to && *it == next && run.size() < (1u << 20); ++it, ++next) {
                    const uint8_t* img = held_.find(*it);
                    run.insert(run.end(), img, img + rl);
                }
                if (added && it == to)
                    run.push_back(0x1A);
                uint64_t off = h_.headerLength + first * rl;
                size_t skip = 0;
                if (added && off == oldEnd) {
                    firstAdded = run[0];
                    skip = 1;
                }
                file_->writeAt(off + skip, run.data() + skip, run.size() - skip);
            }
        };
        try {
            writeRuns(grown, order.end(), true);
        } catch (...) {
            try {
                file_->truncate(batchFileSize_);
            } catch (...) {
            }
            throw;
        }
        if (firstAdded)
            file_->writeAt(oldEnd, &*firstAdded, 1);
        writeRuns(order.begin(), grown, false);
        size_t end = 0;
        for (size_t i = 1; i < headerBytes_.size() && i < batchHead_.size(); ++i)
            if (headerBytes_[i] != batchHead_[i])
                end = i + 1;
        if (end > 0)
            file_->writeAt(1, headerBytes_.data() + 1, end - 1);
        batchHead_ = headerBytes_;
        batchPresent_ = present_;
        batchFileSize_ = file_->size();
        clearHeld();
    }

    // Puts the table back as the running series found it: in memory, and on disk where a long
    // series wrote already. Held records must have been dropped.
    void restoreSeriesStart()
    {
        headerBytes_ = seriesHead_;
        headerCount_ = le32(headerBytes_.data() + 4);
        present_ = seriesPresent_;
        deleted_.clear();
        mapped_ = false;
        mappedUpTo_ = 0;
        cacheCount_ = 0;
        ++changes_;
        if (!spilled_)
            return;  // the file is as the series found it
        std::vector<uint64_t> order = before_.sorted();
        try {
            for (uint64_t r : order)
                file_->writeAt(h_.headerLength + r * h_.recordLength, before_.find(r), h_.recordLength);
            file_->writeAt(1, seriesHead_.data() + 1, seriesHead_.size() - 1);
            file_->truncate(seriesFileSize_);
            file_->sync();
        } catch (...) {
            before_.clear();
            spilled_ = false;
            forgetHeld();
            throw;
        }
        before_.clear();
        spilled_ = false;
        known_ = stateAfterOwnWrite();
    }

    // A long series writes what it holds now and then goes on holding. The records it overwrites
    // are kept first, so that the series can still be taken back.
    void spillHeld()
    {
        try {
            const uint64_t rl = h_.recordLength;
            std::vector<uint64_t> order = held_.sorted();
            std::vector<uint8_t> run;
            for (size_t i = 0; i < order.size();) {
                // Neighbouring records are read at once.
                size_t j = i + 1;
                while (j < order.size() && order[j] == order[j - 1] + 1 && (j - i) * rl < (1u << 20))
                    ++j;
                uint64_t first = order[i], end = std::min<uint64_t>(order[j - 1] + 1, seriesPresent_);
                if (first < end) {
                    run.resize(size_t((end - first) * rl));
                    if (file_->readAt(h_.headerLength + first * rl, run.data(), run.size()) != run.size())
                        throw Error(format(msg::kCannotRead, {file_->name()}));
                    for (uint64_t r = first; r < end; ++r)
                        before_.put(r, run.data() + (r - first) * rl, false);
                }
                i = j;
            }
            spilled_ = true;
            writeHeld(order);
        } catch (...) {
            abandonSeries();
            throw;
        }
    }

    // The held records could not be written: what a long series wrote before is taken back
    // too (the file stays as the series found it), and the object takes up the state on disk.
    void abandonSeries()
    {
        batching_ = false;
        batchSynced_ = false;
        held_.clear();
        try {
            restoreSeriesStart();
        } catch (...) {
        }
        forgetHeld();
    }

    void clearHeld() { held_.clear(); }

    // The held records could not be written: the object takes up the state on disk again.
    void forgetHeld()
    {
        clearHeld();
        known_ = DiskState{};
        known_.size = UINT64_MAX;
        cacheCount_ = 0;
    }

    // The record as it is in the file now (not from the cache); refused when it is gone or, for
    // an update, deleted by someone else meanwhile.
    std::vector<uint8_t> storedRecord(uint64_t phys, bool deletedOk = false)
    {
        std::vector<uint8_t> rec;
        storedRecordInto(phys, rec, deletedOk);
        return rec;
    }
    void storedRecordInto(uint64_t phys, std::vector<uint8_t>& rec, bool deletedOk = false)
    {
        if (phys >= present_)
            throw Error(format(msg::kDamaged, {name_, "Datensatz " + std::to_string(phys + 1) + " existiert nicht"}));
        rec.resize(h_.recordLength);
        if (batching_) {
            // During a series of writes nobody else writes: the record as this object has it.
            const uint8_t* cur = recordBytes(phys);
            std::copy(cur, cur + h_.recordLength, rec.begin());
        } else if (file_->readAt(h_.headerLength + phys * h_.recordLength, rec.data(), rec.size()) != rec.size()) {
            throw Error(format(msg::kCannotRead, {file_->name()}));
        }
        if (!deletedOk && rec[0] == '*')
            throw Error("Datensatz " + std::to_string(phys + 1) + " der Tabelle " + name_ +
                        " wurde inzwischen von einem anderen Programm gelöscht");
    }

    // ---- positions ----------------------------------------------------------------------

    // One pass over the deletion flags (on from where a scan got to), the first time the count
    // or a position far ahead is needed.
    void ensureMap()
    {
        if (mapped_)
            return;
        const uint64_t rl = h_.recordLength;
        const uint64_t chunkRecords = std::max<uint64_t>(1, (1u << 20) / rl);
        std::vector<uint8_t> buf;
        for (uint64_t first = mappedUpTo_; first < present_; first += chunkRecords) {
            uint64_t k = std::min(chunkRecords, present_ - first);
            buf.resize(size_t(k * rl));
            size_t got = file_->readAt(h_.headerLength + first * rl, buf.data(), buf.size());
            if (got < buf.size())
                throw Error(format(msg::kCannotRead, {file_->name()}));
            for (uint64_t i = 0; i < k; ++i)
                if (buf[size_t(i * rl)] == '*')
                    deleted_.push_back(uint32_t(first + i));
        }
        mapped_ = true;
    }

    // A scan notes the deletion flags of the records it reads anyway: those in the read buffer
    // from where the map ends.
    void mapFurther()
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

    // The physical record of live position pos, mapping the deletion flags only as far as
    // needed; false when the records present end before it.
    bool locate(uint64_t pos, uint64_t& phys)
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

    // Records the header counts but the file no longer holds (cut short by a crash, say) are
    // not shown: a row that cannot be read is no row. damage() tells about them.
    uint64_t liveCount() const { return present_ - deleted_.size(); }

    uint64_t physicalFor(uint64_t pos)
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

    const uint8_t* recordBytes(uint64_t phys)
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
        size_t got = file_->readAt(h_.headerLength + phys * rl, cache_.data(), size_t(onDisk * rl));
        if (got < onDisk * rl) {
            cacheCount_ = 0;
            throw Error(format(msg::kCannotRead, {file_->name()}));
        }
        held_.overlay(phys, k, cache_.data());
        cacheFirst_ = phys;
        cacheCount_ = k;
        return cache_.data();
    }

    // ---- writing ------------------------------------------------------------------------

    void checkWritable()
    {
        if (readOnly_)
            throw Error(readOnlyReason());
    }

    void blankRecord(std::vector<uint8_t>& buf)
    {
        std::fill(buf.begin(), buf.end(), uint8_t(' '));
        for (const auto& f : h_.fields) {
            switch (f.kind) {
            case Kind::Char: case Kind::Numeric: case Kind::Date: case Kind::Logical:
                break;
            case Kind::Memo:
                if (f.binaryPointer)
                    std::memset(buf.data() + f.offset, 0, f.length);
                break;
            default:
                std::memset(buf.data() + f.offset, 0, f.length);
            }
        }
    }

    // Encodes the fields of the mask into buf; nothing is written yet. old: the stored record
    // (update), whose bytes buf holds for the fields left out.
    void encodeRecord(const Record& rec, std::vector<uint8_t>& buf, const std::vector<uint8_t>* old,
                      std::vector<MemoOp>& memos, uint64_t fieldMask = ~uint64_t(0))
    {
        if (rec.size() != h_.visible.size())
            throw Error(format(msg::kDamaged, {name_, "falsche Anzahl Felder im Datensatz"}));
        buf[0] = ' ';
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
                uint64_t oldBlock = old ? memoPointer(f, old->data() + f.offset) : 0;
                if (oldBlock == UINT64_MAX)
                    oldBlock = 0;
                if (v.kind() == Value::Kind::BlobStub) {
                    if (!old)
                        encodeValue(c, f, Value(), buf.data());
                    continue;  // keeps the stored memo (and its NULL bit)
                }
                encodeValue(c, f, v, buf.data());  // NULL bit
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
                if (op.data.empty())
                    op.clear = true;
                if (!op.clear && !memo_)
                    throw Error(memoProblem_);
                if (!op.clear && memo_->style() == MemoStyle::Dbt3 && op.data.find('\x1A') != std::string::npos)
                    throw Error(format(msg::kOutOfRange, {"0x1A", f.def.name}));
                memos.push_back(std::move(op));
                continue;
            }
            encodeValue(c, f, v, buf.data());
        }
    }

    void encodeAutoInc(const EncodeContext& c, const DbfField& f, const Value& v, std::vector<uint8_t>& buf,
                       const std::vector<uint8_t>* old)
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
            if (!v.isNull() && !(v == stored) && !(v.kind() == Value::Kind::Int && stored.kind() == Value::Kind::Int &&
                                                   v.asInt() == stored.asInt()))
                throw Error(format(msg::kFieldNotEditable, {f.def.name}));
            std::memcpy(buf.data() + f.offset, old->data() + f.offset, f.length);
            return;
        }
        int64_t next = int32_t(le32(nextPtr));
        Value use = v;
        if (v.isNull()) {
            if (next <= 0 && !d7)
                next = 1;
            use = Value(next);
        }
        encodeValue(c, f, use, buf.data());
        int64_t given = use.kind() == Value::Kind::Int ? use.asInt() : next;
        if (given + step > next && given + step <= INT32_MAX)
            putLe32(nextPtr, uint32_t(int32_t(given + step)));
    }

    void applyMemos(std::vector<MemoOp>& memos, std::vector<uint8_t>& buf)
    {
        for (auto& op : memos) {
            const DbfField& f = h_.fields[op.field];
            uint8_t* p = buf.data() + f.offset;
            if (op.clear) {
                std::memset(p, f.binaryPointer ? 0 : ' ', f.length);
                continue;
            }
            uint64_t block = memo_->write(op.data, op.fptType, op.oldBlock, name_);
            if (f.binaryPointer) {
                putLe32(p, uint32_t(block));
            } else {
                std::string s = std::to_string(block);
                if (s.size() > f.length)
                    throw Error(format(msg::kDiskFull, {memo_->name()}));
                std::memset(p, ' ', f.length);
                std::memcpy(p + (f.length - s.size()), s.data(), s.size());
            }
        }
    }

    void writeRecord(uint64_t phys, const uint8_t* data, bool append)
    {
        const uint64_t off = h_.headerLength + phys * h_.recordLength;
        if (batching_) {
            holdRecord(phys, data);
        } else if (append) {
            // The byte at the old end (the end-of-file mark) is overwritten last: a disk that
            // is full leaves the file as it was.
            std::vector<uint8_t> tmp(data, data + h_.recordLength);
            tmp.push_back(0x1A);
            const uint64_t sizeBefore = file_->size();
            try {
                file_->writeAt(off + 1, tmp.data() + 1, tmp.size() - 1);
            } catch (...) {
                try {
                    file_->truncate(sizeBefore);
                } catch (...) {
                }
                throw;
            }
            file_->writeAt(off, tmp.data(), 1);
        } else {
            file_->writeAt(off, data, h_.recordLength);
        }
        if (phys >= cacheFirst_ && phys < cacheFirst_ + cacheCount_)
            std::memcpy(cache_.data() + (phys - cacheFirst_) * h_.recordLength, data, h_.recordLength);
        ++changes_;
    }

    // Record count, last-update date, and any descriptor that changed (autoincrement values).
    void touchHeader(const std::vector<uint8_t>& before)
    {
        std::array<uint8_t, 8> diskHead{};
        std::copy(before.begin(), before.begin() + 8, diskHead.begin());
        if (!batching_ || !batchDated_) {
            std::time_t now = std::time(nullptr);
            std::tm tm{};
            localtime_r(&now, &tm);
            const bool fox = h_.family == Family::FoxPro || h_.family == Family::VisualFoxPro;
            headerBytes_[1] = uint8_t(fox ? tm.tm_year % 100 : tm.tm_year);
            headerBytes_[2] = uint8_t(tm.tm_mon + 1);
            headerBytes_[3] = uint8_t(tm.tm_mday);
            batchDated_ = batching_;
        }
        putLe32(headerBytes_.data() + 4, uint32_t(headerCount_));
        if (batching_)
            return;  // written when the series ends
        size_t end = 8;
        for (size_t i = 8; i < headerBytes_.size() && i < before.size(); ++i)
            if (headerBytes_[i] != before[i])
                end = i + 1;
        // The bytes on disk are those of the header as it was before this change (it was taken
        // over from the file when another program had written it). When neither the date, nor
        // the count, nor a descriptor differs from them, the header stays as it is: an update
        // on the same day writes only its record.
        if (end == 8 && std::equal(headerBytes_.begin() + 1, headerBytes_.begin() + 8, diskHead.begin()))
            return;
        file_->writeAt(1, headerBytes_.data() + 1, end - 1);
    }

    std::string name_;
    io::TableGuard guard_;   // before the files, so that it outlives them
    std::unique_ptr<RandomFile> file_;
    DbfHeader h_;
    std::vector<uint8_t> headerBytes_;
    TextCodec codec_;
    std::vector<FieldDef> defs_;
    std::unique_ptr<MemoFile> memo_;
    std::string memoProblem_;
    bool readOnly_ = false;
    std::string roReason_;
    uint64_t headerCount_ = 0;
    uint64_t present_ = 0;
    bool mapped_ = false;     // every deletion flag is in deleted_
    uint64_t mappedUpTo_ = 0;  // else: those of the records before this one are
    std::vector<uint32_t> deleted_;
    std::vector<uint8_t> cache_;
    uint64_t cacheFirst_ = 0;
    uint64_t cacheCount_ = 0;
    uint64_t changes_ = 0;
    DiskState known_;

    std::vector<uint8_t> oldScratch_, newScratch_, headerScratch_;
    bool hasAutoInc_ = false;
    bool exact_ = false;
    std::vector<MemoOp> memoScratch_;

    // A series of writes (beginWrites ... flush): records held in memory until it ends.
    bool batching_ = false;
    bool batchSynced_ = false;               // the file was looked at in this series
    bool batchDated_ = false;                // the header carries today's date
    uint64_t batchPresent_ = 0;              // records in the file as it is on disk
    uint64_t batchFileSize_ = 0;             // its length
    std::vector<uint8_t> batchHead_;         // the header as it is on disk
    RecordImages held_;                      // records changed and not yet written
    // To take the series back: the table as it was when it began, and the records a long
    // series already wrote over (as they were before).
    uint64_t seriesPresent_ = 0;
    uint64_t seriesFileSize_ = 0;
    std::vector<uint8_t> seriesHead_;
    RecordImages before_;
    bool spilled_ = false;
};

std::string readSmallFile(RandomFile& f, size_t max)
{
    std::string s(size_t(std::min<uint64_t>(f.size(), max)), '\0');
    s.resize(f.readAt(0, s.data(), s.size()));
    return s;
}

std::string codePageFromCpg(std::string s)
{
    while (!s.empty() && std::isspace(uint8_t(s.back())))
        s.pop_back();
    while (!s.empty() && std::isspace(uint8_t(s.front())))
        s.erase(s.begin());
    std::string u = upper(s);
    if (u == "UTF-8" || u == "UTF8" || u == "65001")
        return "UTF-8";
    if (!u.empty() && std::all_of(u.begin(), u.end(), [](char c) { return std::isdigit(uint8_t(c)); }) && u.size() <= 5)
        return "CP" + u;
    if (u.rfind("CP", 0) == 0 || u.rfind("ISO", 0) == 0 || u.rfind("WINDOWS-", 0) == 0)
        return u;
    if (u.rfind("ANSI ", 0) == 0)
        return "CP" + u.substr(5);
    return {};
}

// Decides the memo style of a .DBT from the version byte, or from its header.
MemoStyle dbtStyle(const DbfHeader& h, RandomFile& f)
{
    if (h.version == 0x83)
        return MemoStyle::Dbt3;
    if (h.family == Family::DBase4 || h.family == Family::DBase7)
        return MemoStyle::Dbt4;
    uint8_t b[22] = {};
    f.readAt(0, b, sizeof b);
    return (b[20] || b[21]) ? MemoStyle::Dbt4 : MemoStyle::Dbt3;
}

} // namespace

size_t setSeriesMemoryLimit(size_t bytes)
{
    return seriesLimit.exchange(bytes);
}

std::unique_ptr<Table> openFiles(const std::string& tableName, std::unique_ptr<RandomFile> dbf,
                                 const Companions& companions, const OpenOptions& options)
{
    uint8_t start[32] = {};
    size_t got = dbf->readAt(0, start, sizeof start);
    if (got < 32)
        throw Error(format(msg::kNotATable, {tableName}));
    uint32_t hl = uint32_t(start[8] | (start[9] << 8));
    std::vector<uint8_t> headerBytes(std::max<uint32_t>(hl, 32));
    headerBytes.resize(dbf->readAt(0, headerBytes.data(), headerBytes.size()));
    DbfHeader h = parseHeader(headerBytes.data(), headerBytes.size(), tableName);
    if (h.encrypted)
        throw Error("Tabelle " + tableName + " ist verschlüsselt und kann nicht geöffnet werden");

    // Code page: the caller's choice, else the header's, else a .CPG beside the table, else ANSI.
    std::string cpName = options.codePageOverride;
    if (cpName.empty() && h.family == Family::DBase7)
        cpName = codePageForDriverName(h.driverName);
    if (cpName.empty())
        cpName = codePageForLdid(h.ldid);
    if (cpName.empty() && companions.open) {
        if (auto cpg = companions.open(".CPG", false, nullptr))
            cpName = codePageFromCpg(readSmallFile(*cpg, 64));
    }
    if (cpName.empty())
        cpName = "CP1252";
    TextCodec codec;
    try {
        codec = TextCodec::forName(cpName);
    } catch (const Error&) {
        if (!options.codePageOverride.empty())
            throw;
        codec = TextCodec::forName(h.ldid == 0x68 ? "CP437" : "CP1252");
    }

    // Field names in the table's code page; nameless fields get a made-up name.
    for (size_t i = 0; i < h.fields.size(); ++i) {
        auto& f = h.fields[i];
        f.def.name = isAsciiName(f.rawName) ? f.rawName : codec.decode(f.rawName);
        if (f.def.name.empty())
            f.def.name = "FELD" + std::to_string(i + 1);
    }

    bool wantWrite = dbf->writable();
    auto table = std::make_unique<DbfTable>(tableName, std::move(dbf), std::move(h), std::move(headerBytes), codec);
    const DbfHeader& hh = table->header();
    if (options.readOnly)
        table->setReadOnly(msg::kReadOnly);
    if (!wantWrite)
        table->setReadOnly(companions.readOnlyReason.empty() ? std::string(msg::kReadOnly) : companions.readOnlyReason);

    if (hh.hasMemoFields) {
        const bool fox = hh.family == Family::FoxPro || hh.family == Family::VisualFoxPro;
        const char* order[2] = {fox ? ".FPT" : ".DBT", fox ? ".DBT" : ".FPT"};
        std::unique_ptr<RandomFile> mf;
        std::string ext, why;
        for (const char* e : order) {
            if (companions.open && (mf = companions.open(e, wantWrite, &why))) {
                ext = e;
                break;
            }
        }
        if (mf) {
            MemoStyle style = ext == ".FPT" ? MemoStyle::Fpt : dbtStyle(hh, *mf);
            bool memoWritable = mf->writable();
            table->setMemo(std::make_unique<MemoFile>(std::move(mf), style));
            if (wantWrite && !memoWritable)
                table->setReadOnly(why.empty() ? std::string(msg::kReadOnly) : why);
        } else {
            std::string stem = fs::path(tableName).stem().string();
            std::string problem = "Memodatei " + stem + order[0] + " zu Tabelle " + tableName +
                                  " fehlt; Memofelder können nicht gelesen werden";
            table->setMemoProblem(problem);
            table->setReadOnly(problem);
        }
    }
    const bool indexFlag = hh.tableFlags & 0x01;
    if (indexFlag || companions.indexFilePresent) {
        std::string what = companions.indexFilePresent ? companions.indexFileName
                                                       : std::string(hh.family == Family::FoxPro ||
                                                                             hh.family == Family::VisualFoxPro
                                                                         ? "strukturierter CDX-Index"
                                                                         : "Produktionsindex (MDX)");
        table->setReadOnly("Tabelle " + tableName + " hat einen Index (" + what +
                           "), den Kalvio nicht pflegt; sie ist nur zum Lesen geöffnet");
    }
    if (hh.hasUnknownTypes)
        table->setReadOnly("Tabelle " + tableName + " enthält Felder unbekannten Typs; sie ist nur zum Lesen geöffnet");
    if (!companions.mainFile.empty())
        table->guard(companions.mainFile);
    if (table->truncated())
        table->setReadOnly(format(msg::kDamaged, {tableName, "der Kopf nennt " + std::to_string(table->headerCount()) +
                                                                " Datensätze, die Datei enthält nur " +
                                                                std::to_string(table->present())}));
    return table;
}

std::unique_ptr<Table> open(const fs::path& file, const OpenOptions& options)
{
    // The header is read under the table's shared lock (after a dead writer's journal, if
    // any, was rolled back).
    io::TableGuard opening;
    opening.attach(file, file.filename().string());
    opening.beginRead();
    std::string why;
    // A folder in which no journal can be made: the table is only read.
    bool write = !options.readOnly;
    if (write && !(why = io::Journal::cannotJournal(file)).empty())
        write = false;
    auto dbf = openDiskFile(file, write, why.empty() ? &why : nullptr);
    Companions comp;
    comp.open = [file](const std::string& ext, bool wantWrite, std::string* whyReadOnly) -> std::unique_ptr<RandomFile> {
        auto p = findCompanion(file, ext);
        if (!p)
            return nullptr;
        return openDiskFile(*p, wantWrite, whyReadOnly);
    };
    for (const char* ext : {".MDX", ".CDX"}) {
        if (auto p = findCompanion(file, ext)) {
            comp.indexFilePresent = true;
            comp.indexFileName = p->filename().string();
            break;
        }
    }
    comp.readOnlyReason = why;
    comp.mainFile = file;
    return openFiles(file.filename().string(), std::move(dbf), comp, options);
}

} // namespace kalvio::dbase
