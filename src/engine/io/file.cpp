#include "engine/io/file.h"

#include "engine/error.h"
#include "engine/io/journal.h"
#include "engine/io/messages.h"
#include "engine/messages.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvio::io {

namespace {

std::atomic<long> killAt{-1};  // -1: not read from the environment yet
std::atomic<long> changes{0};

} // namespace

void killAtChange(long n)
{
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
    if (at > 0 && changes.fetch_add(1) + 1 == at)
        ::kill(::getpid(), SIGKILL);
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

void File::create(const std::filesystem::path& path)
{
    close();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        err_ = errno;
        throw Error(msg::createFailed(path.string(), err_));
    }
    fd_ = fd;
    writable_ = true;
    path_ = path;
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
    if (!writable_)
        throw Error(msg::writeFailed(name(), EBADF));
    size_t done = 0;
    while (done < n) {
        beforeChange();
        ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw Error(msg::writeFailed(name(), errno));
        }
        done += size_t(r);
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
    beforeChange();
    if (::ftruncate(fd_, off_t(size)) != 0)
        throw Error(msg::writeFailed(name(), errno));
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
    if (fd_ < 0 || !writable_ || !syncsWanted())
        return;
    beforeChange();
    if (::fdatasync(fd_) != 0 && errno != EINVAL)
        throw Error(format(msg::kSyncFailed, {name()}) + " (" + msg::reason(errno) + ")");
}

void File::sync()
{
    if (journal_ && journal_->active())
        return;  // the commit syncs
    syncDirect();
}

} // namespace kalvio::io
