#pragma once
// Runs a shell command line and gives what it printed on standard output (a test adds
// "2>&1" for its errors too), with its wait status (as pclose gives it) when asked.
#include <cstdio>
#include <string>

namespace kalvio::testfiles {

inline std::string runCommand(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = ::pclose(p);
    if (status)
        *status = st;
    return out;
}

} // namespace kalvio::testfiles
