#pragma once
// A PostgreSQL table or query result as a read-only Kalvio table, so that it is copied into a
// .DB or .DBF file like any other table (same plan, same exactness rule). A table is read in
// the order of its primary key, which becomes the key again when it is made of the leading
// columns; identity columns come back as autoincrement fields, and names kept in column
// comments by an export come back as the field names.
#include "engine/table.h"
#include "tools/pg/pg_connection.h"

#include <memory>

namespace kalvio::pg {

std::unique_ptr<Table> openServerSource(const std::string& uri);

} // namespace kalvio::pg
