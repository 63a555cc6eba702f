#include "engine/error.h"

#include <cstdint>

namespace kalvio {

std::string format(const std::string& pattern, std::initializer_list<std::string> args)
{
    std::string out;
    auto it = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
            if (it != args.end())
                out += *it++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string cutForMessage(const std::string& utf8, size_t maxChars)
{
    size_t chars = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((uint8_t(utf8[i]) & 0xC0) == 0x80)
            continue;
        if (chars++ == maxChars)
            return utf8.substr(0, i) + "…";
    }
    return utf8;
}

} // namespace kalvio
