#include "engine/io/journal.h"

#include "engine/error.h"
#include "engine/io/file.h"
#include "engine/io/messages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace kalvio::io {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'K', 'A', 'L', 'V', 'I', 'O', 'J', '1'};
constexpr size_t kHeaderSize = 16;  // magic, nonce
constexpr uint8_t kFileRecord = 'F';
constexpr uint8_t kBytesRecord = 'B';
constexpr uint8_t kCreatedFlag = 1;

std::atomic<size_t> holdLimit{size_t(64) << 20};

// Journal records are gathered up to about this size before they are written to the journal
// (the one sync comes after the last of them).
constexpr size_t kJournalChunk = size_t(1) << 20;

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A checksum over a record, eight bytes at a time (any change of a byte changes it).
uint64_t checksum(uint64_t seed, const uint8_t* p, size_t n)
{
    uint64_t h = seed ^ (0x9E3779B97F4A7C15ull * (n + 1));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    h = (h ^ w ^ (uint64_t(n - i) << 56)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
}

// Appends one record: type, payload length, payload, checksum.
void appendRecord(std::vector<uint8_t>& out, uint64_t nonce, uint8_t type, const std::vector<uint8_t>& payload,
                  const uint8_t* data = nullptr, size_t dataSize = 0)
{
    const size_t start = out.size();
    out.push_back(type);
    put32(out, uint32_t(payload.size() + dataSize));
    out.insert(out.end(), payload.begin(), payload.end());
    if (dataSize)
        out.insert(out.end(), data, data + dataSize);
    put64(out, checksum(nonce, out.data() + start, out.size() - start));
}

[[noreturn]] void journalFailed(const std::string& table, const fs::path& journal, const std::string& why)
{
    throw Error(format(msg::kJournalUnusable, {table, journal.filename().string(), why}));
}

size_t readAll(int fd, uint8_t* p, size_t n, uint64_t offset, const std::string& name)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, p + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw Error(msg::readFailed(name, errno));
        }
        if (r == 0)
            break;
        done += size_t(r);
    }
    return done;
}

uint64_t newNonce()
{
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ rd() ^ uint64_t(::getpid());
}

} // namespace

void HeldBytes::reserve(size_t n)
{
    if (n <= cap_)
        return;
    constexpr size_t kPage = 4096, kLargePage = size_t(2) << 20;
    const size_t unit = n >= 4 * kLargePage ? kLargePage : kPage;
    const size_t cap = (n + unit - 1) / unit * unit;
    void* m = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Large pages only for a large hold: each costs its clearing when first touched.
    if (cap >= 4 * kLargePage)
        ::madvise(m, cap, MADV_HUGEPAGE);
#endif
    if (size_)
        std::memcpy(m, p_, size_);
    const size_t size = size_;
    release();
    p_ = static_cast<uint8_t*>(m);
    cap_ = cap;
    size_ = size;
}

void HeldBytes::append(const void* data, size_t n)
{
    if (size_ + n > cap_)
        reserve(std::max(size_ + n, 2 * cap_));
    std::memcpy(p_ + size_, data, n);
    size_ += n;
}

void HeldBytes::release() noexcept
{
    if (p_)
        ::munmap(p_, cap_);
    p_ = nullptr;
    size_ = cap_ = 0;
}

Journal::Journal(fs::path mainFile, std::string tableName)
    : main_(std::move(mainFile)), path_(pathFor(main_)), tableName_(std::move(tableName))
{
}

Journal::~Journal()
{
    if (active_)
        rollback();
}

fs::path Journal::pathFor(const fs::path& mainFile)
{
    return mainFile.parent_path() / ("." + mainFile.filename().string() + ".kalvio-journal");
}

std::string Journal::cannotJournal(const fs::path& mainFile)
{
    static std::atomic<uint64_t> serial{0};
    const fs::path folder = mainFile.parent_path().empty() ? fs::path(".") : mainFile.parent_path();
    const fs::path probe = folder / ("." + mainFile.filename().string() + ".kalvio-probe-" +
                                     std::to_string(::getpid()) + "-" + std::to_string(serial++));
    // Not counted among the changes a test can stop at (the probe is no write of the table's,
    // and a process killed between the two calls would leave it behind).
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST)
            return {};
        return format(msg::kFolderReadOnly, {folder.string()}) + " (" + msg::reason(err) + ")";
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

std::string Journal::cannotWriteJournal(int err) const
{
    // The user knows the table, not the journal: the message speaks of the table's file, or of
    // its folder when that is where the permission is missing.
    if (err == EACCES || err == EPERM || err == EROFS) {
        const fs::path folder = main_.parent_path().empty() ? fs::path(".") : main_.parent_path();
        return format(msg::kFolderReadOnly, {folder.string()}) + " (" + msg::reason(err) + ")";
    }
    return msg::writeFailed(main_.filename().string(), err);
}

void Journal::setHoldLimit(size_t bytes) { holdLimit = std::max<size_t>(bytes, 1); }

void Journal::begin()
{
    if (active_) {
        ++depth_;
        return;
    }
    clear();
    active_ = true;
    depth_ = 1;
    nonce_ = newNonce();
}

Journal::FileState* Journal::findState(const File& f)
{
    auto it = byFd_.find(f.fd());
    return it == byFd_.end() ? nullptr : it->second;
}

Journal::FileState& Journal::stateOf(const File& f)
{
    if (FileState* s = findState(f))
        return *s;
    struct stat st {};
    if (::fstat(f.fd(), &st) != 0)
        throw Error(msg::readFailed(f.name(), errno));
    auto key = std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
    auto it = files_.find(key);
    if (it == files_.end()) {
        FileState s;
        s.id = uint32_t(files_.size());
        s.name = f.name();
        s.fd = ::fcntl(f.fd(), F_DUPFD_CLOEXEC, 0);
        if (s.fd < 0)
            throw Error(msg::writeFailed(f.name(), errno));
        s.originalLength = uint64_t(st.st_size);
        if (f.path().parent_path() != main_.parent_path() &&
            fs::weakly_canonical(f.path().parent_path()) != fs::weakly_canonical(main_.parent_path()))
            throw Error(msg::writeFailed(f.name(), EXDEV));
        it = files_.emplace(key, std::move(s)).first;
    }
    byFd_[f.fd()] = &it->second;
    return it->second;
}

void Journal::created(const File& f)
{
    FileState& s = stateOf(f);
    if (!s.declared) {
        s.createdNew = true;
        s.originalLength = 0;
    }
}

void Journal::release(const File& f) { byFd_.erase(f.fd()); }

uint64_t Journal::size(const File& f)
{
    const uint64_t disk = f.sizeDirect();
    FileState* s = findState(f);
    return s && s->heldHigh > disk ? s->heldHigh : disk;
}

void Journal::beforeRead(const File& f, uint64_t offset, size_t n)
{
    FileState* s = findState(f);
    if (s && n && offset < s->heldHigh && offset + n > s->heldLow)
        writeHeld();
}

void Journal::write(const File& f, uint64_t offset, const void* data, size_t n)
{
    FileState& s = stateOf(f);
    const size_t limit = holdLimit.load(std::memory_order_relaxed);
    if (heldData_.size() + n > heldData_.capacity()) {
        // A small room first (a single write needs no more); past it, room for everything the
        // transaction may hold, taken once (its memory is only touched as it fills), so that
        // the held bytes are copied to a bigger buffer at most once.
        if (!held_.empty() && heldData_.size() + n > limit)
            writeHeld();
        constexpr size_t kSmallHold = size_t(256) << 10;
        heldData_.reserve(heldData_.size() + n <= kSmallHold ? kSmallHold : std::max(limit, heldData_.size() + n));
    }
    const size_t at = heldData_.size();
    heldData_.append(data, n);
    held_.push_back({&s, offset, at, n});
    s.heldLow = std::min(s.heldLow, offset);
    s.heldHigh = std::max(s.heldHigh, offset + n);
    if (heldData_.size() >= limit)
        writeHeld();
}

void Journal::truncate(const File& f, uint64_t size)
{
    writeHeld(&stateOf(f), size);
}

void Journal::declare(FileState& s)
{
    if (s.declared)
        return;
    std::vector<uint8_t> p;
    put32(p, s.id);
    p.push_back(s.createdNew ? kCreatedFlag : 0);
    put64(p, s.originalLength);
    p.insert(p.end(), s.name.begin(), s.name.end());
    appendRecord(pending_, nonce_, kFileRecord, p);
    s.declared = true;
}

void Journal::saveOriginals(FileState& s, uint64_t from, uint64_t to)
{
    to = std::min(to, s.originalLength);
    if (from >= to)
        return;
    // The parts of [from, to) not journaled yet.
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    uint64_t pos = from;
    auto it = s.saved.upper_bound(from);
    if (it != s.saved.begin()) {
        auto prev = std::prev(it);
        if (prev->second > pos)
            pos = prev->second;
    }
    for (; pos < to && it != s.saved.end() && it->first < to; ++it) {
        if (it->first > pos)
            gaps.emplace_back(pos, it->first);
        pos = std::max(pos, it->second);
    }
    if (pos < to)
        gaps.emplace_back(pos, to);
    for (auto [a, b] : gaps) {
        for (uint64_t c = a; c < b;) {
            // The record (type, length, file id, offset, bytes, checksum) is made in place:
            // the original bytes are read straight into it.
            const size_t n = size_t(std::min<uint64_t>(b - c, kJournalChunk));
            const size_t start = pending_.size();
            pending_.push_back(kBytesRecord);
            put32(pending_, 0);
            put32(pending_, s.id);
            put64(pending_, c);
            const size_t head = pending_.size() - start;
            pending_.resize(start + head + n);
            const size_t got = readAll(s.fd, pending_.data() + start + head, n, c, s.name);
            pending_.resize(start + head + got);
            const uint32_t len = uint32_t(head - 5 + got);
            for (int i = 0; i < 4; ++i)
                pending_[start + 1 + size_t(i)] = uint8_t(len >> (8 * i));
            put64(pending_, checksum(nonce_, pending_.data() + start, pending_.size() - start));
            if (pending_.size() >= kJournalChunk)
                writePending();
            c += n;
        }
        // Merge [a, b) into the saved ranges.
        uint64_t lo = a, hi = b;
        auto m = s.saved.lower_bound(a);
        if (m != s.saved.begin() && std::prev(m)->second >= a)
            --m;
        while (m != s.saved.end() && m->first <= hi) {
            lo = std::min(lo, m->first);
            hi = std::max(hi, m->second);
            m = s.saved.erase(m);
        }
        s.saved.emplace(lo, hi);
    }
}

void Journal::writePending()
{
    if (pending_.empty())
        return;
    if (jfd_ < 0) {
        jfd_ = createFd(path_, File::Create::Truncate);
        if (jfd_ < 0)
            throw Error(cannotWriteJournal(errno));
        std::vector<uint8_t> head(kMagic, kMagic + 8);
        put64(head, nonce_);
        writeFd(jfd_, 0, head.data(), head.size(), main_.filename().string());
        jsize_ = head.size();
        fresh_ = true;
    }
    writeFd(jfd_, jsize_, pending_.data(), pending_.size(), main_.filename().string());
    jsize_ += pending_.size();
    pending_.clear();
    unsynced_ = true;
}

void Journal::syncJournal()
{
    writePending();
    if (!unsynced_)
        return;
    syncFd(jfd_, main_.filename().string());
    unsynced_ = false;
    if (fresh_) {
        syncFolder(path_.parent_path());
        fresh_ = false;
    }
}

void Journal::writeHeld(FileState* cut, uint64_t cutTo)
{
    if (held_.empty() && !cut)
        return;
    // The ranges the held writes overwrite, by file and position, neighbours joined: each is
    // read and journaled in as few pieces as possible.
    std::vector<std::tuple<uint32_t, uint64_t, uint64_t, FileState*>> ranges;
    ranges.reserve(held_.size());
    for (const Held& h : held_)
        ranges.emplace_back(h.file->id, h.offset, h.offset + h.n, h.file);
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    for (size_t i = 0; i < ranges.size();) {
        auto [id, from, to, file] = ranges[i];
        size_t j = i + 1;
        for (; j < ranges.size() && std::get<0>(ranges[j]) == id && std::get<1>(ranges[j]) <= to; ++j)
            to = std::max(to, std::get<2>(ranges[j]));
        declare(*file);
        saveOriginals(*file, from, to);
        i = j;
    }
    uint64_t cutFrom = 0;
    if (cut) {
        declare(*cut);
        struct stat st {};
        if (::fstat(cut->fd, &st) != 0)
            throw Error(msg::readFailed(cut->name, errno));
        cutFrom = uint64_t(st.st_size);
        saveOriginals(*cut, cutTo, std::max(cutFrom, cut->heldHigh));
    }
    syncJournal();
    // The held writes in their order; writes that continue the one before in the file and in
    // the held bytes go out as one.
    for (size_t i = 0; i < held_.size();) {
        const Held& h = held_[i];
        size_t n = h.n;
        size_t j = i + 1;
        for (; j < held_.size() && held_[j].file == h.file && held_[j].offset == h.offset + n && held_[j].at == h.at + n;
             ++j)
            n += held_[j].n;
        writeFd(h.file->fd, h.offset, heldData_.data() + h.at, n, h.file->name);
        i = j;
    }
    for (auto& [key, s] : files_) {
        s.heldLow = UINT64_MAX;
        s.heldHigh = 0;
    }
    held_.clear();
    heldData_.clear();  // keeps its room until the transaction ends
    if (cut) {
        truncateFd(cut->fd, cutTo, cut->name);
    }
}

void Journal::commit()
{
    if (!active_)
        return;
    if (--depth_ > 0)
        return;
    try {
        writeHeld();
        for (auto& [key, s] : files_)
            if (s.declared)
                syncFd(s.fd, s.name);
        if (jfd_ >= 0) {
            // A file the transaction made must be on disk under its name before the journal,
            // which would remove it again, goes.
            bool made = false;
            for (auto& [key, s] : files_)
                made = made || (s.declared && s.createdNew);
            if (made)
                syncFolder(path_.parent_path());
            ::close(jfd_);
            jfd_ = -1;
            if (int err = removeFile(path_))
                throw Error(cannotWriteJournal(err));
            syncFolder(path_.parent_path());
        }
    } catch (...) {
        rollback();
        throw;
    }
    clear();
}

void Journal::rollback() noexcept
{
    if (!active_)
        return;
    held_.clear();
    heldData_.clear();
    if (jfd_ >= 0) {
        ::close(jfd_);
        jfd_ = -1;
        try {
            recover(main_, tableName_);
        } catch (...) {
            // Stays for the next one who takes the lock.
        }
    }
    // Files this transaction created and never journaled: nothing refers to them.
    for (auto& [key, s] : files_)
        if (s.createdNew && !s.declared) {
            removeFile(path_.parent_path() / s.name);
        }
    clear();
}

void Journal::clear() noexcept
{
    for (auto& [key, s] : files_)
        if (s.fd >= 0)
            ::close(s.fd);
    files_.clear();
    byFd_.clear();
    held_.clear();
    held_.shrink_to_fit();
    heldData_.release();
    pending_ = {};
    if (jfd_ >= 0)
        ::close(jfd_);
    jfd_ = -1;
    jsize_ = 0;
    unsynced_ = false;
    fresh_ = false;
    active_ = false;
    depth_ = 0;
}

bool Journal::recover(const fs::path& mainFile, const std::string& tableName)
{
    const fs::path jp = pathFor(mainFile);
    const std::string jname = jp.filename().string();
    int fd = ::open(jp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        journalFailed(tableName, jp, msg::reason(errno));
    }
    struct FileInfo {
        std::string name;
        uint64_t length;
        bool created;
        int fd = -1;
    };
    std::map<uint32_t, FileInfo> infos;
    std::vector<std::pair<uint64_t, uint32_t>> byteRecords;  // (journal offset of payload, length)
    auto closeAll = [&] {
        for (auto& [id, f] : infos)
            if (f.fd >= 0)
                ::close(f.fd);
        ::close(fd);
    };
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            journalFailed(tableName, jp, msg::reason(errno));
        const uint64_t size = uint64_t(st.st_size);
        uint8_t head[kHeaderSize] = {};
        const size_t got = readAll(fd, head, kHeaderSize, 0, jname);
        if (got < kHeaderSize || std::memcmp(head, kMagic, 8) != 0) {
            // A journal cut short before its header was complete was never synced: no table
            // file was touched yet. Nor was one whose header is zeros: after a power cut, a
            // file's new length may have reached the disk without its bytes, and the header is
            // never written again once synced. Anything else is not ours to judge.
            const bool zeros = std::all_of(head, head + got, [](uint8_t b) { return b == 0; });
            if (!zeros && std::memcmp(head, kMagic, std::min<size_t>(got, 8)) != 0)
                journalFailed(tableName, jp, "unbekanntes Format");
        } else {
            const uint64_t nonce = get64(head + 8);
            uint64_t pos = kHeaderSize;
            std::vector<uint8_t> rec;
            while (pos + 5 + 8 <= size) {
                uint8_t tl[5];
                if (readAll(fd, tl, 5, pos, jname) != 5)
                    break;
                const uint32_t len = get32(tl + 1);
                if (pos + 5 + len + 8 > size)
                    break;
                rec.resize(5 + size_t(len) + 8);
                if (readAll(fd, rec.data(), rec.size(), pos, jname) != rec.size())
                    break;
                if (checksum(nonce, rec.data(), 5 + len) != get64(rec.data() + 5 + len))
                    break;  // torn: written after the last sync, so nothing after it was done
                const uint8_t* p = rec.data() + 5;
                if (tl[0] == kFileRecord && len >= 13) {
                    FileInfo fi{std::string(reinterpret_cast<const char*>(p + 13), len - 13), get64(p + 5),
                                (p[4] & kCreatedFlag) != 0};
                    if (fi.name.find('/') != std::string::npos || fi.name.empty() || fi.name == "..")
                        journalFailed(tableName, jp, "ungültiger Dateiname");
                    infos[get32(p)] = fi;
                } else if (tl[0] == kBytesRecord && len >= 12) {
                    if (!infos.count(get32(p)))
                        journalFailed(tableName, jp, "Daten ohne Datei");
                    byteRecords.emplace_back(pos + 5, len);
                } else {
                    journalFailed(tableName, jp, "unbekannter Eintrag");
                }
                pos += 5 + len + 8;
            }
        }
        const fs::path dir = mainFile.parent_path();
        for (auto& [id, f] : infos) {
            f.fd = ::open((dir / f.name).c_str(), O_RDWR | O_CLOEXEC);
            if (f.fd < 0 && errno != ENOENT)
                journalFailed(tableName, jp, f.name + ": " + msg::reason(errno));
        }
        // Newest first, so that the oldest bytes of a range win (each range is kept once anyway).
        std::vector<uint8_t> data;
        for (auto it = byteRecords.rbegin(); it != byteRecords.rend(); ++it) {
            data.resize(it->second);
            if (readAll(fd, data.data(), data.size(), it->first, jname) != data.size())
                journalFailed(tableName, jp, "unvollständig");
            FileInfo& f = infos[get32(data.data())];
            if (f.fd < 0)
                continue;
            writeFd(f.fd, get64(data.data() + 4), data.data() + 12, data.size() - 12, f.name);
        }
        for (auto& [id, f] : infos) {
            if (f.fd < 0)
                continue;
            if (f.created) {
                ::close(f.fd);
                f.fd = -1;
                removeFile(dir / f.name);
                continue;
            }
            truncateFd(f.fd, f.length, f.name);
            syncFd(f.fd, f.name);
        }
        if (int err = removeFile(jp); err != 0 && err != ENOENT)
            journalFailed(tableName, jp, msg::reason(err));
        syncFolder(dir);
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
    return true;
}

} // namespace kalvio::io
