#pragma once
// The index files beside a table and which of their indexes the server gets: dBASE MDX tags
// whose key has an exact counterpart become indexes (engine/pg/pg_index.h); everything else
// is named in the summary as not carried over.
#include "engine/dbase/mdx_tags.h"
#include "engine/pg/pg_schema.h"
#include "tools/pg/pg_connection.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kalvio::pg {

struct SourceIndex {
    std::string file;  // "KUNDEN.MDX"
    dbase::IndexTag tag;
};

struct SourceIndexes {
    std::vector<SourceIndex> tags;        // candidates for the server
    std::vector<std::string> notCarried;  // "Index KUNDEN.X02", "Index KUNDEN.MDX Tag X (Ausdruck …)"
};

// The index files named like `table` in its folder (case-insensitively).
SourceIndexes indexesBeside(const std::filesystem::path& table);

// Creates the indexes of `indexes.tags` on `target` (after the rows are in, inside the caller's
// transaction), with names unique in the table's schema; the tags that have no counterpart move
// to `indexes.notCarried`. A unique tag becomes a plain index: dBASE does not refuse duplicate
// keys, it only leaves them out of the tag.
void createIndexes(Connection& conn, const std::string& target, const std::vector<Column>& cols, SourceIndexes& indexes);

} // namespace kalvio::pg
