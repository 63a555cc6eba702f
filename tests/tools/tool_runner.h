#pragma once
// Runs kalvio-tool as a user's script would: in a given folder, with arguments quoted for the
// shell, its standard output and error captured and its exit status kept.
#include "test_files.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kalvio::testtool {

struct Result {
    int status = -1;
    std::string out, err;
};

inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// kalvio-tool with `args`, run in `dir` (its output goes through two files there, removed again).
// `unprivileged`: run as user nobody when the tests run as root, who may read and write any
// file, so that a missing permission shows as it does for a user (`dir` must be open to all).
inline Result runTool(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      bool unprivileged = false)
{
    std::string cmd = "cd " + quote(dir.string()) + " && ";
    if (unprivileged && ::geteuid() == 0)
        cmd += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    cmd += quote(KALVIO_TOOL_PATH);
    for (const auto& a : args)
        cmd += " " + quote(a);
    cmd += " >" + quote((dir / ".out").string()) + " 2>" + quote((dir / ".err").string());
    int rc = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = testfiles::readFile(dir / ".out");
    r.err = testfiles::readFile(dir / ".err");
    std::filesystem::remove(dir / ".out");
    std::filesystem::remove(dir / ".err");
    return r;
}

} // namespace kalvio::testtool
