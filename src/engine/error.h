#pragma once
// Every failure in the engine is an Error carrying a German message for the user.
#include <stdexcept>
#include <string>

namespace kalvio {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The password was refused or the user withheld it.
class PasswordError : public Error {
public:
    using Error::Error;
};

// A value that a field could hold only rounded or otherwise changed (Table::setExactValues).
class InexactValueError : public Error {
public:
    using Error::Error;
};

// Replaces each "%s" in pattern by the next argument, in order ("%d" too).
std::string format(const std::string& pattern, std::initializer_list<std::string> args);

// A value as a message shows it: at most `maxChars` characters, then "…" (a memo is never
// printed whole).
std::string cutForMessage(const std::string& utf8, size_t maxChars = 60);

} // namespace kalvio
