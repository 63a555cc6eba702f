#pragma once
// Moves a table into PostgreSQL: a new table of the mapped columns, the records streamed in
// through binary COPY, the identity sequence, the primary key and the original names in
// comments, the indexes of its index files that the server can take, all in one transaction
// (a failure leaves nothing on the server).
#include "engine/table.h"
#include "tools/pg/pg_connection.h"
#include "tools/pg/pg_indexes.h"

#include <cstdint>
#include <string>

namespace kalvio::pg {

// The table comment of an exported table starts with kMadeFrom and names the code page after kCodePage.
inline constexpr const char* kMadeFrom = "Aus ";
inline constexpr const char* kCodePage = "Codeseite ";

struct ExportOptions {
    bool replace = false;  // drop a table of the same name first (else it is refused)
    bool verify = false;   // compare count and column checksums before committing
    bool round = false;    // round numeric values to the column's scale instead of refusing
};

// Copies `source` (shown as `sourceName` in messages and the table comment) into the new table
// `target` (schema.name or name); returns the number of records. Throws Error in German.
// The tags of `indexes` become indexes; those that cannot are added to `indexes.notCarried`.
uint64_t exportTable(Connection& conn, Table& source, const std::string& sourceName, const std::string& target,
                     const ExportOptions& options, SourceIndexes& indexes);

} // namespace kalvio::pg
