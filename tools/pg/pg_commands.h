#pragma once
// kalvio-tool's commands where one side is a PostgreSQL server, called from the command table
// once the command line is parsed:
//   copy TABLE URI?table=NAME [--replace] [--verify] [--round] [--codepage CP] [--password P]
//   export FOLDER URI (runExport in commands.h)
//   sql URI STATEMENT [--format tsv|csv|json] [--null TEXT]
// (copy URI?table=NAME|query=... TABLE goes through the ordinary copy, see openServerSource).
// Options that make no sense for a server side are a UsageError before any connection.
#include "tools/options.h"

#include <string>

namespace kalvio::pg {

// copy FILE URI: positional[0] the table, positional[1] the server side.
int copyToServer(const kalviotool::ParsedArgs& a);
// sql URI ...: `statement` on the server named by positional[0].
int sqlOnServer(const kalviotool::ParsedArgs& a, const std::string& statement);

} // namespace kalvio::pg
