#pragma once
// The definition of a Paradox secondary index (.Xnn single field, .XGn composite and named),
// read from the header of its .X file: the base-table fields it orders by, each ascending or
// descending, and its name. The index records themselves are not read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kalvio::paradox {

struct SecondaryIndex {
    std::string name;                // .XGn: the index name; .Xnn: empty
    std::vector<uint16_t> fields;    // base-table field numbers (1-based), in key order
    std::vector<bool> descending;    // per field
    bool maintained = false;         // incremental index of a keyed table (kept in step on writes)
};

// `baseKeyFields`: the number of key fields of the base table (an incremental .X record carries
// them after the indexed fields). Throws Error (German, naming the file) when the file is not a
// usable secondary index.
SecondaryIndex readSecondaryIndex(const std::filesystem::path& xfile, size_t baseKeyFields);

} // namespace kalvio::paradox
