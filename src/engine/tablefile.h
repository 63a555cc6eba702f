#pragma once
// Table files by name: which format a table is (the formats themselves are listed in
// tables/registry.h), and the files of a folder found without regard to case, since copied
// files often change case.
#include <filesystem>
#include <optional>
#include <string>

namespace kalvio {

enum class TableFormat { Paradox, DBase, Text };

// The file `fileName` in `folder`: the exact name, or else one that differs only in case;
// nullopt when there is none.
std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& folder, const std::string& fileName);
// A companion file of a table (".MB", ".PX", ".DBT", ".SCH", ...) with the same base name,
// found without regard to case; nullopt when there is none.
std::optional<std::filesystem::path> findCompanion(const std::filesystem::path& tableFile, const std::string& ext);
// Case-insensitive ASCII comparison of file names.
bool sameNameIgnoringCase(const std::string& a, const std::string& b);

} // namespace kalvio
