#pragma once
// Helpers shared by the Paradox writer tests: a temporary folder, the output of a program (the
// pxlib reader), short field definitions, and bytes in the hex form that reader prints.
#include "engine/field.h"
#include "engine/value.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kalvio::pxwtest {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "kalvio_pxw_XXXXXX").string();
        path = mkdtemp(templ.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// What a command prints on standard output; its exit status into *status when asked.
inline std::string run(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int st = pclose(f);
    if (status)
        *status = st;
    return out;
}

inline FieldDef fd(const std::string& name, FieldType t, int size = 0, bool key = false, int decimals = 0)
{
    FieldDef f;
    f.name = name;
    f.type = t;
    f.size = size;
    f.key = key;
    f.decimals = decimals;
    return f;
}

inline std::string hexOf(const Bytes& b)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

} // namespace kalvio::pxwtest
