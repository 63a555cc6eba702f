// Writing Paradox tables in place: update, insert, delete.
//
// Every operation first validates and encodes the whole record (nothing touches the file
// before that), then changes blocks through an undo journal: block images in one write each,
// the .PX and .MB alongside, the header last. Any failure puts every file back as it was.
//
// Keyed tables keep their chain in key order: a record goes into the block of its key
// predecessor; a full block splits in half, except at the end of the chain, where a new block
// simply follows. A block that becomes empty goes to the free list (block 1 of the chain takes
// its successor's records instead), and new blocks come from the free list first. The primary
// index is changed along one root-to-leaf path per block change.
#include "engine/paradox/paradox_table.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/paradox/codec_encode.h"
#include "engine/paradox/create.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/mb_writer.h"
#include "engine/paradox/px_writer.h"
#include "engine/paradox/write_journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace kalvio::paradox {

namespace {

bool isBlobCode(uint8_t code)
{
    return code == kCodeMemo || code == kCodeBlob || code == kCodeFmtMemo || code == kCodeOLE || code == kCodeGraphic;
}

// What an operation may change in the header (the counts and chain ends, and the bytes up to
// the end of the extension), kept to be put back when it fails.
class HeaderState {
public:
    explicit HeaderState(const Header& h)
        : rawSize_(std::min<size_t>(h.raw.size(), off::kExtensionEnd)), recordCount_(h.recordCount),
          autoIncrement_(h.autoIncrement), usedBlocks_(h.usedBlocks), fileBlocks_(h.fileBlocks),
          firstBlock_(h.firstBlock), lastBlock_(h.lastBlock), firstFreeBlock_(h.firstFreeBlock)
    {
        std::copy_n(h.raw.begin(), rawSize_, raw_.begin());
    }
    void restore(Header& h) const
    {
        std::copy_n(raw_.begin(), std::min(rawSize_, h.raw.size()), h.raw.begin());
        h.recordCount = recordCount_;
        h.autoIncrement = autoIncrement_;
        h.usedBlocks = usedBlocks_;
        h.fileBlocks = fileBlocks_;
        h.firstBlock = firstBlock_;
        h.lastBlock = lastBlock_;
        h.firstFreeBlock = firstFreeBlock_;
    }

private:
    std::array<uint8_t, off::kExtensionEnd> raw_{};
    size_t rawSize_;
    uint32_t recordCount_, autoIncrement_;
    uint16_t usedBlocks_, fileBlocks_, firstBlock_, lastBlock_, firstFreeBlock_;
};

} // namespace

class TableWriter {
public:
    explicit TableWriter(ParadoxTable& t) : t_(t), h_(t.header_) { pxFile_.setJournal(t.guard().journal()); }

    uint64_t insert(const Record& rec);
    // Writes the fields of `fieldMask` (see forEachMasked); the others keep their stored bytes.
    uint64_t update(uint64_t pos, const Record& rec, uint64_t fieldMask);
    void remove(uint64_t pos);

private:
    using Image = std::vector<uint8_t>;

    struct PendingBlob {
        size_t field;
        std::string data;
    };

    // Encoding --------------------------------------------------------------------------------
    void checkWritable();
    // The key layout and checks that follow from the header.
    void setUp();
    // Encodes every non-blob field into `out`; blob payloads go to `blobs`. `old` is the stored
    // record for an update (BlobStub and blank autoincrement keep its bytes, as do the fields
    // outside `fieldMask`), null for an insert.
    void encodeRecord(const Record& rec, Image& out, std::vector<PendingBlob>& blobs, const uint8_t* old,
                      uint64_t fieldMask = ~uint64_t(0));
    void assignAutoInc(Image& out, const Record& rec);
    void storeBlobs(Image& out, std::vector<PendingBlob>& blobs);
    void releaseBlobs(const uint8_t* rec, const std::vector<size_t>& fields);

    // Keys ------------------------------------------------------------------------------------
    size_t keySize() const { return keySize_; }
    int compareKeys(const uint8_t* a, const uint8_t* b) const;
    std::string keyOf(const uint8_t* rec) const { return std::string(reinterpret_cast<const char*>(rec), keySize_); }
    // Chain index of the block a key belongs to (its predecessor's block) and the record index
    // within it where the key would go; `equal` when a record with this key exists there.
    void locate(const uint8_t* rec, size_t& chainIndex, uint32_t& index, bool& equal);

    // Blocks ----------------------------------------------------------------------------------
    uint32_t recSize() const { return h_.recordSize; }
    uint32_t blockSize() const { return h_.blockSize(); }
    uint32_t capacity() const { return h_.recordsPerBlock(); }
    Image readBlock(uint32_t b);
    void writeBlock(uint32_t b, const Image& img);
    static uint32_t countOf(const Image& img, uint32_t recSize);
    void setCount(Image& img, uint32_t n);
    uint8_t* recAt(Image& img, uint32_t i) { return img.data() + 6 + size_t(i) * recSize(); }
    uint32_t allocBlock();
    void freeBlock(uint32_t b);
    void setPrev(uint32_t b, uint32_t prev);
    void setNext(uint32_t b, uint32_t next);

    // Raw operations on encoded records --------------------------------------------------------
    uint64_t insertRaw(const Image& rec);
    void removeRaw(uint64_t pos);

    // Index -----------------------------------------------------------------------------------
    PxWriter* px();
    // The .PX file this operation writes: the table's own while a series runs.
    io::HeldFile& pxFile() { return t_.batching_ ? t_.pxw_ : pxFile_; }
    template <class F> void pxDo(F f);
    void finishIndex();

    // Transaction -----------------------------------------------------------------------------
    template <class F> auto run(F f) -> decltype(f());
    void writeHeader();

    ParadoxTable& t_;
    Header& h_;
    WriteJournal journal_;
    size_t keySize_ = 0;
    bool keyed_ = false;
    SortKind sortKind_ = SortKind::Binary;

    io::HeldFile pxFile_;
    std::unique_ptr<PxWriter> px_;
    bool pxBroken_ = false;
    bool pxTried_ = false;
    std::unique_ptr<MbWriter> mb_;
};

// ---------------------------------------------------------------------------------------------

void TableWriter::checkWritable()
{
    if (t_.isReadOnly())
        throw Error(t_.readOnlyReason());
    if (t_.batching_) {
        // A series holds its writes in memory; a great many are written back on the way.
        if (t_.db_.bufferedBytes() + t_.pxw_.bufferedBytes() + t_.mb_.bufferedBytes() > t_.maxBuffered_)
            t_.writeHeld(false);
        t_.bufferInSeries(t_.db_);
    }
    if (t_.batching_ && t_.seriesLooked_ && t_.db_.isBuffering()) {
        // Within a series only this object writes: the header in memory is the file's.
        t_.fileSize_ = t_.db_.size();
        setUp();
        return;
    }
    // Another object (the grid and an SQL statement, say) may have written the table since this
    // one last looked: then start from the header on disk, not from a stale copy. (In a series
    // the header is read from the held pages after the first write.)
    std::array<uint8_t, off::kExtensionEnd> now;
    const size_t compared = std::min<size_t>(h_.raw.size(), now.size());
    t_.db_.readExact(0, now.data(), compared);
    t_.fileSize_ = t_.db_.size();
    // In a series nothing else writes the held pages: the cached block stays good.
    if (!t_.db_.isBuffering())
        t_.invalidateBlockCache();
    if (!std::equal(now.begin(), now.begin() + std::ptrdiff_t(compared), h_.raw.begin())) {
        std::vector<uint8_t> head(h_.headerSize);
        t_.db_.readExact(0, head.data(), head.size());
        t_.header_ = parseHeader(head, t_.displayName());
        t_.map_.clear();
        t_.mapBuilt_ = false;
        t_.invalidateBlockCache();
        t_.countChange();
    }
    t_.seriesLooked_ = t_.batching_;
    setUp();
}

void TableWriter::setUp()
{
    keyed_ = h_.isKeyed() && h_.keyFieldCount > 0;
    keySize_ = 0;
    if (keyed_)
        for (size_t i = 0; i < h_.keyFieldCount && i < h_.fields.size(); ++i)
            keySize_ += size_t(h_.fields[i].width);
    sortKind_ = sortKindFor(h_);
    if (h_.recordSize == 0 || capacity() == 0)
        t_.damaged("Datensatzlänge ungültig");
}

void TableWriter::encodeRecord(const Record& rec, Image& out, std::vector<PendingBlob>& blobs, const uint8_t* old,
                               uint64_t fieldMask)
{
    const auto& fields = h_.fields;
    if (rec.size() != fields.size())
        throw Error("Der Datensatz hat " + std::to_string(rec.size()) + " Werte, die Tabelle " + t_.displayName() +
                    " aber " + std::to_string(fields.size()) + " Felder");
    out.assign(recSize(), 0);
    for (size_t i = 0; i < fields.size(); ++i) {
        const HeaderField& f = fields[i];
        const FieldDef& def = t_.fields_[i];
        uint8_t* dst = out.data() + f.offset;
        const Value& v = rec[i];
        if (old && !maskHas(fieldMask, i)) {
            std::memcpy(dst, old + f.offset, size_t(f.width));
            continue;
        }
        if (isBlobCode(f.code)) {
            if (v.kind() == Value::Kind::BlobStub) {
                if (!old)
                    throw Error(format(msg::kFieldNotEditable, {def.name}));
                std::memcpy(dst, old + f.offset, size_t(f.width));
                continue;
            }
            std::string data = blobPayload(f, def, v, *t_.cp_);
            if (!data.empty())
                blobs.push_back({i, std::move(data)});
            continue;
        }
        if (f.code == kCodeAutoInc && v.isNull() && old) {
            std::memcpy(dst, old + f.offset, size_t(f.width));
            continue;
        }
        if (!fieldTypeForCode(f.code)) {
            // A field type the engine does not know: keep what is stored.
            if (old)
                std::memcpy(dst, old + f.offset, size_t(f.width));
            continue;
        }
        encodeField(f, def, v, *t_.cp_, dst, t_.exact_);
    }
}

void TableWriter::assignAutoInc(Image& out, const Record& rec)
{
    uint32_t last = h_.autoIncrement;
    bool any = false;
    for (size_t i = 0; i < h_.fields.size(); ++i) {
        const HeaderField& f = h_.fields[i];
        if (f.code != kCodeAutoInc)
            continue;
        any = true;
        uint8_t* dst = out.data() + f.offset;
        if (rec[i].isNull()) {
            if (last >= 2147483647u)
                throw Error(format(msg::kOutOfRange, {std::to_string(int64_t(last) + 1), t_.fields_[i].name}));
            ++last;
            encodeIntRaw(dst, 4, int64_t(last));
        } else if (auto v = decodeInt(dst, 4); v && *v > int64_t(last)) {
            last = uint32_t(*v);
        }
    }
    if (any && h_.fileVersion >= 5) {
        h_.autoIncrement = last;
        putLe32(&h_.raw[off::kAutoInc], last);
    }
}

void TableWriter::storeBlobs(Image& out, std::vector<PendingBlob>& blobs)
{
    for (auto& b : blobs) {
        const HeaderField& f = h_.fields[b.field];
        uint8_t* dst = out.data() + f.offset;
        size_t leader = size_t(f.width) - 10;
        BlobRef ref;
        if (b.data.size() <= leader) {
            std::memcpy(dst, b.data.data(), b.data.size());
            ref.length = uint32_t(b.data.size());
        } else {
            if (!mb_) {
                if (!t_.mbPath_) {
                    // A table with blob fields but no .MB yet: start one.
                    std::filesystem::path p = companionPath(t_.path_, ".MB");
                    std::vector<uint8_t> head = buildMbHeader();
                    if (t_.key_)
                        encryptMb(head.data(), head.size(), t_.key_);
                    if (io::File made; !made.tryCreate(p))
                        throw Error(format(msg::kCannotCreate, {p.string()}));
                    try {
                        io::HeldFile nf;
                        nf.setJournal(t_.guard().journal());
                        nf.open(p, true);
                        nf.markCreated();
                        nf.writeAt(0, head.data(), head.size());
                    } catch (...) {
                        std::error_code ec;
                        std::filesystem::remove(p, ec);
                        throw;
                    }
                    t_.mbPath_ = p;
                    t_.mbCreated_ = t_.batching_;
                }
                io::HeldFile& mb = t_.mbFile();
                if (!mb.isWritable())
                    throw Error(format(msg::kCannotWrite, {mb.path().string()}));
                t_.bufferInSeries(mb);
                mb_ = std::make_unique<MbWriter>(mb, journal_, t_.key_);
            }
            std::memcpy(dst, b.data.data(), leader);
            ref = mb_->write(b.data);
        }
        encodeBlobRef(dst, f.width, ref);
    }
}

void TableWriter::releaseBlobs(const uint8_t* rec, const std::vector<size_t>& fields)
{
    for (size_t i : fields) {
        const HeaderField& f = h_.fields[i];
        BlobRef r = decodeBlobRef(rec + f.offset, f.width);
        if (r.length == 0 || r.mbOffset == 0 || r.length <= size_t(f.width) - 10)
            continue;
        if (!t_.mbPath_)
            continue;
        if (!mb_) {
            io::HeldFile& mb = t_.mbFile();
            if (!mb.isWritable())
                throw Error(format(msg::kCannotWrite, {mb.path().string()}));
            t_.bufferInSeries(mb);
            mb_ = std::make_unique<MbWriter>(mb, journal_, t_.key_);
        }
        mb_->release(r);
    }
}

// Keys -----------------------------------------------------------------------------------------

int TableWriter::compareKeys(const uint8_t* a, const uint8_t* b) const
{
    for (size_t i = 0; i < h_.keyFieldCount && i < h_.fields.size(); ++i) {
        const HeaderField& f = h_.fields[i];
        if (f.code != kCodeAlpha) {
            // Numbers, dates and times are stored so that their bytes sort in value order.
            int c = std::memcmp(a + f.offset, b + f.offset, size_t(f.width));
            if (c)
                return c < 0 ? -1 : 1;
            continue;
        }
        Value va = decodeField(f, a, *t_.cp_);
        Value vb = decodeField(f, b, *t_.cp_);
        int c = compareKeyValues(va, vb, sortKind_);
        if (c)
            return c;
    }
    int c = std::memcmp(a, b, keySize_);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void TableWriter::locate(const uint8_t* rec, size_t& chainIndex, uint32_t& index, bool& equal)
{
    BlockMap& map = t_.blockMap();
    equal = false;
    size_t n = map.size();
    // The key of a block's first record: a plain table reads just those bytes.
    Image probe;
    auto firstOf = [&](size_t i) -> const Image& {
        const uint32_t b = map[i].block;
        const size_t want = 6 + keySize_;
        if (t_.key_ || t_.blockOffset(b) + want > t_.fileSize_) {
            const uint8_t* blk = t_.loadBlock(b);
            probe.assign(blk + 6, blk + 6 + recSize());
            return probe;
        }
        probe.assign(std::max<size_t>(want, 6 + recSize()), 0);
        t_.db_.readAt(t_.blockOffset(b), probe.data(), want);
        probe.erase(probe.begin(), probe.begin() + 6);
        return probe;
    };
    // The last block whose first key is <= the key; the common case of a growing key first.
    size_t chosen = 0;
    if (compareKeys(firstOf(n - 1).data(), rec) <= 0) {
        chosen = n - 1;
    } else {
        size_t lo = 0, hi = n - 1; // blocks [lo, hi) are candidates; block hi is known > key
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (compareKeys(firstOf(mid).data(), rec) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        chosen = lo == 0 ? 0 : lo - 1;
    }
    chainIndex = chosen;
    Image blk = readBlock(map[chosen].block);
    uint32_t c = countOf(blk, recSize());
    uint32_t lo = 0, hi = c;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int cmp = compareKeys(blk.data() + 6 + size_t(mid) * recSize(), rec);
        if (cmp < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    index = lo;
    if (lo < c && compareKeys(blk.data() + 6 + size_t(lo) * recSize(), rec) == 0)
        equal = true;
}

// Blocks ---------------------------------------------------------------------------------------

TableWriter::Image TableWriter::readBlock(uint32_t b)
{
    const uint8_t* p = t_.loadBlock(b);
    return Image(p, p + blockSize());
}

void TableWriter::writeBlock(uint32_t b, const Image& img)
{
    uint64_t offset = t_.blockOffset(b);
    t_.invalidateBlockCache();
    if (t_.key_) {
        Image enc = img;
        encryptBlock(enc.data(), enc.size(), t_.key_, b);
        journal_.write(t_.db_, offset, enc.data(), enc.size());
    } else {
        journal_.write(t_.db_, offset, img.data(), img.size());
    }
    t_.fileSize_ = std::max<uint64_t>(t_.fileSize_, offset + img.size());
}

uint32_t TableWriter::countOf(const Image& img, uint32_t recSize)
{
    int16_t last = int16_t(le16(img.data() + 4));
    return last < 0 ? 0 : uint32_t(last) / recSize + 1;
}

void TableWriter::setCount(Image& img, uint32_t n)
{
    int v = n == 0 ? -int(recSize()) : int((n - 1) * recSize());
    putLe16(img.data() + 4, uint16_t(int16_t(v)));
    // Bytes after the last record are stale: keep them zero.
    size_t used = 6 + size_t(n) * recSize();
    std::fill(img.begin() + std::ptrdiff_t(used), img.end(), uint8_t(0));
}

uint32_t TableWriter::allocBlock()
{
    uint32_t b = h_.firstFreeBlock;
    if (b != 0 && b <= h_.fileBlocks && t_.blockOffset(b) < t_.fileSize_) {
        Image img = readBlock(b);
        h_.firstFreeBlock = le16(img.data());
        if (h_.firstFreeBlock > h_.fileBlocks)
            h_.firstFreeBlock = 0;
    } else {
        h_.firstFreeBlock = 0;
        if (h_.fileBlocks >= 0xFFFF)
            throw Error("Tabelle " + t_.displayName() + " ist voll (65535 Blöcke)");
        b = ++h_.fileBlocks;
    }
    ++h_.usedBlocks;
    return b;
}

void TableWriter::freeBlock(uint32_t b)
{
    Image img(blockSize(), 0);
    putLe16(img.data(), uint16_t(h_.firstFreeBlock));
    setCount(img, 0);
    writeBlock(b, img);
    h_.firstFreeBlock = uint16_t(b);
    if (h_.usedBlocks)
        --h_.usedBlocks;
}

void TableWriter::setPrev(uint32_t b, uint32_t prev)
{
    Image img = readBlock(b);
    putLe16(img.data() + 2, uint16_t(prev));
    writeBlock(b, img);
}

void TableWriter::setNext(uint32_t b, uint32_t next)
{
    Image img = readBlock(b);
    putLe16(img.data(), uint16_t(next));
    writeBlock(b, img);
}

// Index ----------------------------------------------------------------------------------------

PxWriter* TableWriter::px()
{
    if (!keyed_ || pxBroken_)
        return nullptr;
    if (px_)
        return px_.get();
    if (pxTried_)
        return nullptr;
    pxTried_ = true;
    if (!t_.pxPath_) {
        pxBroken_ = true; // built from the chain at the end
        return nullptr;
    }
    io::HeldFile& pf = pxFile();
    if (!pf.isWritable() && (!pf.tryOpen(*t_.pxPath_, true) || !pf.isWritable()))
        throw Error(format(msg::kCannotWrite, {t_.pxPath_->string()}));
    t_.bufferInSeries(pf);
    auto cmp = [this](const uint8_t* a, const uint8_t* b) {
        // Index entries hold just the key fields, laid out as at the start of a record.
        return compareKeys(a, b);
    };
    px_ = std::make_unique<PxWriter>(pf, journal_, keySize_, cmp);
    try {
        px_->load();
    } catch (const PxMismatch&) {
        pxBroken_ = true;
        return nullptr;
    }
    return px_.get();
}

template <class F> void TableWriter::pxDo(F f)
{
    PxWriter* p = px();
    if (!p)
        return;
    try {
        f(*p);
    } catch (const PxMismatch&) {
        pxBroken_ = true;
    }
}

void TableWriter::finishIndex()
{
    if (!keyed_)
        return;
    if (!pxBroken_) {
        if (px_)
            px_->finish();
        return;
    }
    // The index did not match (or was missing): write a new one from the chain.
    io::HeldFile& pf = pxFile();
    if (!t_.pxPath_) {
        std::filesystem::path p = companionPath(t_.path_, ".PX");
        std::vector<std::pair<uint8_t, uint8_t>> keyDesc;
        for (size_t i = 0; i < h_.keyFieldCount; ++i)
            keyDesc.emplace_back(h_.fields[i].code, h_.fields[i].sizeByte);
        std::string name;
        if (!t_.cp_->tryFromUtf8(p.filename().string(), name))
            name = "TABLE.PX";
        std::vector<uint8_t> head = buildPxHeader(keyDesc, int(keySize_), h_.blockSizeKiB,
                                                  std::max<int>(h_.fileVersion, 3), h_.sortOrder, name);
        if (io::File made; !made.tryCreate(p))
            throw Error(format(msg::kCannotCreate, {p.string()}));
        t_.pxPath_ = p;
        t_.pxCreated_ = t_.batching_;
        pf.close();
        pf.open(p, true);
        pf.markCreated();
        t_.bufferInSeries(pf);
        journal_.write(pf, 0, head.data(), head.size());
    } else if (!pf.isWritable()) {
        pf.open(*t_.pxPath_, true);
    }
    t_.bufferInSeries(pf);
    // Start from a clean header of our own when the old one is unusable.
    px_ = std::make_unique<PxWriter>(pf, journal_, keySize_,
                                     [this](const uint8_t* a, const uint8_t* b) { return compareKeys(a, b); });
    try {
        px_->load();
    } catch (const PxMismatch&) {
        std::vector<std::pair<uint8_t, uint8_t>> keyDesc;
        for (size_t i = 0; i < h_.keyFieldCount; ++i)
            keyDesc.emplace_back(h_.fields[i].code, h_.fields[i].sizeByte);
        std::string name;
        t_.cp_->tryFromUtf8(t_.pxPath_->filename().string(), name);
        std::vector<uint8_t> head = buildPxHeader(keyDesc, int(keySize_), h_.blockSizeKiB,
                                                  std::max<int>(h_.fileVersion, 3), h_.sortOrder, name);
        journal_.truncate(pf, 0);
        journal_.write(pf, 0, head.data(), head.size());
        px_->load();
    }
    std::vector<PxWriter::Entry> entries;
    BlockMap& map = t_.blockMap();
    entries.reserve(map.size());
    for (size_t i = 0; i < map.size(); ++i) {
        const uint8_t* blk = t_.loadBlock(map[i].block);
        entries.push_back({keyOf(blk + 6), map[i].block, map[i].count});
    }
    px_->rebuild(entries);
    px_->finish();
}

// Raw operations -------------------------------------------------------------------------------

uint64_t TableWriter::insertRaw(const Image& rec)
{
    BlockMap& map = t_.blockMap();
    const uint32_t R = recSize();
    if (map.empty()) {
        uint32_t b = allocBlock();
        Image img(blockSize(), 0);
        setCount(img, 1);
        std::memcpy(recAt(img, 0), rec.data(), R);
        writeBlock(b, img);
        map.append(b, 1);
        h_.firstBlock = uint16_t(b);
        h_.lastBlock = uint16_t(b);
        if (keyed_) {
            PxWriter* p = px();
            if (p && p->empty())
                pxDo([&](PxWriter& x) { x.insertFirst({keyOf(rec.data()), b, 1}); });
            else
                pxBroken_ = true;
        }
        return 0;
    }

    size_t ci;
    uint32_t at;
    if (keyed_) {
        bool equal;
        locate(rec.data(), ci, at, equal);
        if (equal)
            throw Error(msg::kKeyViolation);
    } else {
        ci = map.size() - 1;
        at = map[ci].count;
    }
    const uint32_t b = map[ci].block;
    Image img = readBlock(b);
    const uint32_t c = countOf(img, R);
    const std::string oldFirst = c ? keyOf(recAt(img, 0)) : std::string();

    if (c < capacity()) {
        std::memmove(recAt(img, at + 1), recAt(img, at), size_t(c - at) * R);
        std::memcpy(recAt(img, at), rec.data(), R);
        setCount(img, c + 1);
        writeBlock(b, img);
        map.setCount(ci, c + 1);
        if (keyed_) {
            std::string first = keyOf(recAt(img, 0));
            pxDo([&](PxWriter& x) {
                if (first != oldFirst)
                    x.setKeyAndCount(oldFirst, b, first, c + 1);
                else
                    x.setCount(first, b, c + 1);
            });
        }
        return map.startOf(ci) + at;
    }

    const uint32_t next = le16(img.data());
    const bool lastInChain = ci + 1 == map.size();
    const uint32_t nb = allocBlock();
    Image nimg(blockSize(), 0);
    putLe16(nimg.data(), uint16_t(next));
    putLe16(nimg.data() + 2, uint16_t(b));
    uint64_t pos;
    uint32_t keep;
    if (lastInChain && at == c) {
        // The end of the chain: a new block follows, the full one stays as it is.
        setCount(nimg, 1);
        std::memcpy(recAt(nimg, 0), rec.data(), R);
        keep = c;
        pos = map.startOf(ci) + c;
    } else {
        // Split in half, then put the record where it belongs.
        Image all(size_t(c + 1) * R);
        std::memcpy(all.data(), recAt(img, 0), size_t(at) * R);
        std::memcpy(all.data() + size_t(at) * R, rec.data(), R);
        std::memcpy(all.data() + size_t(at + 1) * R, recAt(img, at), size_t(c - at) * R);
        keep = (c + 1) / 2;
        std::memcpy(recAt(img, 0), all.data(), size_t(keep) * R);
        setCount(img, keep);
        std::memcpy(recAt(nimg, 0), all.data() + size_t(keep) * R, size_t(c + 1 - keep) * R);
        setCount(nimg, c + 1 - keep);
        pos = map.startOf(ci) + at;
    }
    putLe16(img.data(), uint16_t(nb));
    writeBlock(nb, nimg);
    writeBlock(b, img);
    if (next)
        setPrev(next, nb);
    else
        h_.lastBlock = uint16_t(nb);
    const uint32_t moved = countOf(nimg, R);
    map.setCount(ci, keep);
    map.insertAt(ci + 1, nb, moved);
    if (keyed_) {
        std::string first = keyOf(recAt(img, 0));
        std::string newFirst = keyOf(recAt(nimg, 0));
        pxDo([&](PxWriter& x) {
            if (first != oldFirst || keep != c)
                x.setKeyAndCount(oldFirst, b, first, keep);
            x.insertAfter(first, b, {newFirst, nb, moved});
        });
    }
    return pos;
}

void TableWriter::removeRaw(uint64_t pos)
{
    BlockMap& map = t_.blockMap();
    const uint32_t R = recSize();
    const size_t ci = map.indexOf(pos);
    const uint32_t b = map[ci].block;
    Image img = readBlock(b);
    const uint32_t c = countOf(img, R);
    const uint32_t at = uint32_t(pos - map.startOf(ci));
    if (at >= c)
        t_.damaged("Datensatz " + std::to_string(pos + 1) + " fehlt in Block " + std::to_string(b));
    const std::string oldFirst = keyOf(recAt(img, 0));
    std::memmove(recAt(img, at), recAt(img, at + 1), size_t(c - at - 1) * R);
    setCount(img, c - 1);

    if (c - 1 > 0) {
        writeBlock(b, img);
        map.setCount(ci, c - 1);
        if (keyed_) {
            std::string first = keyOf(recAt(img, 0));
            pxDo([&](PxWriter& x) {
                if (first != oldFirst)
                    x.setKeyAndCount(oldFirst, b, first, c - 1);
                else
                    x.setCount(first, b, c - 1);
            });
        }
        return;
    }

    if (map.size() == 1) {
        // The last record is gone: the table is empty again, header and nothing else.
        journal_.truncate(t_.db_, h_.headerSize);
        t_.fileSize_ = h_.headerSize;
        t_.invalidateBlockCache();
        h_.usedBlocks = 0;
        h_.fileBlocks = 0;
        h_.firstBlock = 0;
        h_.lastBlock = 0;
        h_.firstFreeBlock = 0;
        map.clear();
        if (keyed_)
            pxDo([&](PxWriter& x) { x.rebuild({}); });
        return;
    }

    if (ci == 0) {
        // The first block of the chain stays: it takes over its successor's records.
        const uint32_t s = map[1].block;
        Image simg = readBlock(s);
        const uint32_t sc = countOf(simg, R);
        const uint32_t after = le16(simg.data());
        const std::string sFirst = keyOf(recAt(simg, 0));
        putLe16(simg.data(), uint16_t(after));
        putLe16(simg.data() + 2, 0);
        writeBlock(b, simg);
        if (after)
            setPrev(after, b);
        else
            h_.lastBlock = uint16_t(b);
        freeBlock(s);
        map.setCount(0, sc);
        map.removeAt(1);
        if (keyed_)
            pxDo([&](PxWriter& x) {
                x.remove(sFirst, s);
                x.setKeyAndCount(oldFirst, b, sFirst, sc);
            });
        return;
    }

    // A block in the middle or at the end: unlink it and free it.
    const uint32_t prev = map[ci - 1].block;
    const uint32_t next = ci + 1 < map.size() ? map[ci + 1].block : 0;
    setNext(prev, next);
    if (next)
        setPrev(next, prev);
    else
        h_.lastBlock = uint16_t(prev);
    freeBlock(b);
    map.removeAt(ci);
    if (keyed_)
        pxDo([&](PxWriter& x) { x.remove(oldFirst, b); });
}

// Transaction ----------------------------------------------------------------------------------

void TableWriter::writeHeader()
{
    std::vector<uint8_t>& raw = h_.raw;
    putLe32(&raw[off::kRecordCount], h_.recordCount);
    putLe16(&raw[off::kUsedBlocks], h_.usedBlocks);
    putLe16(&raw[off::kFileBlocks], h_.fileBlocks);
    putLe16(&raw[off::kFirstBlock], h_.firstBlock);
    putLe16(&raw[off::kLastBlock], h_.lastBlock);
    putLe16(&raw[0x3A], h_.fileBlocks);
    putLe16(&raw[off::kFirstFreeBlock], h_.firstFreeBlock);
    raw[off::kModified1] = 0;
    raw[off::kModified2] = 0;
    size_t end = off::kFixedEnd;
    if (h_.hasExtension && raw.size() >= off::kExtensionEnd) {
        putLe16(&raw[0x70], uint16_t(le16(&raw[0x70]) + 1));
        end = off::kExtensionEnd;
    }
    // The header is the operation's last write: held in memory, nothing can fail after it, so
    // it needs no undo there.
    if (t_.db_.isBuffering())
        t_.db_.writeAt(0, raw.data(), std::min(end, raw.size()));
    else
        journal_.write(t_.db_, 0, raw.data(), std::min(end, raw.size()));
}

template <class F> auto TableWriter::run(F f) -> decltype(f())
{
    const HeaderState saved(h_);
    const uint64_t savedSize = t_.fileSize_;
    const bool savedMb = t_.mbPath_.has_value(), savedPx = t_.pxPath_.has_value();
    try {
        auto result = f();
        if (mb_)
            mb_->finish();
        finishIndex();
        writeHeader();
        journal_.commit();
        return result;
    } catch (...) {
        // Refused before anything was written (a duplicate key, say): the block map is intact.
        const bool wrote = journal_.touched();
        journal_.rollback();
        saved.restore(h_);
        t_.fileSize_ = savedSize;
        if (wrote) {
            t_.map_.clear();
            t_.mapBuilt_ = false;
        }
        t_.invalidateBlockCache();
        // Companion files this operation created are removed again.
        std::error_code ec;
        if (!savedMb && t_.mbPath_) {
            t_.mb_.close();
            std::filesystem::remove(*t_.mbPath_, ec);
            t_.mbPath_.reset();
            t_.mbCreated_ = false;
        }
        if (!savedPx && t_.pxPath_) {
            pxFile().close();
            std::filesystem::remove(*t_.pxPath_, ec);
            t_.pxPath_.reset();
            t_.pxCreated_ = false;
        }
        throw;
    }
}

// Operations -----------------------------------------------------------------------------------

uint64_t TableWriter::insert(const Record& rec)
{
    checkWritable();
    Image out;
    std::vector<PendingBlob> blobs;
    encodeRecord(rec, out, blobs, nullptr);
    return run([&] {
        assignAutoInc(out, rec);
        if (h_.recordCount >= 0x7FFFFFFFu)
            throw Error("Tabelle " + t_.displayName() + " ist voll");
        if (keyed_ && !blobs.empty() && t_.blockMap().size() > 0) {
            // Refuse a duplicate before any blob is written.
            size_t ci;
            uint32_t at;
            bool equal;
            locate(out.data(), ci, at, equal);
            if (equal)
                throw Error(msg::kKeyViolation);
        }
        storeBlobs(out, blobs);
        uint64_t pos = insertRaw(out);
        ++h_.recordCount;
        return pos;
    });
}

uint64_t TableWriter::update(uint64_t pos, const Record& rec, uint64_t fieldMask)
{
    checkWritable();
    if (pos >= t_.countRecords())
        throw Error("Datensatz " + std::to_string(pos + 1) + " existiert nicht in Tabelle " + t_.displayName());
    // The record's block, found once for reading it and (when the key stays) writing it.
    BlockMap& map = t_.blockMap();
    if (pos >= map.totalRecords())
        t_.damaged("Datensatz " + std::to_string(pos + 1) + " fehlt in der Blockkette");
    const size_t ci = map.indexOf(pos);
    const uint32_t b = map[ci].block;
    const uint32_t at = uint32_t(pos - map.startOf(ci));
    const uint8_t* stored = t_.loadBlock(b) + 6 + size_t(at) * recSize();
    Image old(stored, stored + recSize());
    Image out;
    std::vector<PendingBlob> blobs;
    encodeRecord(rec, out, blobs, old.data(), fieldMask);
    return run([&] {
        // AutoInc values set by hand move the counter along.
        for (size_t i = 0; i < h_.fields.size(); ++i)
            if (h_.fields[i].code == kCodeAutoInc && h_.fileVersion >= 5)
                if (auto v = decodeInt(out.data() + h_.fields[i].offset, 4); v && *v > int64_t(h_.autoIncrement)) {
                    h_.autoIncrement = uint32_t(*v);
                    putLe32(&h_.raw[off::kAutoInc], h_.autoIncrement);
                }
        bool keyChanged = keyed_ && std::memcmp(old.data(), out.data(), keySize_) != 0;
        if (keyChanged) {
            size_t newIndex;
            uint32_t newAt;
            bool equal;
            locate(out.data(), newIndex, newAt, equal);
            if (equal)
                throw Error(msg::kKeyViolation);
        }
        // Blobs: new values are written first; the replaced ones are released.
        std::vector<size_t> replaced;
        for (size_t i = 0; i < h_.fields.size(); ++i)
            if (isBlobCode(h_.fields[i].code) && maskHas(fieldMask, i) && rec[i].kind() != Value::Kind::BlobStub)
                replaced.push_back(i);
        storeBlobs(out, blobs);
        releaseBlobs(old.data(), replaced);
        if (!keyChanged) {
            if (!t_.key_ && t_.blockOffset(b) + blockSize() <= t_.fileSize_) {
                // A plain block that is whole on disk: only the record's bytes change.
                const uint64_t offset = t_.blockOffset(b) + 6 + uint64_t(at) * recSize();
                if (!mb_ && !px_ && !pxBroken_ && t_.db_.holds(offset, recSize()) && t_.db_.holds(0, off::kExtensionEnd))
                    t_.db_.writeAt(offset, out.data(), recSize());   // held: nothing after it can fail
                else
                    journal_.write(t_.db_, offset, out.data(), recSize());
                if (t_.cachedBlock_ == b)
                    std::memcpy(t_.blockBuf_.data() + 6 + size_t(at) * recSize(), out.data(), recSize());
                return pos;
            }
            Image img = readBlock(b);
            std::memcpy(recAt(img, at), out.data(), recSize());
            writeBlock(b, img);
            return pos;
        }
        removeRaw(pos);
        return insertRaw(out);
    });
}

void TableWriter::remove(uint64_t pos)
{
    checkWritable();
    if (pos >= t_.countRecords())
        throw Error("Datensatz " + std::to_string(pos + 1) + " existiert nicht in Tabelle " + t_.displayName());
    const uint8_t* stored = t_.recordBytes(pos);
    Image old(stored, stored + recSize());
    run([&] {
        std::vector<size_t> blobFields;
        for (size_t i = 0; i < h_.fields.size(); ++i)
            if (isBlobCode(h_.fields[i].code))
                blobFields.push_back(i);
        releaseBlobs(old.data(), blobFields);
        removeRaw(pos);
        --h_.recordCount;
        return 0;
    });
}

// ---------------------------------------------------------------------------------------------

void ParadoxTable::noteCreated(io::HeldFile& f) { f.markCreated(); }

uint64_t ParadoxTable::updateAt(uint64_t pos, const Record& rec)
{
    return TableWriter(*this).update(pos, rec, ~uint64_t(0));
}

uint64_t ParadoxTable::updateFieldsAt(uint64_t pos, const Record& rec, uint64_t fieldMask)
{
    return TableWriter(*this).update(pos, rec, fieldMask);
}

uint64_t ParadoxTable::insertOne(const Record& rec) { return TableWriter(*this).insert(rec); }

void ParadoxTable::deleteAt(uint64_t pos) { TableWriter(*this).remove(pos); }

// Series of writes -----------------------------------------------------------------------------

void ParadoxTable::holdSeries() { batching_ = true; }

void ParadoxTable::writeBackSeries()
{
    if (batching_)
        writeHeld(true);
}

void ParadoxTable::dropSeries() noexcept
{
    if (batching_)
        dropHeld();
}

void ParadoxTable::bufferInSeries(io::HeldFile& f)
{
    if (batching_ && f.isWritable() && !f.isBuffering())
        f.beginBuffering();
}

void ParadoxTable::writeHeld(bool last)
{
    io::HeldFile* files[] = {&mb_, &pxw_, &db_};
    size_t done = 0;
    try {
        for (; done < std::size(files); ++done) {
            if (last)
                files[done]->writeBack();
            else
                files[done]->spill();
        }
    } catch (...) {
        dropHeld();
        throw;
    }
    if (!last)
        return;
    for (io::HeldFile* f : files)
        f->endBuffering();
    pxw_.close();
    mbCreated_ = pxCreated_ = false;
    batching_ = false;
    seriesLooked_ = false;
}

void ParadoxTable::dropHeld() noexcept
{
    for (io::HeldFile* f : {&mb_, &pxw_, &db_})
        f->rollbackBuffering();
    pxw_.close();
    std::error_code ec;
    if (mbCreated_ && mbPath_) {
        mb_.close();
        std::filesystem::remove(*mbPath_, ec);
        mbPath_.reset();
    }
    if (pxCreated_ && pxPath_) {
        std::filesystem::remove(*pxPath_, ec);
        pxPath_.reset();
    }
    mbCreated_ = pxCreated_ = false;
    batching_ = false;
    seriesLooked_ = false;
}

void ParadoxTable::retakeDiskState() noexcept
{
    try {
        fileSize_ = db_.size();
        std::vector<uint8_t> head(size_t(std::min<uint64_t>(fileSize_, off::kFixedEnd)));
        db_.readExact(0, head.data(), head.size());
        if (head.size() == off::kFixedEnd) {
            const size_t headerSize = le16(head.data() + off::kHeaderSize);
            if (headerSize > off::kFixedEnd) {
                head.resize(size_t(std::min<uint64_t>(fileSize_, headerSize)));
                db_.readExact(0, head.data(), head.size());
            }
            header_ = parseHeader(head, displayName());
        }
    } catch (...) {
        // The header on disk is what the next operation compares against and reads again.
    }
    map_.clear();
    mapBuilt_ = false;
    invalidateBlockCache();
}

} // namespace kalvio::paradox
