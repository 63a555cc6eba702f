#pragma once
// Runs kalvio-tool as a user's script would: in a given folder, with arguments quoted for the
// shell, its standard output and error captured and its exit status kept.
#include "support/files.h"

#include <gtest/gtest.h>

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

// What else a run may have: text on standard input, variables in the environment.
struct Extras {
    std::string input;                 // written to the tool's standard input
    std::vector<std::string> env;      // "NAME=VALUE"
    bool unprivileged = false;         // see runTool
};

// kalvio-tool with `args`, run in `dir` (its output goes through two files there, removed again).
// `unprivileged`: run as user nobody when the tests run as root, who may read and write any
// file, so that a missing permission shows as it does for a user (`dir` must be open to all).
inline Result runToolWith(const std::filesystem::path& dir, const std::vector<std::string>& args, const Extras& x)
{
    std::string cmd = "cd " + quote(dir.string()) + " && ";
    for (const auto& e : x.env)
        cmd += "export " + quote(e) + " && ";
    if (x.unprivileged && ::geteuid() == 0)
        cmd += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    cmd += quote(KALVIO_TOOL_PATH);
    for (const auto& a : args)
        cmd += " " + quote(a);
    if (!x.input.empty())
        testfiles::writeFile(dir / ".in", x.input);
    cmd += " <" + quote(x.input.empty() ? std::string("/dev/null") : (dir / ".in").string());
    cmd += " >" + quote((dir / ".out").string()) + " 2>" + quote((dir / ".err").string());
    int rc = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = testfiles::readFile(dir / ".out");
    r.err = testfiles::readFile(dir / ".err");
    std::filesystem::remove(dir / ".in");
    std::filesystem::remove(dir / ".out");
    std::filesystem::remove(dir / ".err");
    return r;
}

inline Result runTool(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      bool unprivileged = false)
{
    return runToolWith(dir, args, Extras{.unprivileged = unprivileged});
}

// A test with a folder of its own under /tmp (removed afterwards), where kalvio-tool runs.
class ToolTest : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/kalvio-tool-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    Result run(const std::vector<std::string>& args, const Extras& x = {}) { return runToolWith(dir, args, x); }
};

} // namespace kalvio::testtool
