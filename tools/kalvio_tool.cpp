// kalvio-tool: the table engine from a shell. main() finds the command in the command table
// (commands.cpp), parses its options (options.cpp) and turns what goes wrong into an exit
// status: 1 for a failure, 2 for a command line that makes no sense, with the usage line.
#include "engine/error.h"
#include "tools/commands.h"
#include "tools/help.h"
#include "tools/options.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace kalviotool;

namespace {

bool asksForHelp(const std::vector<std::string>& args)
{
    for (const auto& a : args) {
        if (a == "--")
            return false;
        if (a == "--help" || a == "-h")
            return true;
    }
    return false;
}

int usageError(const std::string& message, const std::string& usage)
{
    std::cout.flush();
    if (!message.empty())
        std::cerr << message << '\n';
    std::cerr << usage << std::endl;
    return 2;
}

int runHelp(const std::vector<std::string>& args)
{
    if (args.size() > 1)
        return usageError("help: zu viele Argumente", usageLine(*findCommand("help")));
    if (args.empty()) {
        std::cout << overviewHelp();
        return 0;
    }
    const Command* c = findCommand(args[0]);
    if (!c)
        return usageError("Unbekannter Befehl: " + args[0], overallUsage());
    std::cout << commandHelp(*c);
    return 0;
}

int runCommand(const Command& c, const std::vector<std::string>& args)
{
    try {
        if (asksForHelp(args)) {
            std::cout << commandHelp(c);
            return 0;
        }
        if (!c.run)
            return runHelp(args);
        ParsedArgs parsed = parseOptions(args, c.options);
        if (parsed.positional.size() < c.minArgs)
            throw UsageError(std::string(c.name) + ": zu wenige Argumente");
        if (parsed.positional.size() > c.maxArgs)
            throw UsageError(std::string(c.name) + ": zu viele Argumente");
        return c.run(parsed);
    } catch (const UsageError& e) {
        return usageError(e.what(), usageLine(c));
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usageError("", overallUsage());
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        std::cout << overviewHelp();
        return 0;
    }
    if (first == "--version") {
        std::cout << versionText();
        return 0;
    }
    const Command* c = findCommand(first);
    if (!c)
        return usageError((first.rfind("-", 0) == 0 ? "Unbekannte Option " : "Unbekannter Befehl: ") + first,
                          overallUsage());
    return runCommand(*c, std::vector<std::string>(args.begin() + 1, args.end()));
}
