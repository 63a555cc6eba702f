#pragma once
// The tags of an xBase multi-tag index: name, key expression and flags, from a dBASE IV/5/7
// production index (.MDX: tag table and tag header blocks) or a FoxPro compound index (.CDX: tag
// directory and tag headers). The key B-trees are not read.
#include <filesystem>
#include <string>
#include <vector>

namespace kalvio::dbase {

struct IndexTag {
    std::string name;        // as stored, upper case
    std::string expression;  // the key expression as typed ("CITY+NAME", "UPPER(NAME)")
    std::string filter;      // the FOR condition, empty without one
    bool unique = false;     // only the first record of each key is in the tag (duplicates are not refused)
    bool descending = false;
};

// The tags of `mdx`. Throws Error (German, naming the file) when it cannot be read or is no MDX.
std::vector<IndexTag> readMdxTags(const std::filesystem::path& mdx);
// The tags of `cdx`, in the order of the tag directory (by name). Expressions are as FoxPro
// stores them (lower case). Throws Error (German, naming the file) when it cannot be read.
std::vector<IndexTag> readCdxTags(const std::filesystem::path& cdx);

} // namespace kalvio::dbase
