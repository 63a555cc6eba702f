#include "tools/statement_input.h"

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/io/file.h"
#include "engine/io/messages.h"

#include <cerrno>
#include <iostream>
#include <iterator>

namespace kalviotool {

namespace {

// Malformed bytes decode to U+FFFD; a U+FFFD written out in the text is no sign of them.
bool isValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        size_t at = i;
        if (kalvio::nextUtf8(s, i) == 0xFFFD && s.compare(at, 3, "\xef\xbf\xbd") != 0)
            return false;
    }
    return true;
}

} // namespace

std::string decodeStatement(std::string bytes)
{
    if (size_t zero = bytes.find('\0'); zero != std::string::npos)
        bytes.resize(zero);
    if (bytes.rfind("\xef\xbb\xbf", 0) == 0)
        bytes.erase(0, 3);
    else if (!isValidUtf8(bytes))
        bytes = kalvio::CodePage::get("CP1252")->toUtf8(bytes);
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            text += bytes[i];
        }
    }
    return text;
}

std::string readStatement(const std::string& path)
{
    if (path == "-") {
        std::string bytes((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            throw kalvio::Error("Standardeingabe kann nicht gelesen werden");
        return decodeStatement(std::move(bytes));
    }
    kalvio::io::File file;
    if (!file.tryOpen(path, false))
        throw kalvio::Error("Anweisungsdatei " + path + " kann nicht gelesen werden (" +
                            kalvio::io::msg::reason(file.lastError()) + ")");
    std::string bytes(file.size(), '\0');
    file.readExact(0, bytes.data(), bytes.size());
    return decodeStatement(std::move(bytes));
}

} // namespace kalviotool
