#pragma once
// The tags of a dBASE IV/5/7 production index (.MDX): name, key expression and flags, read from
// the tag table and each tag's header block (the B-trees are not read).
#include <filesystem>
#include <string>
#include <vector>

namespace kalvio::dbase {

struct IndexTag {
    std::string name;        // as stored, upper case
    std::string expression;  // the key expression as typed ("CITY+NAME", "UPPER(NAME)")
    std::string filter;      // the FOR condition, empty without one
    bool unique = false;     // dBASE keeps only the first record of each key in the tag
    bool descending = false;
};

// The tags of `mdx`. Throws Error (German, naming the file) when it cannot be read or is no MDX.
std::vector<IndexTag> readMdxTags(const std::filesystem::path& mdx);

} // namespace kalvio::dbase
