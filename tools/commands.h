#pragma once
// The commands of kalvio-tool: name, usage line, help text, the options each accepts and the
// function that carries it out. main() looks a command up here; `help` prints from here.
#include "tools/options.h"

#include <string>
#include <vector>

namespace kalviotool {

struct Command {
    const char* name;
    const char* arguments;  // after the name in the usage line: "TABELLE"
    const char* summary;    // one line for the overview
    const char* help;       // what it does, in a few lines
    std::vector<const OptionSpec*> options;
    size_t minArgs, maxArgs;
    int (*run)(const ParsedArgs&);  // the exit status; throws kalvio::Error (1) or UsageError (2)
};

const std::vector<Command>& commands();
// nullptr for a name that is no command.
const Command* findCommand(const std::string& name);
// "Aufruf: kalvio-tool dump TABELLE [--format F] ..."
std::string usageLine(const Command& c);
std::string overallUsage();

// The commands themselves (commands_*.cpp, sql_command.cpp, copy_command.cpp, pg/pg_commands.cpp).
int runTables(const ParsedArgs& a);
int runSchema(const ParsedArgs& a);
int runDump(const ParsedArgs& a);
int runCopy(const ParsedArgs& a);
int runSql(const ParsedArgs& a);
int runExport(const ParsedArgs& a);  // tools/pg/pg_commands.cpp

} // namespace kalviotool
