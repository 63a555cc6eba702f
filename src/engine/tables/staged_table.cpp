// A new table made in a hidden folder beside its place and moved there when complete.
#include "engine/tables/tables.h"

#include "engine/error.h"
#include "engine/io/file.h"
#include "engine/io/lock.h"
#include "engine/io/messages.h"
#include "engine/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvio {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = ".lock";
constexpr const char* kMovingName = ".moving";
constexpr const char* kMovingEnd = "/";  // the last line of a complete list (no file's name)

// An exclusive lock on the staging folder's lock file, held while one process makes the table:
// its descriptor, or -1 (errno says why).
int lockStaging(const fs::path& dir)
{
    io::File f;
    if (!f.tryCreate(dir / kLockName, io::File::Create::OpenOrCreate)) {
        errno = f.lastError();
        return -1;
    }
    if (!io::tryLockFile(f)) {
        const int err = errno;
        f.close();
        errno = err;
        return -1;
    }
    return f.release();
}

std::vector<std::string> readLines(const fs::path& p)
{
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// Finishes what a process that died while publishing left: when it had moved the table file,
// the table is complete and only the staging folder goes; otherwise the companions it had
// moved are taken back out of the folder, so that no half table stays.
void cleanUpStale(const fs::path& folder, const fs::path& dir, const std::string& mainName)
{
    std::error_code ec;
    auto moving = readLines(dir / kMovingName);
    // Only a list written to its end was acted on.
    if (!moving.empty() && moving.back() == kMovingEnd && fs::exists(dir / mainName, ec)) {
        moving.pop_back();
        for (const auto& name : moving)
            if (name != mainName && !fs::exists(dir / name, ec))
                io::removeFile(folder / name);
    }
    io::removeTree(dir);
}

fs::path stagingDirFor(const fs::path& folder, const std::string& fileName)
{
    return folder / ("." + fileName + ".kalvio-new");
}

} // namespace

void cleanUpStagedTable(const fs::path& folder, const std::string& fileName)
{
    const fs::path dir = stagingDirFor(folder.empty() ? fs::path(".") : folder, fileName);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    int fd = lockStaging(dir);
    if (fd < 0)
        return;  // being made right now
    cleanUpStale(folder.empty() ? fs::path(".") : folder, dir, fileName);
    ::close(fd);
}

StagedTable::StagedTable(const fs::path& folder, const std::string& name, const std::vector<FieldDef>& fields,
                         const CreateOptions& options)
{
    folder_ = folder.empty() ? fs::path(".") : folder;
    TableLocation loc = locateTable(folder_, name);
    target_ = loc.path;
    folder_ = target_.parent_path();
    if (loc.exists)
        throw Error(io::msg::createFailed(target_.string(), EEXIST));
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0)
        throw Error(io::msg::createFailed(target_.string(), errno));
    if (!S_ISDIR(st.st_mode))
        throw Error(io::msg::createFailed(target_.string(), ENOTDIR));
    const std::string fileName = target_.filename().string();
    dir_ = stagingDirFor(folder_, fileName);
    for (int attempt = 0;; ++attempt) {
        const int err = io::createFolder(dir_);
        if (err == 0)
            break;
        if (err != EEXIST || attempt > 0)
            throw Error(io::msg::createFailed(target_.string(), err));
        // Left by a process that died making this table, or another one is making it now.
        int fd = lockStaging(dir_);
        if (fd < 0)
            throw Error(format(msg::kCannotCreate, {target_.string()}) +
                        ": wird gerade von einem anderen Programm erstellt");
        cleanUpStale(folder_, dir_, fileName);
        ::close(fd);
    }
    lockFd_ = lockStaging(dir_);
    if (lockFd_ < 0) {
        int err = errno;
        io::removeTree(dir_);
        throw Error(io::msg::createFailed(target_.string(), err));
    }
    try {
        table_ = createTable(dir_, fileName, fields, options, CreateHere{});
    } catch (const Error& e) {
        discard();
        // The staging folder's name means nothing to the user: name the table instead.
        std::string m = e.what();
        for (size_t at; (at = m.find(dir_.string())) != std::string::npos;)
            m.replace(at, dir_.string().size(), folder_.string());
        throw Error(m);
    } catch (...) {
        discard();
        throw;
    }
}

StagedTable::~StagedTable()
{
    if (!published_)
        discard();
}

void StagedTable::discard() noexcept
{
    table_.reset();
    if (!dir_.empty())
        io::removeTree(dir_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

void StagedTable::publish()
{
    table_.reset();  // writes what it holds; its files stay where they are until moved
    const std::string mainName = target_.filename().string();
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (!n.empty() && n[0] != '.' && n != mainName)
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    names.push_back(mainName);  // the table file last: before it, the folder shows no table
    // Every file on disk before any is moved (a new table's header may not have been synced
    // yet), then the list and the folder.
    for (const auto& n : names) {
        io::File f;
        if (f.tryOpen(dir_ / n, true))
            f.syncDirect();
    }
    {
        std::string list;
        for (const auto& n : names)
            list += n + "\n";
        list += std::string(kMovingEnd) + "\n";
        io::File::writeWhole(dir_ / kMovingName, list.data(), list.size());
    }
    io::syncFolder(dir_);
    std::vector<std::string> moved;
    for (const auto& n : names) {
        if (const int err = io::renameFile(dir_ / n, folder_ / n)) {
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                io::renameFile(folder_ / *it, dir_ / *it, true);
            discard();
            throw Error(io::msg::createFailed((folder_ / n).string(), err));
        }
        moved.push_back(n);
    }
    io::syncFolder(folder_);
    published_ = true;
    io::removeTree(dir_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

} // namespace kalvio
