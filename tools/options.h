#pragma once
// The command line of one kalvio-tool command: the options it accepts, parsed into their values
// and the remaining arguments. A mistake in it is a UsageError (exit status 2).
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalviotool {

// A command line the tool cannot make sense of; main() prints the message and the command's
// usage line and exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    const char* name;       // "--format", "-f"
    const char* valueName;  // "F" for an option that takes a value; nullptr for a switch
    const char* help;       // one line, German
};

// The options every command knows by name: commands list those they accept.
namespace opt {
extern const OptionSpec password, format, null, codepage, variant, round, schema, param, file, replace, verify;
}

class ParsedArgs {
public:
    std::vector<std::string> positional;

    bool has(const std::string& option) const { return values_.count(option) != 0; }
    // The last value given for the option, or `fallback`.
    std::string value(const std::string& option, const std::string& fallback = {}) const;
    // Every value given for a repeated option, in order.
    std::vector<std::string> all(const std::string& option) const;

    void add(const std::string& option, std::string value) { values_[option].push_back(std::move(value)); }

private:
    std::map<std::string, std::vector<std::string>> values_;
};

// Reads `args` (the words after the command's name). Options may stand anywhere, their values
// as the next word or after '=' ("--format=csv"); "--" ends the options; "-" alone is an
// argument (standard input). Throws UsageError for an option not in `accepted` or a missing value.
ParsedArgs parseOptions(const std::vector<std::string>& args, const std::vector<const OptionSpec*>& accepted);

} // namespace kalviotool
