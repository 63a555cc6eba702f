#include "engine/io/lock.h"

#include "engine/error.h"
#include "engine/io/file.h"
#include "engine/io/journal.h"
#include "engine/io/messages.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kalvio::io {

namespace {

std::atomic<int> timeoutMs{-1};

int lockTimeout()
{
    int t = timeoutMs.load();
    if (t >= 0)
        return t;
    const char* s = std::getenv("KALVIO_LOCK_TIMEOUT_MS");
    t = s ? std::max(0, std::atoi(s)) : 5000;
    timeoutMs = t;
    return t;
}

} // namespace

// One per file and process: the open file description that carries the lock, and how many
// Table objects of the process hold it in which mode.
struct TableLock::Entry {
    std::pair<uint64_t, uint64_t> key;
    int fd = -1;
    bool writable = false;
    int shared = 0;
    int exclusive = 0;
    LockMode held = LockMode::None;
    std::vector<LockRange> extra;   // locked along with an exclusive lock
    std::shared_ptr<Journal> journal;
    ~Entry()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

std::mutex registryMutex;
std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<TableLock::Entry>> registry;

// One non-blocking lock call; false when another holder conflicts.
bool setLock(int fd, short type, uint64_t offset, uint64_t length, const std::string& name)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return true;
    if (errno == EAGAIN || errno == EACCES || errno == EINTR)
        return false;
    throw Error(format(msg::kCannotLock, {name, msg::reason(errno)}));
}

} // namespace

TableLock::~TableLock()
{
    while (exclusive_ > 0)
        release(LockMode::Exclusive);
    while (shared_ > 0)
        release(LockMode::Shared);
}

void TableLock::setTimeout(int milliseconds) { timeoutMs = std::max(0, milliseconds); }

void TableLock::attach(const std::filesystem::path& mainFile, std::string tableName)
{
    name_ = std::move(tableName);
    int fd = ::open(mainFile.c_str(), O_RDWR | O_CLOEXEC);
    bool writable = fd >= 0;
    if (fd < 0)
        fd = ::open(mainFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(msg::readFailed(mainFile.filename().string(), errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw Error(msg::readFailed(mainFile.filename().string(), err));
    }
    auto key = std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
    std::lock_guard<std::mutex> g(registryMutex);
    auto& slot = registry[key];
    entry_ = slot.lock();
    if (entry_ && (entry_->writable || !writable)) {
        ::close(fd);
        return;
    }
    if (entry_) {
        // A writable descriptor replaces a read-only one while nothing is locked through it.
        if (entry_->held == LockMode::None) {
            ::close(entry_->fd);
            entry_->fd = fd;
            entry_->writable = true;
        } else {
            ::close(fd);
        }
        return;
    }
    entry_ = std::make_shared<Entry>();
    entry_->key = key;
    entry_->fd = fd;
    entry_->writable = writable;
    slot = entry_;
}

int TableLock::fd() const { return entry_ ? entry_->fd : -1; }

std::shared_ptr<Journal> TableLock::journal(const std::filesystem::path& mainFile)
{
    if (!entry_)
        return nullptr;
    if (!entry_->journal)
        entry_->journal = std::make_shared<Journal>(mainFile, name_);
    return entry_->journal;
}

LockMode TableLock::mode() const
{
    return exclusive_ ? LockMode::Exclusive : shared_ ? LockMode::Shared : LockMode::None;
}

void TableLock::setExclusiveRanges(std::vector<LockRange> ranges)
{
    if (entry_)
        entry_->extra = std::move(ranges);
}

bool TableLock::acquire(LockMode mode)
{
    if (!entry_ || mode == LockMode::None)
        return false;
    Entry& e = *entry_;
    const bool wasFree = e.held == LockMode::None;
    const LockMode want = (mode == LockMode::Exclusive || e.exclusive > 0) ? LockMode::Exclusive : LockMode::Shared;
    if (want != e.held && !(want == LockMode::Shared && e.held == LockMode::Exclusive)) {
        if (want == LockMode::Exclusive && !e.writable)
            throw Error(format(msg::kCannotLock, {name_, msg::reason(EACCES)}));
        const short type = want == LockMode::Exclusive ? F_WRLCK : F_RDLCK;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockTimeout());
        auto pause = std::chrono::microseconds(200);
        size_t extraDone = 0;
        // The table's byte, and for an exclusive lock a legacy program's whole-file lock,
        // taken after ours, in a fixed order.
        auto tryTable = [&] {
            bool ok = setLock(e.fd, type, kTableLockByte, 1, name_);
            if (ok && want == LockMode::Exclusive) {
                for (; extraDone < e.extra.size(); ++extraDone)
                    if (!setLock(e.fd, F_WRLCK, e.extra[extraDone].offset, e.extra[extraDone].length, name_))
                        break;
                ok = extraDone == e.extra.size();
            }
            return ok;
        };
        // A process that holds nothing of the table yet comes in through the turnstile: it
        // passes while no one waits; one that has to wait closes it, so that a writer that
        // writes one transaction after the other cannot keep it out (the gaps between them are
        // far shorter than a waiter's pause). A lock raised from shared to exclusive does not
        // pass it: it holds the table already.
        const bool fresh = wasFree;
        bool closed = false;
        bool ok = false;
        if (!fresh) {
            ok = tryTable();
        } else if (setLock(e.fd, F_RDLCK, kTurnstileByte, 1, name_)) {
            ok = tryTable();
            setLock(e.fd, F_UNLCK, kTurnstileByte, 1, name_);
        }
        while (!ok) {
            if (fresh && !closed)
                closed = setLock(e.fd, F_WRLCK, kTurnstileByte, 1, name_);
            if (!fresh || closed)
                ok = tryTable();
            if (ok)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                for (size_t i = 0; i < extraDone; ++i)
                    setLock(e.fd, F_UNLCK, e.extra[i].offset, e.extra[i].length, name_);
                // Back to what was held before.
                if (e.held == LockMode::None)
                    setLock(e.fd, F_UNLCK, kTableLockByte, 1, name_);
                else if (e.held == LockMode::Shared)
                    setLock(e.fd, F_RDLCK, kTableLockByte, 1, name_);
                if (closed)
                    setLock(e.fd, F_UNLCK, kTurnstileByte, 1, name_);
                throw Error(format(msg::kLocked, {name_}));
            }
            std::this_thread::sleep_for(pause);
            // While it holds the turnstile, the waiter looks often: the holder it waits for
            // is the last before it.
            pause = std::min(pause * 2, closed ? std::chrono::microseconds(2000) : std::chrono::microseconds(50000));
        }
        if (closed)
            setLock(e.fd, F_UNLCK, kTurnstileByte, 1, name_);
        e.held = want;
    }
    if (mode == LockMode::Exclusive) {
        ++e.exclusive;
        ++exclusive_;
    } else {
        ++e.shared;
        ++shared_;
    }
    return wasFree;
}

void TableLock::release(LockMode mode) noexcept
{
    if (!entry_ || mode == LockMode::None)
        return;
    Entry& e = *entry_;
    if (mode == LockMode::Exclusive) {
        if (exclusive_ == 0)
            return;
        --exclusive_;
        --e.exclusive;
    } else {
        if (shared_ == 0)
            return;
        --shared_;
        --e.shared;
    }
    try {
        if (e.exclusive == 0 && e.held == LockMode::Exclusive) {
            for (const auto& r : e.extra)
                setLock(e.fd, F_UNLCK, r.offset, r.length, name_);
            if (e.shared > 0) {
                setLock(e.fd, F_RDLCK, kTableLockByte, 1, name_);  // a downgrade is always granted
                e.held = LockMode::Shared;
            } else {
                setLock(e.fd, F_UNLCK, kTableLockByte, 1, name_);
                e.held = LockMode::None;
            }
        } else if (e.exclusive == 0 && e.shared == 0 && e.held != LockMode::None) {
            setLock(e.fd, F_UNLCK, kTableLockByte, 1, name_);
            e.held = LockMode::None;
        }
    } catch (...) {
    }
}

bool tryLockFile(const File& file)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return file.isOpen() && ::fcntl(file.fd(), F_OFD_SETLK, &fl) == 0;
}

} // namespace kalvio::io
