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

} // namespace kalvio::pg
