#pragma once
// Helpers shared by the dBASE tests: a fresh temporary folder, a file's bytes, a table's
// records in the dump format, and short field definitions.
#include "engine/dumpformat.h"
#include "engine/table.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

namespace kalvio::dbasetest {

// Per process, so that test programs run at the same time (two clones) keep apart.
inline std::filesystem::path freshDir(const std::string& name)
{
    std::filesystem::path d = std::filesystem::path(::testing::TempDir()) /
                              ("kalvio-dbase-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

using testfiles::readFile;

// Every live record, fields in the dump format joined by tabs.
inline std::vector<std::string> dumpAll(Table& t)
{
    std::vector<std::string> out;
    Record r;
    const uint64_t n = t.recordCount();
    for (uint64_t i = 0; i < n; ++i) {
        t.readRecord(i, r, true);
        std::vector<std::string> cells;
        for (auto& v : r)
            cells.push_back(dumpValue(v));
        out.push_back(dumpLine(cells));
    }
    return out;
}

inline FieldDef fd(const std::string& name, FieldType t, int size = 0, int dec = 0)
{
    FieldDef f;
    f.name = name;
    f.type = t;
    f.size = size;
    f.decimals = dec;
    return f;
}

} // namespace kalvio::dbasetest
