#pragma once
// How the commands open tables: the password and code page of the command line, and a path
// split into folder and name as the engine takes them.
#include "engine/table.h"
#include "tools/options.h"

#include <memory>
#include <string>

namespace kalviotool {

// --password (asked once; a wrong one is not tried again) and, with `withCodePage`, --codepage
// as the code page the table's text is read in.
kalvio::OpenOptions openOptionsFrom(const ParsedArgs& a, bool withCodePage);
// Opens the table at `path` ("KUNDEN.DB", "daten/kunden.dbf").
std::unique_ptr<kalvio::Table> openPath(const std::string& path, const kalvio::OpenOptions& o);

} // namespace kalviotool

namespace kalviotool {
// A folder whose tables a command works on must exist and be readable; throws Error saying why.
void checkFolder(const std::string& folder);
} // namespace kalviotool
