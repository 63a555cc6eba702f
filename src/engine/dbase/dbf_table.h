#pragma once
// A dBASE-family table (.DBF with its .DBT/.FPT memo file) opened from a file. The lock, the
// journal, series and the change counter come from io::GuardedTable, whose main file (data())
// is the .DBF. The work is split by job: opening and what the table says about itself in
// dbf_table.cpp; positions over live records, reading and taking up others' changes in
// dbf_read.cpp; the series of writes held in memory in dbf_series.cpp; updating, inserting and
// deleting records with their memos and the header in dbf_write.cpp.
#include "engine/dbase/dbase_internal.h"
#include "engine/dbase/dbf_record_images.h"
#include "engine/dbase/dbf_values.h"

#include "engine/io/guarded_table.h"
#include "engine/messages.h"
#include "engine/table.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kalvio::dbase {

class DbfTable : public io::GuardedTable {
public:
    // Opens `file` (.DBF) with its memo file. Throws Error with a German message.
    DbfTable(const std::filesystem::path& file, const OpenOptions& options);
    ~DbfTable() override;

    // ---- what the table is (dbf_table.cpp) ----

    const std::vector<FieldDef>& fields() const override { return defs_; }
    std::string damage() override;
    std::string formatName() const override { return familyName(h_.family); }
    std::string variant() const override;
    std::string textCodePage() const override { return codec_.name(); }
    void setExactValues(bool on) override { exact_ = on; }

    bool truncated() const { return present_ < headerCount_; }
    uint64_t headerCount() const { return headerCount_; }
    uint64_t present() const { return present_; }
    const DbfHeader& header() const { return h_; }

    // Decodes a record's fields (public for the benchmark-like bulk paths; dbf_read.cpp).
    void decodeRecord(const uint8_t* rec, uint64_t phys, Record& out, bool withBlobs);

protected:
    // ---- reading inside the guarded table's scopes (dbf_read.cpp) ----

    uint64_t countRecords() override;
    // Until every deletion flag was read, the records not yet looked at count as live.
    uint64_t countEstimate() override;
    uint64_t knownFrom(uint64_t pos) override;
    void readAt(uint64_t pos, Record& out, bool withBlobs) override;
    void readFieldsAt(uint64_t pos, Record& out, uint64_t fieldMask) override;
    bool readDecimalAt(uint64_t pos, size_t field, Value& out) override;
    Value readBlobAt(uint64_t pos, size_t field) override;
    // Another program (or a write taken back) changed the files: whatever this object holds
    // of them is read again (in a read scope at once: header, count, deletion map).
    void forgetCaches() override;

    // ---- writing inside the guarded table's scopes (dbf_write.cpp) ----

    uint64_t updateAt(uint64_t pos, const Record& rec) override { return update(pos, rec, ~uint64_t(0)); }
    uint64_t updateFieldsAt(uint64_t pos, const Record& rec, uint64_t fieldMask) override
    {
        return update(pos, rec, fieldMask);
    }
    uint64_t insertOne(const Record& rec) override { return insert(rec); }
    void deleteAt(uint64_t pos) override { remove(pos); }

    // ---- a series of writes: record images held in memory (dbf_series.cpp) ----

    void holdSeries() override;
    void writeBackSeries() override;
    void dropSeries() noexcept override;

private:
    // ---- opening (dbf_table.cpp) ----

    // Code page and field names from the header just read; the memo file and the reasons for
    // which the table is only read.
    void setUp(const std::filesystem::path& file, const OpenOptions& options);
    // The whole-file lock of the dBASE-family program whose lock scheme is known for this kind
    // of table (FoxPro: from 0x40000000; Clipper and dBASE III tables: from 1,000,000,000),
    // header lock byte included; none for dBASE IV and later, whose scheme is not documented.
    std::vector<io::LockRange> legacyLockRanges() const;

    uint64_t update(uint64_t pos, const Record& rec, uint64_t fieldMask);
    uint64_t insert(const Record& rec);
    void remove(uint64_t pos);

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

    Value loadMemo(const DbfField& f, uint64_t block);

    // ---- changes made through another table object or program (dbf_read.cpp) ----

    // What a cheap look at the file shows: the first 32 header bytes (count, last update) and
    // the size. (Changes that leave both alone are seen by the guard's change stamp.)
    struct DiskState {
        std::array<uint8_t, 32> head{};
        uint64_t size = 0;
        int64_t stamp = 0;
        bool operator==(const DiskState&) const = default;
    };

    DiskState diskState();
    // The state after this object's own write: the first 32 header bytes are the ones it holds
    // (it wrote them or they were already on disk), size and time come from the file.
    DiskState stateAfterOwnWrite();
    // Takes over what another object or program wrote since this object last looked: the
    // header (count, date, autoincrement values), the records present, the deletion map and the
    // cached records. Positions are counted anew when anything changed.
    void syncWithDisk();

    // ---- a series of writes held in memory (dbf_series.cpp) ----

    // The table as a series of writes finds it on disk.
    void startSeries(uint64_t fileSize);
    // After a write of this object: what the file looks like now (taken when the series of
    // writes ends, when there is one).
    void noteOwnWrite();
    // Keeps a record image until the series ends; replaces an earlier image of the same record.
    void holdRecord(uint64_t phys, const uint8_t* data) { held_.put(phys, data); }
    // Writes the held records in runs of neighbours: records added during the series first
    // (nothing on disk counts them yet), then the others, then the header with the new count.
    void writeHeld(const std::vector<uint64_t>& order);
    // Puts the table back as the running series found it: in memory, and on disk where a long
    // series wrote already. Held records must have been dropped.
    void restoreSeriesStart();
    // A long series writes what it holds now and then goes on holding. The records it overwrites
    // are kept first, so that the series can still be taken back.
    void spillHeld();
    // The held records could not be written: what a long series wrote before is taken back
    // too (the file stays as the series found it), and the object takes up the state on disk.
    void abandonSeries();
    void clearHeld() { held_.clear(); }
    // The held records could not be written: the object takes up the state on disk again.
    void forgetHeld();

    // ---- records and positions (dbf_read.cpp) ----

    // The record as it is in the file now (not from the cache); refused when it is gone or, for
    // an update, deleted by someone else meanwhile.
    std::vector<uint8_t> storedRecord(uint64_t phys, bool deletedOk = false);
    void storedRecordInto(uint64_t phys, std::vector<uint8_t>& rec, bool deletedOk = false);
    // One pass over the deletion flags (on from where a scan got to), the first time the count
    // or a position far ahead is needed.
    void ensureMap();
    // A scan notes the deletion flags of the records it reads anyway: those in the read buffer
    // from where the map ends.
    void mapFurther();
    // The physical record of live position pos, mapping the deletion flags only as far as
    // needed; false when the records present end before it.
    bool locate(uint64_t pos, uint64_t& phys);
    // Records the header counts but the file no longer holds (cut short by a crash, say) are
    // not shown: a row that cannot be read is no row. damage() tells about them.
    uint64_t liveCount() const { return present_ - deleted_.size(); }
    uint64_t physicalFor(uint64_t pos);
    const uint8_t* recordBytes(uint64_t phys);

    // ---- writing (dbf_write.cpp) ----

    void checkWritable();
    void blankRecord(std::vector<uint8_t>& buf);
    // Encodes the fields of the mask into buf; nothing is written yet. old: the stored record
    // (update), whose bytes buf holds for the fields left out.
    void encodeRecord(const Record& rec, std::vector<uint8_t>& buf, const std::vector<uint8_t>* old,
                      std::vector<MemoOp>& memos, uint64_t fieldMask = ~uint64_t(0));
    void encodeAutoInc(const EncodeContext& c, const DbfField& f, const Value& v, std::vector<uint8_t>& buf,
                       const std::vector<uint8_t>* old);
    void applyMemos(std::vector<MemoOp>& memos, std::vector<uint8_t>& buf);
    void writeRecord(uint64_t phys, const uint8_t* data, bool append);
    // Record count, last-update date, and any descriptor that changed (autoincrement values).
    void touchHeader(const std::vector<uint8_t>& before);

    std::string name_;
    io::HeldFile& file_;   // the guarded table's main file, the .DBF
    bool opened_ = false;  // the header has been read (nothing is cached before)
    DbfHeader h_;
    std::vector<uint8_t> headerBytes_;
    TextCodec codec_;
    std::vector<FieldDef> defs_;
    std::unique_ptr<MemoFile> memo_;
    std::string memoProblem_;
    uint64_t headerCount_ = 0;
    uint64_t present_ = 0;
    bool mapped_ = false;     // every deletion flag is in deleted_
    uint64_t mappedUpTo_ = 0;  // else: those of the records before this one are
    std::vector<uint32_t> deleted_;
    std::vector<uint8_t> cache_;
    uint64_t cacheFirst_ = 0;
    uint64_t cacheCount_ = 0;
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

} // namespace kalvio::dbase
