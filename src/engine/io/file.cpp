#include "engine/io/file.h"

#include "engine/error.h"
#include "engine/io/journal.h"
#include "engine/io/messages.h"
#include "engine/messages.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kalvio::io {

namespace {

namespace fs = std::filesystem;

std::atomic<long> killAt{-1};  // -1: not read from the environment yet
std::atomic<long> changes{0};

// ---- the power cut simulation (tests only) ----
//
// For each file changed since its last sync: the bytes of every 512-byte sector it held at
// that sync, taken just before the first change of the sector, and its length then. A file
// created since its folder was last synced is marked as such. Nothing of this is kept unless
// KALVIO_POWER_CUT and KALVIO_KILL_AT_WRITE are both set.

constexpr uint64_t kSector = 512;

enum class CutMode { Off, Drop, Tear };

struct Unsynced {
    std::string path;                          // its name as last known
    std::pair<uint64_t, uint64_t> folder{};    // (device, inode) of its folder
    int fd = -1;                               // a descriptor of our own (not sharing locks)
    bool created = false;                      // its name is not on disk yet
    uint64_t syncedSize = 0;
    std::map<uint64_t, std::string> sectors;   // sector number -> its bytes at the last sync
};

struct PowerCut {
    CutMode mode = CutMode::Off;
    uint64_t seed = 0;
    std::mutex mutex;
    std::map<std::pair<uint64_t, uint64_t>, Unsynced> files;  // by (device, inode)
};

void setCutMode(PowerCut& pc, const std::string& v)
{
    pc.mode = CutMode::Off;
    if (v == "drop") {
        pc.mode = CutMode::Drop;
    } else if (v.rfind("tear", 0) == 0) {
        pc.mode = CutMode::Tear;
        pc.seed = v.size() > 5 ? std::strtoull(v.c_str() + 5, nullptr, 10) : 1;
    }
}

PowerCut& powerCut()
{
    static PowerCut* p = [] {
        auto* pc = new PowerCut;  // never freed: used up to the very end of the process
        const char* s = std::getenv("KALVIO_POWER_CUT");
        const char* k = std::getenv("KALVIO_KILL_AT_WRITE");
        if (s && k && *k && std::strtol(k, nullptr, 10) > 0)
            setCutMode(*pc, s);
        return pc;
    }();
    return *p;
}

bool simulating() { return powerCut().mode != CutMode::Off; }

std::pair<uint64_t, uint64_t> identity(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

std::pair<uint64_t, uint64_t> folderIdentity(const fs::path& file)
{
    struct stat st {};
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (::stat(dir.c_str(), &st) != 0)
        return {};
    return identity(st);
}

// The record of the file behind `fd`, made when it is changed for the first time since a sync.
Unsynced* tracked(PowerCut& pc, int fd, const fs::path& knownPath = {})
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    auto [it, made] = pc.files.try_emplace(identity(st));
    Unsynced& u = it->second;
    if (made) {
        u.syncedSize = uint64_t(st.st_size);
        // A description of its own: closing it later drops no lock another one holds.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        u.fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
        char target[4096];
        const ssize_t n = ::readlink(self.c_str(), target, sizeof target - 1);
        u.path = n > 0 ? std::string(target, size_t(n)) : knownPath.string();
        u.folder = folderIdentity(u.path);
    }
    if (!knownPath.empty())
        u.path = knownPath.string();
    return &u;
}

// Keeps what the sectors of [from, to) held at the last sync, for those not kept yet.
void keepSectors(Unsynced& u, uint64_t from, uint64_t to)
{
    to = std::min(to, u.syncedSize);
    if (from >= to || u.fd < 0)
        return;
    for (uint64_t s = from / kSector; s * kSector < to; ++s) {
        if (u.sectors.count(s))
            continue;
        std::string bytes(kSector, '\0');
        const ssize_t r = ::pread(u.fd, bytes.data(), kSector, off_t(s * kSector));
        bytes.resize(r > 0 ? size_t(r) : 0);
        u.sectors.emplace(s, std::move(bytes));
    }
}

void noteWrite(int fd, uint64_t offset, uint64_t n)
{
    if (!simulating() || n == 0)
        return;
    PowerCut& pc = powerCut();
    std::lock_guard<std::mutex> g(pc.mutex);
    if (Unsynced* u = tracked(pc, fd))
        keepSectors(*u, offset, offset + n);
}

void noteTruncate(int fd, uint64_t size)
{
    if (!simulating())
        return;
    PowerCut& pc = powerCut();
    std::lock_guard<std::mutex> g(pc.mutex);
    if (Unsynced* u = tracked(pc, fd))
        keepSectors(*u, size, UINT64_MAX);
}

void noteSynced(int fd)
{
    if (!simulating())
        return;
    PowerCut& pc = powerCut();
    std::lock_guard<std::mutex> g(pc.mutex);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    auto it = pc.files.find(identity(st));
    if (it == pc.files.end())
        return;
    Unsynced& u = it->second;
    u.sectors.clear();
    u.syncedSize = uint64_t(st.st_size);
    if (!u.created) {
        if (u.fd >= 0)
            ::close(u.fd);
        pc.files.erase(it);
    }
}

void noteCreated(int fd, const fs::path& path)
{
    if (!simulating())
        return;
    PowerCut& pc = powerCut();
    std::lock_guard<std::mutex> g(pc.mutex);
    if (Unsynced* u = tracked(pc, fd, path)) {
        u->created = true;
        u->syncedSize = 0;
        u->sectors.clear();
        u->folder = folderIdentity(path);
    }
}

void noteFolderSynced(const fs::path& folder)
{
    if (!simulating())
        return;
    PowerCut& pc = powerCut();
    std::lock_guard<std::mutex> g(pc.mutex);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return;
    for (auto it = pc.files.begin(); it != pc.files.end();) {
        Unsynced& u = it->second;
        if (u.created && u.folder == identity(st)) {
            u.created = false;
            struct stat fst {};
            if (u.sectors.empty() && u.fd >= 0 && ::fstat(u.fd, &fst) == 0 && uint64_t(fst.st_size) == u.syncedSize) {
                ::close(u.fd);
                it = pc.files.erase(it);
                continue;
            }
        }
        ++it;
    }
}

void noteRenamed(const fs::path& to)
{
    if (!simulating())
        return;
    PowerCut& pc = powerCut();
    std::lock_guard<std::mutex> g(pc.mutex);
    struct stat st {};
    if (::lstat(to.c_str(), &st) != 0)
        return;
    auto it = pc.files.find(identity(st));
    if (it != pc.files.end()) {
        it->second.path = to.string();
        it->second.folder = folderIdentity(to);
    }
}

void noteRemoving(const fs::path& path)
{
    if (!simulating())
        return;
    PowerCut& pc = powerCut();
    std::lock_guard<std::mutex> g(pc.mutex);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_nlink > 1)
        return;
    auto it = pc.files.find(identity(st));
    if (it != pc.files.end()) {
        if (it->second.fd >= 0)
            ::close(it->second.fd);
        pc.files.erase(it);
    }
}

// The power goes: every file is put back to what its last sync left on disk, wholly (drop) or
// sector by sector at random (tear). Only system calls, no Error: the process dies right after.
void cutPower(long at)
{
    PowerCut& pc = powerCut();
    std::lock_guard<std::mutex> g(pc.mutex);
    std::mt19937_64 rng(pc.seed * 0x9E3779B97F4A7C15ull + uint64_t(at));
    const bool drop = pc.mode == CutMode::Drop;
    auto chance = [&] { return drop || (rng() & 1) != 0; };
    for (auto& [key, u] : pc.files) {
        if (u.fd < 0)
            continue;
        if (u.created && chance()) {
            ::unlink(u.path.c_str());
            continue;
        }
        struct stat st {};
        if (::fstat(u.fd, &st) != 0)
            continue;
        const uint64_t now = uint64_t(st.st_size);
        for (const auto& [sector, bytes] : u.sectors)
            if (chance())
                (void)!::pwrite(u.fd, bytes.data(), bytes.size(), off_t(sector * kSector));
        const bool oldLength = chance();
        if (!oldLength && now > u.syncedSize) {
            // the new length stayed: each sector beyond the old end holds its new bytes or none
            const std::string zeros(kSector, '\0');
            for (uint64_t s = u.syncedSize / kSector; s * kSector < now; ++s) {
                const uint64_t from = std::max(s * kSector, u.syncedSize);
                const uint64_t to = std::min((s + 1) * kSector, now);
                if (rng() & 1)
                    (void)!::pwrite(u.fd, zeros.data(), size_t(to - from), off_t(from));
            }
        }
        (void)!::ftruncate(u.fd, off_t(oldLength ? u.syncedSize : now));
    }
}

} // namespace

void killAtChange(long n, const std::string& cut)
{
    PowerCut& pc = powerCut();
    {
        std::lock_guard<std::mutex> g(pc.mutex);
        for (auto& [key, u] : pc.files)
            if (u.fd >= 0)
                ::close(u.fd);
        pc.files.clear();
        setCutMode(pc, n > 0 ? cut : std::string());
    }
    changes = 0;
    killAt = n;
}

void beforeChange()
{
    long at = killAt.load(std::memory_order_relaxed);
    if (at < 0) {
        const char* s = std::getenv("KALVIO_KILL_AT_WRITE");
        at = s ? std::strtol(s, nullptr, 10) : 0L;
        killAt = at;
    }
    if (at > 0 && changes.fetch_add(1) + 1 == at) {
        if (simulating())
            cutPower(at);
        ::kill(::getpid(), SIGKILL);
    }
}

bool syncsWanted()
{
    static const bool wanted = [] {
        const char* s = std::getenv("KALVIO_NO_SYNC");
        return !(s && *s && std::string(s) != "0");
    }();
    return wanted;
}

void syncFolder(const std::filesystem::path& folder)
{
    if (!syncsWanted())
        return;
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    beforeChange();
    ::fsync(fd);
    ::close(fd);
    noteFolderSynced(dir);
}

namespace {

// Writes all n bytes; 0, or the errno of the write that failed.
int writeAll(int fd, uint64_t offset, const void* data, size_t n)
{
    size_t done = 0;
    while (done < n) {
        beforeChange();
        noteWrite(fd, offset + done, n - done);
        ssize_t r = ::pwrite(fd, static_cast<const char*>(data) + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += size_t(r);
    }
    return 0;
}

} // namespace

void writeFd(int fd, uint64_t offset, const void* data, size_t n, const std::string& name)
{
    if (int err = writeAll(fd, offset, data, n))
        throw Error(msg::writeFailed(name, err));
}

void truncateFd(int fd, uint64_t size, const std::string& name)
{
    beforeChange();
    noteTruncate(fd, size);
    if (::ftruncate(fd, off_t(size)) != 0)
        throw Error(msg::writeFailed(name, errno));
}

void syncFd(int fd, const std::string& name)
{
    if (!syncsWanted())
        return;
    beforeChange();
    if (::fdatasync(fd) != 0 && errno != EINVAL)
        throw Error(format(msg::kSyncFailed, {name}) + " (" + msg::reason(errno) + ")");
    noteSynced(fd);
}

int createFd(const std::filesystem::path& path, File::Create mode, unsigned permissions)
{
    beforeChange();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd >= 0) {
        noteCreated(fd, path);
        return fd;
    }
    if (errno != EEXIST || mode == File::Create::Exclusive)
        return -1;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (mode == File::Create::Truncate) {
        noteTruncate(fd, 0);
        if (::ftruncate(fd, 0) != 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
    }
    return fd;
}

int renameFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace)
{
    beforeChange();
    const int r = replace ? ::rename(from.c_str(), to.c_str())
                          : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r != 0)
        return errno;
    noteRenamed(to);
    return 0;
}

int removeFile(const std::filesystem::path& path)
{
    beforeChange();
    noteRemoving(path);
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int createFolder(const std::filesystem::path& path)
{
    beforeChange();
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

void removeTree(const std::filesystem::path& folder) noexcept
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const auto& e : entries) {
        if (fs::is_directory(fs::symlink_status(e, ec)))
            removeTree(e);
        else
            removeFile(e);
    }
    beforeChange();
    ::rmdir(folder.c_str());
}

File::File(File&& o) noexcept
    : fd_(o.fd_), writable_(o.writable_), err_(o.err_), path_(std::move(o.path_)), journal_(std::move(o.journal_))
{
    o.fd_ = -1;
    o.writable_ = false;
}

File& File::operator=(File&& o) noexcept
{
    if (this != &o) {
        close();
        fd_ = o.fd_;
        writable_ = o.writable_;
        err_ = o.err_;
        path_ = std::move(o.path_);
        journal_ = std::move(o.journal_);
        o.fd_ = -1;
        o.writable_ = false;
    }
    return *this;
}

File::~File()
{
    try {
        close();
    } catch (...) {
    }
}

void File::close()
{
    if (fd_ < 0)
        return;
    if (journal_) {
        // What the transaction holds for this file must reach it before the descriptor goes.
        journal_->release(*this);
    }
    ::close(fd_);
    fd_ = -1;
    writable_ = false;
}

bool File::tryOpen(const std::filesystem::path& path, bool writable)
{
    close();
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        err_ = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err_ = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    writable_ = writable;
    path_ = path;
    err_ = 0;
    return true;
}

void File::open(const std::filesystem::path& path, bool writable)
{
    if (!tryOpen(path, writable))
        throw Error(msg::readFailed(path.filename().string(), err_));
}

bool File::tryOpenNoFollow(const std::filesystem::path& path, bool writable)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        close();
        err_ = ELOOP;
        return false;
    }
    return tryOpen(path, writable);
}

bool File::tryCreate(const std::filesystem::path& path, Create mode, unsigned permissions)
{
    close();
    int fd = createFd(path, mode, permissions);
    if (fd < 0) {
        err_ = errno;
        return false;
    }
    fd_ = fd;
    writable_ = true;
    path_ = path;
    err_ = 0;
    return true;
}

void File::create(const std::filesystem::path& path, Create mode, unsigned permissions)
{
    if (!tryCreate(path, mode, permissions))
        throw Error(msg::createFailed(path.string(), err_));
}

void File::writeWhole(const std::filesystem::path& path, const void* data, size_t n, Create mode)
{
    File f;
    f.create(path, mode);
    try {
        f.writeDirect(0, data, n);
        f.syncDirect();
    } catch (...) {
        f.close();
        removeFile(path);
        throw;
    }
}

int File::release()
{
    if (journal_)
        journal_->release(*this);
    const int fd = fd_;
    fd_ = -1;
    writable_ = false;
    return fd;
}

uint64_t File::sizeDirect() const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        throw Error(msg::readFailed(name(), fd_ < 0 ? EBADF : errno));
    return uint64_t(st.st_size);
}

uint64_t File::size() const
{
    if (journal_ && journal_->active())
        return journal_->size(*this);
    return sizeDirect();
}

size_t File::readDirect(uint64_t offset, void* buf, size_t n) const
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw Error(msg::readFailed(name(), errno));
        }
        if (r == 0)
            break;
        done += size_t(r);
    }
    return done;
}

size_t File::readAt(uint64_t offset, void* buf, size_t n) const
{
    if (journal_ && journal_->active())
        journal_->beforeRead(*this, offset, n);
    return readDirect(offset, buf, n);
}

void File::readExact(uint64_t offset, void* buf, size_t n) const
{
    size_t got = readAt(offset, buf, n);
    if (got != n)
        throw Error(format(kalvio::msg::kCannotRead, {name()}));
}

void File::writeDirect(uint64_t offset, const void* buf, size_t n)
{
    if (!writable_) {
        err_ = EBADF;
        throw Error(msg::writeFailed(name(), EBADF));
    }
    if (int err = writeAll(fd_, offset, buf, n)) {
        err_ = err;
        throw Error(msg::writeFailed(name(), err));
    }
}

void File::writeAt(uint64_t offset, const void* buf, size_t n)
{
    if (n == 0)
        return;
    if (journal_ && journal_->active())
        journal_->write(*this, offset, buf, n);
    else
        writeDirect(offset, buf, n);
}

void File::truncateDirect(uint64_t size)
{
    truncateFd(fd_, size, name());
}

void File::truncate(uint64_t size)
{
    if (journal_ && journal_->active())
        journal_->truncate(*this, size);
    else
        truncateDirect(size);
}

void File::syncDirect()
{
    if (fd_ < 0 || !writable_)
        return;
    syncFd(fd_, name());
}

void File::sync()
{
    if (journal_ && journal_->active())
        return;  // the commit syncs
    syncDirect();
}

} // namespace kalvio::io
