#pragma once
// dBASE key expressions as the key of a PostgreSQL index over the exported columns.
#include "engine/pg/pg_schema.h"

#include <string>
#include <vector>

namespace kalvio::pg {

// The index elements that find and order the rows like the key `expression` does, over `cols`
// (the exported columns, matched by their original field names, case-insensitively):
//   FIELD                 → "col"
//   UPPER(FIELD)          → upper("col")        (text fields)
//   DTOS(FIELD)           → "col"               (date fields; the date orders like YYYYMMDD)
//   A+B+...               → "a", "b", ...       (each term text-valued: a text field, UPPER, DTOS)
// A concatenation becomes a multi-column index, not ("a" || "b"): the fields are fixed width in
// the file, so the concatenated key compares field by field, while the server holds the values
// without their padding, where || would lose the boundary ('AB' || 'C' = 'A' || 'BC').
// `descending` adds DESC to each element. Empty when the expression is anything else.
std::vector<std::string> indexKeyFor(const std::string& expression, bool descending, const std::vector<Column>& cols);

// The index elements for a list of fields (1-based positions in `cols`, as a Paradox secondary
// index names them), each with DESC where `descending` says so. Empty when a number is outside
// the columns or names a column that cannot be indexed (memo text, binary data).
std::vector<std::string> indexKeyForFields(const std::vector<uint16_t>& fields, const std::vector<bool>& descending,
                                           const std::vector<Column>& cols);

} // namespace kalvio::pg
