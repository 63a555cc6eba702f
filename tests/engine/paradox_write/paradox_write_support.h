#pragma once
// Helpers shared by the Paradox writer tests: a temporary folder, the output of a program (the
// pxlib reader), short field definitions, and bytes in the hex form that reader prints.
#include "engine/field.h"
#include "support/files.h"
#include "support/process.h"
#include "engine/value.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kalvio::pxwtest {

using kalvio::testfiles::runCommand;
using TempDir = kalvio::testfiles::TempFolder;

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
