#pragma once
// The index files beside a table and which of their indexes the server gets: dBASE MDX and
// FoxPro CDX tags whose key has an exact counterpart and Paradox secondary indexes become indexes
// (engine/pg/pg_index.h); everything else is named in the summary as not carried over.
#include "engine/dbase/index_tags.h"
#include "engine/paradox/secondary_index.h"
#include "engine/pg/pg_schema.h"
#include "tools/pg/pg_connection.h"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace kalvio::pg {

struct SourceIndex {
    std::string file;  // "KUNDEN.MDX", "KUNDEN.X02"
    std::variant<dbase::IndexTag, paradox::SecondaryIndex> definition;
};

struct SourceIndexes {
    std::vector<SourceIndex> indexes;     // candidates for the server
    std::vector<std::string> notCarried;  // "Index KUNDEN.MDX Tag X (Ausdruck …)", "Index KUNDEN.X02 (…)"
};

// The index files named like `table` in its folder (case-insensitively); `baseKeyFields`: the
// number of key fields of the table (a Paradox index file needs it to be read).
SourceIndexes indexesBeside(const std::filesystem::path& table, size_t baseKeyFields);

// Creates the indexes of `source.indexes` on `target` (after the rows are in, inside the caller's
// transaction), with names unique in the table's schema; those without a counterpart are added
// to `source.notCarried`. A unique xBase tag becomes a plain index: dBASE and FoxPro do not
// refuse duplicate keys, they only leave them out of the tag.
void createIndexes(Connection& conn, const std::string& target, const std::vector<Column>& cols, SourceIndexes& source);

} // namespace kalvio::pg
