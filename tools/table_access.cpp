#include "tools/table_access.h"

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace kalviotool {

kalvio::OpenOptions openOptionsFrom(const ParsedArgs& a, bool withCodePage)
{
    kalvio::OpenOptions o;
    if (withCodePage && a.has("--codepage"))
        o.codePageOverride = kalvio::codePageFromUserName(a.value("--codepage"));
    if (a.has("--password")) {
        std::string pw = a.value("--password");
        o.password = [pw](const std::string&, bool retry) -> std::optional<std::string> {
            if (retry)
                return std::nullopt;
            return pw;
        };
    }
    return o;
}

std::unique_ptr<kalvio::Table> openPath(const std::string& path, const kalvio::OpenOptions& o)
{
    fs::path p(path);
    fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    return kalvio::openTable(folder, p.filename().string(), o);
}

} // namespace kalviotool

namespace kalviotool {

void checkFolder(const std::string& folder)
{
    std::error_code ec;
    if (!fs::exists(folder, ec))
        throw kalvio::Error("Ordner " + folder + " nicht gefunden");
    if (!fs::is_directory(folder, ec))
        throw kalvio::Error(folder + " ist kein Ordner");
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw kalvio::Error("Ordner " + folder + " kann nicht gelesen werden");
}

} // namespace kalviotool
