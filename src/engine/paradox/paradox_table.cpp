// Reading Paradox tables: opening (header, code page, password), the block-chain map, records,
// blobs and key search.
#include "engine/paradox/paradox_table.h"

#include "engine/convert.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/paradox.h"
#include "engine/tablefile.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <system_error>

namespace kalvio::paradox {

namespace fs = std::filesystem;

namespace {

// The code page of a table: what the caller asks for, else the header's, else what the sort
// order implies, else the era's default (DOS code page 437 up to version 4, Windows 1252 after).
std::string codePageName(const Header& h, const OpenOptions& o)
{
    if (!o.codePageOverride.empty())
        return o.codePageOverride;
    if (h.codePage != 0)
        return CodePage::nameForNumber(h.codePage);
    const std::string& id = h.sortOrderId;
    if (id == "BLROM800" || h.sortOrder == 0x14)
        return "HP-ROMAN8";
    if (id == "cyrr" || h.sortOrder == 0xC0)
        return "CP866";
    if (id == "china")
        return "CP936";
    if (id.rfind("ANSI", 0) == 0 || id.rfind("DBWIN", 0) == 0)
        return "CP1252";
    if (id.find("850") != std::string::npos)
        return "CP850";
    return h.fileVersion <= 9 ? "CP437" : "CP1252";
}

// Secondary index files of the table (.Xnn, .Ynn, .XGn, .YGn), found without regard to case.
std::vector<fs::path> secondaryIndexes(const fs::path& table)
{
    static const std::regex ext(R"(\.([XY][0-9A-F]{2}|[XY]G[0-9A-F]))", std::regex::icase);
    std::vector<fs::path> found;
    std::error_code ec;
    const std::string stem = table.stem().string();
    fs::path dir = table.parent_path().empty() ? fs::path(".") : table.parent_path();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (sameNameIgnoringCase(p.stem().string(), stem) && std::regex_match(p.extension().string(), ext))
            found.push_back(p);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A lock file that a Paradox program keeps while it uses the table's folder or the table:
// PDOXUSRS.LCK, PARADOX.LCK, or NAME.LCK of the table itself.
std::optional<fs::path> paradoxLockFile(const fs::path& table)
{
    fs::path dir = table.parent_path().empty() ? fs::path(".") : table.parent_path();
    const std::string own = table.stem().string() + ".LCK";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (sameNameIgnoringCase(n, "PDOXUSRS.LCK") || sameNameIgnoringCase(n, "PARADOX.LCK") ||
            sameNameIgnoringCase(n, own))
            return it->path();
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<ParadoxTable> ParadoxTable::open(const fs::path& file, const OpenOptions& options)
{
    return std::unique_ptr<ParadoxTable>(new ParadoxTable(file, options, true));
}

std::unique_ptr<ParadoxTable> ParadoxTable::openWithoutPassword(const fs::path& file, OpenOptions options)
{
    return std::unique_ptr<ParadoxTable>(new ParadoxTable(file, options, false));
}

ParadoxTable::~ParadoxTable()
{
    // A series the caller did not end: its changes are not dropped silently.
    endSeriesOnClose();
}

void ParadoxTable::damaged(const std::string& what) const
{
    throw Error(format(msg::kDamaged, {displayName(), what}));
}

ParadoxTable::ParadoxTable(const fs::path& file, const OpenOptions& options, bool askPassword)
    : GuardedTable(file, options.readOnly), path_(file), options_(options), db_(data())
{
    abilities_.singleFields = true;
    abilities_.fieldWrites = true;
    abilities_.keyed = true;
    options_.password = nullptr;   // only needed while opening

    // The header is read under the table's shared lock (after a dead writer's journal, if
    // any, was rolled back).
    ReadLock reading(*this);
    mb_.setJournal(guard().journal());
    pxw_.setJournal(guard().journal());
    fileSize_ = db_.size();

    std::vector<uint8_t> head(size_t(std::min<uint64_t>(fileSize_, off::kFixedEnd)));
    db_.readExact(0, head.data(), head.size());
    if (head.size() < off::kFixedEnd)
        throw Error(format(msg::kNotATable, {displayName()}));
    size_t headerSize = le16(head.data() + off::kHeaderSize);
    if (headerSize > off::kFixedEnd) {
        head.resize(size_t(std::min<uint64_t>(fileSize_, headerSize)));
        db_.readExact(0, head.data(), head.size());
    }
    header_ = parseHeader(head, displayName());
    if (!header_.isDataFile())
        throw Error(format(msg::kNotATable, {displayName()}));

    cp_ = CodePage::get(codePageName(header_, options));
    fields_.clear();
    for (size_t i = 0; i < header_.fields.size(); ++i) {
        const auto& f = header_.fields[i];
        fields_.push_back(fieldDefFor(f, cp_->toUtf8(f.rawName), header_.isKeyed() && i < header_.keyFieldCount));
    }

    key_ = header_.encryption;
    if (key_ != 0 && askPassword)
        checkPassword(options);

    mbPath_ = findCompanion(file, ".MB");
    pxPath_ = findCompanion(file, ".PX");
    for (const auto& p : {mbPath_, pxPath_})
        if (p)
            guard().addCompanion(*p);

    if (auto indexes = secondaryIndexes(file); !indexes.empty())
        makeReadOnly("Tabelle " + displayName() + " hat Sekundärindizes (" + indexes.front().filename().string() +
                     (indexes.size() > 1 ? ", …" : "") + ") und kann daher nur gelesen werden");
    // Paradox programs keep their own lock files in a folder they have open; their protocol
    // cannot be joined, so their tables are only read while those files are there.
    if (auto lockFile = paradoxLockFile(file))
        makeReadOnly("Tabelle " + displayName() + " ist von einem Paradox-Programm geöffnet (" +
                     lockFile->filename().string() + " im Ordner) und kann nur gelesen werden");
    blockBuf_.assign(header_.blockSize(), 0);

    // What the header counts must be in the file, and the block chain must hold the records
    // it names: a table cut short or with a broken chain is not opened (walking the chain
    // reads six bytes a block, little beside reading the records).
    if (header_.fileBlocks > 0 && blockOffset(header_.fileBlocks) >= fileSize_)
        damaged("die Datei ist kürzer, als ihr Kopf angibt (" + std::to_string(fileSize_) + " statt " +
                std::to_string(blockOffset(header_.fileBlocks) + header_.blockSize()) + " Bytes)");
    buildMap();
}

void ParadoxTable::checkPassword(const OpenOptions& options)
{
    if (!options.password)
        throw PasswordError(format(msg::kNoPassword, {displayName()}));
    bool retry = false;
    for (;;) {
        std::optional<std::string> answer = options.password(displayName(), retry);
        if (!answer)
            throw PasswordError(format(retry ? msg::kWrongPassword : msg::kNoPassword, {displayName()}));
        // The checksum is formed over the password's bytes in the table's code page; a
        // password with a character the code page lacks cannot be the right one. An empty
        // answer checksums to 0, which is never the key of an encrypted table.
        std::string bytes;
        if (cp_->tryFromUtf8(*answer, bytes) && passwordChecksum(bytes) == key_)
            return;
        retry = true;
    }
}

void ParadoxTable::forgetCaches()
{
    // Nothing is cached before the header has been read at open.
    if (header_.isDataFile())
        retakeDiskState();
}

BlockMap& ParadoxTable::blockMap()
{
    if (!mapBuilt_)
        buildMap();
    return map_;
}

uint32_t ParadoxTable::recordsInBlock(const uint8_t* block) const
{
    auto lastOffset = int16_t(le16(block + 4));
    if (lastOffset < 0)
        return 0;
    uint32_t n = uint32_t(lastOffset) / header_.recordSize + 1;
    return std::min(n, header_.recordsPerBlock());
}

void ParadoxTable::buildMap()
{
    map_.clear();
    mapBuilt_ = false;
    const uint32_t blockSize = header_.blockSize();
    const uint64_t dataBytes = fileSize_ > header_.headerSize ? fileSize_ - header_.headerSize : 0;
    // Blocks present in the file, counting a last block cut short (its records must be there:
    // other programs leave the unused end of the last block out).
    const uint64_t blocksInFile = (dataBytes + blockSize - 1) / blockSize;
    std::vector<bool> seen(size_t(std::min<uint64_t>(blocksInFile, 65535)) + 1, false);
    uint8_t buf[256];
    uint32_t block = header_.firstBlock;
    while (block != 0) {
        const std::string which = "Block " + std::to_string(block);
        if (block > blocksInFile)
            damaged("die Blockkette führt zu " + which + ", der hinter dem Dateiende läge");
        if (seen[block])
            damaged("die Blockkette kehrt zu " + which + " zurück");
        seen[block] = true;
        const uint64_t offset = blockOffset(block);
        size_t want = key_ ? 256 : 6;
        std::fill(std::begin(buf), std::end(buf), uint8_t(0));
        const size_t got = db_.readAt(offset, buf, want);
        if (got < 6)
            damaged(which + " der Blockkette ist unvollständig");
        if (key_)
            decryptBlock(buf, 256, key_, block);
        const uint32_t n = recordsInBlock(buf);
        if (offset + 6 + uint64_t(n) * header_.recordSize > fileSize_)
            damaged(which + " der Blockkette ist unvollständig: die Datei endet in seinen Datensätzen");
        map_.append(block, n);
        block = le16(buf);
    }
    if (map_.totalRecords() < header_.recordCount)
        damaged("der Kopf nennt " + std::to_string(header_.recordCount) + " Datensätze, die Blockkette enthält nur " +
                std::to_string(map_.totalRecords()));
    mapBuilt_ = true;
}

const uint8_t* ParadoxTable::loadBlock(uint32_t block)
{
    if (block == cachedBlock_ && block != 0)
        return blockBuf_.data();
    const uint32_t blockSize = header_.blockSize();
    const uint64_t offset = blockOffset(block);
    if (block == 0 || offset >= fileSize_)
        damaged("Block " + std::to_string(block) + " fehlt");
    blockBuf_.resize(blockSize);
    cachedBlock_ = 0;
    ++blocksLoaded_;
    size_t got = db_.readAt(offset, blockBuf_.data(), blockSize);
    std::fill(blockBuf_.begin() + std::ptrdiff_t(got), blockBuf_.end(), uint8_t(0));
    if (key_)
        decryptBlock(blockBuf_.data(), blockSize, key_, block);
    // The unused end of the last block may be missing on disk; its records may not.
    if (got < blockSize && (got < 6 || got < 6 + size_t(recordsInBlock(blockBuf_.data())) * header_.recordSize))
        damaged("Block " + std::to_string(block) + " ist unvollständig: die Datei endet in seinen Datensätzen");
    cachedBlock_ = block;
    return blockBuf_.data();
}

const uint8_t* ParadoxTable::recordBytes(uint64_t pos)
{
    if (pos >= countRecords())
        throw Error("Datensatz " + std::to_string(pos + 1) + " existiert nicht in Tabelle " + displayName());
    BlockMap& map = blockMap();
    if (pos >= map.totalRecords())
        damaged("Datensatz " + std::to_string(pos + 1) + " fehlt in der Blockkette");
    size_t i = map.indexOf(pos, lastChainIndex_);
    lastChainIndex_ = i;
    const uint8_t* block = loadBlock(map[i].block);
    return block + 6 + size_t(pos - map.startOf(i)) * header_.recordSize;
}

void ParadoxTable::readAt(uint64_t pos, Record& out, bool withBlobs)
{
    const uint8_t* rec = recordBytes(pos);
    if (!withBlobs) {
        decodeRecord(rec, out, false);
        return;
    }
    // Blob reads may reuse the block buffer: work on a copy of the record.
    std::vector<uint8_t> copy(rec, rec + header_.recordSize);
    decodeRecord(copy.data(), out, true);
}

void ParadoxTable::readFieldsAt(uint64_t pos, Record& out, uint64_t fieldMask)
{
    const uint8_t* rec = recordBytes(pos);
    const size_t n = header_.fields.size();
    out.resize(n);
    forEachMasked(fieldMask, n, [&](size_t i) { out[i] = decodeField(header_.fields[i], rec, *cp_); });
}

void ParadoxTable::decodeRecord(const uint8_t* rec, Record& out, bool withBlobs)
{
    out.resize(header_.fields.size());
    for (size_t i = 0; i < header_.fields.size(); ++i) {
        out[i] = decodeField(header_.fields[i], rec, *cp_);
        if (withBlobs && out[i].kind() == Value::Kind::BlobStub)
            out[i] = blobValue(rec, i);
    }
}

Value ParadoxTable::readBlobAt(uint64_t pos, size_t field)
{
    if (field >= header_.fields.size())
        throw Error(format(msg::kFieldNotFound, {displayName(), std::to_string(field + 1)}));
    const uint8_t* rec = recordBytes(pos);
    std::vector<uint8_t> copy(rec, rec + header_.recordSize);
    const auto& f = header_.fields[field];
    if (!isBlobType(fields_[field].type))
        return decodeField(f, copy.data(), *cp_);
    return blobValue(copy.data(), field);
}

Value ParadoxTable::blobValue(const uint8_t* rec, size_t field)
{
    const auto& f = header_.fields[field];
    BlobRef r = decodeBlobRef(rec + f.offset, f.width);
    if (r.length == 0)
        return Value();
    std::string data = blobBytes(rec + f.offset, f);
    switch (f.code) {
    case kCodeMemo:
    case kCodeFmtMemo:
        return cp_->toUtf8(data);
    case kCodeGraphic:
        // The stored data begins with 8 bytes that are not part of the image.
        if (data.size() >= 8)
            return Bytes(data.begin() + 8, data.end());
        return Bytes();
    default:
        return Bytes(data.begin(), data.end());
    }
}

io::HeldFile& ParadoxTable::mbFile()
{
    if (!mb_.isOpen()) {
        if (!mbPath_)
            throw Error(format(msg::kCannotRead, {path_.stem().string() + ".MB"}));
        if (isReadOnly() || !mb_.tryOpen(*mbPath_, true))
            mb_.open(*mbPath_, false);
    }
    return mb_;
}

std::string ParadoxTable::blobBytes(const uint8_t* fieldData, const HeaderField& f)
{
    BlobRef r = decodeBlobRef(fieldData, f.width);
    const size_t leader = size_t(f.width) - 10;
    if (r.length == 0)
        return {};
    if (r.length <= leader)
        return std::string(reinterpret_cast<const char*>(fieldData), r.length);

    io::HeldFile& mb = mbFile();
    const uint64_t mbSize = mb.size();
    const std::string mbName = mb.path().filename().string();
    auto mbDamaged = [&](const std::string& what) -> void {
        throw Error(format(msg::kDamaged, {mbName, what}));
    };
    // Reads [offset, offset+n) of the .MB, decrypting whole 256-byte chunks when needed.
    auto readMb = [&](uint64_t offset, size_t n) {
        if (offset > mbSize || n > mbSize - offset)
            mbDamaged("Verweis hinter das Dateiende");
        if (!key_) {
            std::string s(n, '\0');
            mb.readExact(offset, s.data(), n);
            return s;
        }
        uint64_t start = offset & ~uint64_t(255);
        uint64_t end = std::min<uint64_t>((offset + n + 255) & ~uint64_t(255), (mbSize + 255) & ~uint64_t(255));
        std::vector<uint8_t> buf(size_t(end - start), 0);
        mb.readAt(start, buf.data(), buf.size());
        decryptMb(buf.data(), buf.size(), key_);
        return std::string(reinterpret_cast<const char*>(buf.data() + (offset - start)), n);
    };

    if (r.index == 0xFF) {
        // A block holding one blob: type 2, size in 4K units, length, modification number, data.
        std::string head = readMb(r.mbOffset, 9);
        auto h = reinterpret_cast<const uint8_t*>(head.data());
        if (h[0] != 2)
            mbDamaged("Blobblock erwartet bei " + std::to_string(r.mbOffset));
        uint32_t length = le32(h + 3);
        if (length != r.length)
            mbDamaged("Bloblänge passt nicht");
        return readMb(uint64_t(r.mbOffset) + 9, length);
    }
    // A sub-allocated block: type 3, then 64 slots of 5 bytes from offset 12.
    if (r.index >= 64)
        mbDamaged("Blobverweis ungültig");
    std::string head = readMb(r.mbOffset, 12 + 64 * 5);
    auto h = reinterpret_cast<const uint8_t*>(head.data());
    if (h[0] != 3)
        mbDamaged("Blobblock erwartet bei " + std::to_string(r.mbOffset));
    const uint8_t* slot = h + 12 + 5 * r.index;
    const uint32_t dataOffset = uint32_t(slot[0]) * 16;
    const uint32_t units = slot[1];
    const uint32_t last = slot[4];
    if (dataOffset == 0 || units == 0 || last == 0 || last > 16)
        mbDamaged("Blobverweis ungültig");
    const uint32_t length = (units - 1) * 16 + last;
    if (length != r.length || dataOffset + length > 4096)
        mbDamaged("Bloblänge passt nicht");
    return readMb(uint64_t(r.mbOffset) + dataOffset, length);
}

int ParadoxTable::compareKey(const uint8_t* rec, const Value& key)
{
    const HeaderField& f = header_.fields[0];
    const SortKind kind = sortKindFor(header_);
    if (f.code == kCodeAlpha && kind == SortKind::Binary && key.kind() == Value::Kind::Text) {
        // Character-code order is the order of the bytes in the table's code page.
        std::string encoded;
        if (cp_->tryFromUtf8(key.asText(), encoded)) {
            const uint8_t* p = rec + f.offset;
            size_t n = 0;
            while (n < size_t(f.width) && p[n])
                ++n;
            int r = std::string_view(reinterpret_cast<const char*>(p), n).compare(encoded);
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
    }
    Value v = decodeField(f, rec, *cp_);
    return compareKeyValues(v, key, kind);
}

uint64_t ParadoxTable::lowerBoundInChain(const Value& key)
{
    // Binary search over the positions: the chain of a keyed table is in key order, so this
    // reads O(log n) blocks and never the whole table.
    uint64_t lo = 0, hi = std::min<uint64_t>(countRecords(), blockMap().totalRecords());
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (compareKey(recordBytes(mid), key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::optional<ParadoxTable::IndexHit> ParadoxTable::searchIndex(const Value& key)
{
    if (!pxPath_)
        return std::nullopt;
    // While a series holds changes to the index, those are what counts.
    io::HeldFile own;
    own.setJournal(guard().journal());
    if (!pxw_.isBuffering() && !own.tryOpen(*pxPath_, false))
        return std::nullopt;
    const io::HeldFile& px = pxw_.isBuffering() ? pxw_ : own;
    const uint64_t pxSize = px.size();
    uint8_t h[off::kFixedEnd];
    if (px.readAt(0, h, sizeof h) != sizeof h)
        return std::nullopt;
    const uint16_t entrySize = le16(h + off::kRecordSize);
    const uint16_t headerSize = le16(h + off::kHeaderSize);
    const uint32_t blockSize = uint32_t(h[off::kBlockSize]) * 1024;
    uint32_t block = le16(h + off::kIndexRoot);
    const int levels = h[off::kIndexLevels];
    uint32_t pxKey = le32(h + off::kEncryption1);
    if (pxKey == 0xFF00FF00u)
        pxKey = 0;
    size_t keyWidth = 0;
    for (size_t i = 0; i < header_.keyFieldCount; ++i)
        keyWidth += size_t(header_.fields[i].width);
    if (h[off::kFileType] != kPrimaryIndex || blockSize == 0 || blockSize > 32 * 1024 || headerSize < off::kFixedEnd ||
        entrySize != keyWidth + 6 || levels < 1 || levels > 16 || block == 0 || entrySize + 6u > blockSize)
        return std::nullopt;

    std::vector<uint8_t> buf(blockSize);
    auto entryShort = [&](const uint8_t* e, size_t which) {
        return decodeInt(e + keyWidth + 2 * which, 2).value_or(0);
    };
    uint64_t before = 0;
    int64_t leafCount = -1;
    uint64_t expectedTotal = countRecords();
    for (int level = levels; level >= 1; --level) {
        const uint64_t offset = uint64_t(headerSize) + uint64_t(block - 1) * blockSize;
        if (offset + 6 > pxSize)
            return std::nullopt;
        size_t got = px.readAt(offset, buf.data(), blockSize);
        std::fill(buf.begin() + std::ptrdiff_t(got), buf.end(), uint8_t(0));
        if (pxKey)
            decryptBlock(buf.data(), blockSize, pxKey, block);
        const auto lastOffset = int16_t(le16(buf.data() + 4));
        if (lastOffset < 0 || lastOffset % entrySize != 0)
            return std::nullopt;
        const size_t n = size_t(lastOffset) / entrySize + 1;
        if (6 + n * entrySize > blockSize)
            return std::nullopt;
        // The subtree of the last entry whose key is below the search key holds the lower
        // bound (or starts right after it); with none below, the first entry's.
        // The counts of a node add up to its parent entry's count (the root's to the table's
        // record count); an index that disagrees is not used.
        size_t chosen = 0;
        bool passed = false;
        uint64_t running = 0, chosenBefore = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* e = buf.data() + 6 + i * entrySize;
            if (!passed && (i == 0 || compareKey(e, key) < 0)) {
                chosen = i;
                chosenBefore = running;
            } else {
                passed = true;
            }
            int64_t count = entryShort(e, 1);
            if (count < 0)
                return std::nullopt;
            running += uint64_t(count);
        }
        if (running != expectedTotal)
            return std::nullopt;
        const uint8_t* e = buf.data() + 6 + chosen * entrySize;
        before += chosenBefore;
        int64_t child = entryShort(e, 0);
        if (child <= 0)
            return std::nullopt;
        block = uint32_t(child);
        leafCount = entryShort(e, 1);
        expectedTotal = uint64_t(std::max<int64_t>(leafCount, 0));
    }
    // `block` is a data block; its record count must agree with the index entry.
    if (blockOffset(block) >= fileSize_)
        return std::nullopt;
    const uint8_t* data = loadBlock(block);
    const uint32_t count = recordsInBlock(data);
    if (int64_t(count) != leafCount)
        return std::nullopt;
    const uint32_t next = le16(data);
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (compareKey(data + 6 + size_t(mid) * header_.recordSize, key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    IndexHit hit;
    hit.pos = before + lo;
    if (hit.pos > countRecords())
        return std::nullopt;
    if (lo < count) {
        hit.equal = compareKey(data + 6 + size_t(lo) * header_.recordSize, key) == 0;
    } else if (next != 0 && blockOffset(next) < fileSize_) {
        const uint8_t* nextData = loadBlock(next);
        hit.equal = recordsInBlock(nextData) > 0 && compareKey(nextData + 6, key) == 0;
    }
    return hit;
}

uint64_t ParadoxTable::lowerBoundAt(const Value& firstKeyValue)
{
    if (keyFieldCount() == 0)
        throw Error(msg::kNoActiveIndex);
    Value key = firstKeyValue;
    if (key.kind() == Value::Kind::Text && !isTextType(fields_[0].type))
        key = valueFromText(fields_[0], key.asText());
    if (auto hit = searchIndex(key))
        return hit->pos;
    return lowerBoundInChain(key);
}

std::optional<uint64_t> ParadoxTable::findKeyAt(const Value& firstKeyValue)
{
    if (keyFieldCount() == 0)
        throw Error(msg::kNoActiveIndex);
    Value key = firstKeyValue;
    if (key.kind() == Value::Kind::Text && !isTextType(fields_[0].type))
        key = valueFromText(fields_[0], key.asText());
    if (auto hit = searchIndex(key)) {
        if (!hit->equal || hit->pos >= countRecords())
            return std::nullopt;
        return hit->pos;
    }
    uint64_t pos = lowerBoundInChain(key);
    if (pos >= std::min<uint64_t>(countRecords(), blockMap().totalRecords()))
        return std::nullopt;
    if (compareKey(recordBytes(pos), key) != 0)
        return std::nullopt;
    return pos;
}

std::unique_ptr<Table> open(const fs::path& file, const OpenOptions& options)
{
    return ParadoxTable::open(file, options);
}

} // namespace kalvio::paradox
