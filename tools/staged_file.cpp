#include "tools/staged_file.h"

#include "engine/error.h"
#include "engine/io/messages.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kalvio;

namespace kalviotool {

namespace {
std::string busyMessage(const fs::path& target)
{
    return io::msg::createFailed(target.string(), EBUSY) + " (wird gerade von einem anderen Programm geschrieben)";
}
} // namespace

StagedFile::StagedFile(const fs::path& target) : target_(target)
{
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    part_ = folder / ("." + target.filename().string() + ".kalvio-part");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target_, ec)))
        throw Error(io::msg::createFailed(target_.string(), EEXIST));
    if (!fs::is_directory(folder, ec))
        throw Error(io::msg::createFailed(target_.string(), ENOENT));
    // A part file that is not locked was left by a process that died: it goes. One that is
    // locked is being written by another process right now.
    if (io::File left; left.tryOpenNoFollow(part_, true)) {
        bool busy = ::flock(left.fd(), LOCK_EX | LOCK_NB) != 0;
        if (!busy)
            io::removeFile(part_);
        left.close();
        if (busy)
            throw Error(busyMessage(target_));
    }
    try {
        file_.create(part_);
    } catch (const Error&) {
        throw Error(io::msg::createFailed(target_.string(), file_.lastError()));
    }
    // Locked at once; should another attempt have taken it for a leftover in between, the
    // name no longer leads to this file.
    struct stat mine {}, named {};
    if (::flock(file_.fd(), LOCK_EX | LOCK_NB) != 0 || ::fstat(file_.fd(), &mine) != 0 ||
        ::stat(part_.c_str(), &named) != 0 || mine.st_ino != named.st_ino)
        throw Error(busyMessage(target_));
}

StagedFile::~StagedFile()
{
    if (!published_) {
        file_.close();
        io::removeFile(part_);
    }
}

void StagedFile::append(std::string_view bytes)
{
    try {
        file_.writeAt(size_, bytes.data(), bytes.size());
    } catch (const Error& e) {
        // The part file's name means nothing to the user: name the target instead.
        std::string m = e.what();
        for (size_t at; (at = m.find(part_.filename().string())) != std::string::npos;)
            m.replace(at, part_.filename().string().size(), target_.filename().string());
        throw Error(m);
    }
    size_ += bytes.size();
}

void StagedFile::publish()
{
    file_.sync();
    if (const int err = io::renameFile(part_, target_))
        throw Error(io::msg::createFailed(target_.string(), err));
    published_ = true;
    file_.close();
    io::syncFolder(target_.has_parent_path() ? target_.parent_path() : fs::path("."));
}

} // namespace kalviotool
