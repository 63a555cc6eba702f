#include "engine/io/guard.h"

#include "engine/error.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kalvio::io {

TableGuard::~TableGuard()
{
    if (writes_ > 0) {
        writes_ = 1;
        rollbackWrite();
    }
    while (reads_ > 0)
        endRead();
}

void TableGuard::attach(const std::filesystem::path& mainFile, std::string tableName,
                        std::vector<std::filesystem::path> companions)
{
    main_ = mainFile;
    name_ = std::move(tableName);
    companions_ = std::move(companions);
    lock_.attach(main_, name_);
    journal_ = lock_.journal(main_);
    seen_ = stamp();
}

void TableGuard::addCompanion(const std::filesystem::path& p)
{
    for (const auto& c : companions_)
        if (c == p)
            return;
    companions_.push_back(p);
    seen_.files.push_back({});
    // Unknown so far: the next look counts as a change only when it is not the same.
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0)
        seen_.files.back() = {int64_t(st.st_ino), int64_t(st.st_size),
                              int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                              int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, 1};
}

ChangeStamp TableGuard::stamp() const
{
    ChangeStamp s;
    auto add = [&](int rc, const struct stat& st) {
        if (rc != 0)
            s.files.push_back({0, 0, 0, 0, 0});
        else
            s.files.push_back({int64_t(st.st_ino), int64_t(st.st_size),
                               int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                               int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, 1});
    };
    struct stat st {};
    // The main file through the lock's descriptor, and by name (replaced by another program?).
    add(::fstat(lock_.fd(), &st), st);
    add(::stat(main_.c_str(), &st), st);
    for (const auto& c : companions_)
        add(::stat(c.c_str(), &st), st);
    return s;
}

bool TableGuard::take(LockMode mode)
{
    const bool first = lock_.acquire(mode);
    ChangeStamp now = stamp();
    bool changed = !(now == seen_);
    // A journal left by a process that died matters when that process got as far as changing
    // the files since this object last looked, and before any write; the first look always
    // asks. (A quick read of an unchanged table costs no look for it.)
    const bool ask = first && (changed || !journalAsked_ || mode == LockMode::Exclusive);
    if (ask && ::access(Journal::pathFor(main_).c_str(), F_OK) == 0) {
        // A process died in the middle of a write: put the table back before anyone reads it.
        try {
            if (mode == LockMode::Shared) {
                lock_.release(LockMode::Shared);
                lock_.acquire(LockMode::Exclusive);
                try {
                    Journal::recover(main_, name_);
                } catch (...) {
                    lock_.release(LockMode::Exclusive);
                    throw;
                }
                lock_.acquire(LockMode::Shared);
                lock_.release(LockMode::Exclusive);
            } else {
                Journal::recover(main_, name_);
            }
        } catch (...) {
            lock_.release(mode);
            throw;
        }
        now = stamp();
        changed = true;
    }
    journalAsked_ = journalAsked_ || first;
    seen_ = std::move(now);
    return changed;
}

bool TableGuard::beginRead(bool exclusive)
{
    const LockMode mode = exclusive ? LockMode::Exclusive : LockMode::Shared;
    bool changed = false;
    if (reads_ == 0 && writes_ == 0)
        changed = take(mode);
    else
        lock_.acquire(mode);  // held already (or raised): counted
    ++reads_;
    return changed;
}

void TableGuard::endRead(bool exclusive) noexcept
{
    if (reads_ == 0)
        return;
    --reads_;
    lock_.release(exclusive ? LockMode::Exclusive : LockMode::Shared);
}

bool TableGuard::beginWrite()
{
    if (writes_ > 0) {
        ++writes_;
        return false;
    }
    const bool changed = take(LockMode::Exclusive);
    journal_->begin();
    ++writes_;
    return changed;
}

void TableGuard::commitWrite()
{
    if (writes_ == 0)
        return;
    if (--writes_ > 0)
        return;
    try {
        journal_->commit();
    } catch (...) {
        seen_ = ChangeStamp{};
        lock_.release(LockMode::Exclusive);
        throw;
    }
    seen_ = stamp();
    lock_.release(LockMode::Exclusive);
}

void TableGuard::rollbackWrite() noexcept
{
    if (writes_ == 0)
        return;
    writes_ = 0;
    journal_->rollback();
    seen_ = ChangeStamp{};  // the object's caches hold what was taken back
    lock_.release(LockMode::Exclusive);
}

void TableGuard::noteSeen() { seen_ = stamp(); }

} // namespace kalvio::io
