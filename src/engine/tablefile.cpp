#include "engine/tablefile.h"

#include <cctype>
#include <cstdint>
#include <system_error>

namespace kalvio {

namespace fs = std::filesystem;

bool sameNameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i])))
            return false;
    return true;
}

std::optional<fs::path> findIgnoringCase(const fs::path& folder, const std::string& fileName)
{
    std::error_code ec;
    fs::path exact = folder / fileName;
    if (fs::is_regular_file(exact, ec))
        return exact;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (sameNameIgnoringCase(it->path().filename().string(), fileName) && it->is_regular_file(ec))
            return it->path();
    }
    return std::nullopt;
}

std::optional<fs::path> findCompanion(const fs::path& tableFile, const std::string& ext)
{
    fs::path stem = tableFile.stem();
    return findIgnoringCase(tableFile.parent_path(), stem.string() + ext);
}

} // namespace kalvio
