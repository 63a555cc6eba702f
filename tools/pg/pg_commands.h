#pragma once
// kalvio-tool's commands where one side is a PostgreSQL server:
//   copy TABLE URI?table=NAME [--replace] [--verify] [--round] [--codepage CP] [--password P]
//   export FOLDER URI [--replace] [--verify] [--round]
//   sql URI STATEMENT [--format tsv|csv|json] [--null TEXT]
// (copy URI?table=NAME|query=... TABLE goes through the ordinary copy, see openServerSource).
#include <optional>
#include <string>
#include <vector>

namespace kalvio::pg {

// Runs the command line `args` (the command first) when it is one of the above with a server
// URI where the server side belongs, printing what goes wrong; nullopt otherwise (the caller
// handles it). Returns the exit status.
std::optional<int> runIfServer(const std::vector<std::string>& args);

} // namespace kalvio::pg
