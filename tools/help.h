#pragma once
// What `kalvio-tool --help`, `help COMMAND` and `--version` print.
#include "tools/commands.h"

#include <string>

namespace kalviotool {

std::string overviewHelp();
std::string commandHelp(const Command& c);
std::string versionText();

} // namespace kalviotool
