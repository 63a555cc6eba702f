// The list of table formats and what chooses by file name.
#include "engine/tables/registry.h"

#include "engine/dbase/dbase.h"
#include "engine/paradox/paradox.h"
#include "engine/text/text.h"

#include <cctype>
#include <cstdint>

namespace kalvio {

namespace fs = std::filesystem;

namespace {

// The list is a function-local static, built once on first use, so the references, pointers and
// span handed out below stay valid for the whole run. Its order matters: the front entry (Paradox)
// is the default that formatInfo, formatForName and withDefaultExtension fall back on.
const std::vector<FormatInfo>& formats()
{
    // Text is the only entry that needs a companion (".SCH") to be listed, and the only one kept
    // out of the file list and folder export.
    static const std::vector<FormatInfo> list{
        {
            .format = TableFormat::Paradox,
            .name = "Paradox",
            .extensions = {".DB"},
            // primary index, blobs, validity checks, table view, family list, secondary indexes
            .companions = {".PX", ".MB", ".VAL", ".TV", ".FAM", ".X##", ".Y##", ".XG#", ".YG#"},
            .listedWith = "",
            .open = paradox::open,
            .create = paradox::create,
            .keyed = true,
            .blobs = true,
            .inFileList = true,
            .folderExport = true,
        },
        {
            .format = TableFormat::DBase,
            .name = "dBASE",
            .extensions = {".DBF"},
            // memos, production and single indexes
            .companions = {".DBT", ".FPT", ".MDX", ".CDX", ".NDX", ".NTX"},
            .listedWith = "",
            .open = dbase::open,
            .create = dbase::create,
            .keyed = false,
            .blobs = true,
            .inFileList = true,
            .folderExport = true,
        },
        {
            .format = TableFormat::Text,
            .name = "Text",
            .extensions = {".TXT"},
            .companions = {".SCH"},
            .listedWith = ".SCH",
            .open = text::open,
            .create = text::create,
            .keyed = false,
            .blobs = false,
            .inFileList = false,
            .folderExport = false,
        },
    };
    return list;
}

// Each char goes through uint8_t first, so bytes above 0x7F reach std::toupper as non-negative
// values, as it requires.
std::string upper(std::string s)
{
    for (auto& c : s)
        c = char(std::toupper(uint8_t(c)));
    return s;
}

// An upper-case extension against a pattern of `FormatInfo::companions`.
bool matchesPattern(const std::string& pattern, const std::string& ext)
{
    // Lengths must be equal, so ".X1" and ".X100" never match ".X##". For ".X0A" against ".X##",
    // '.' and 'X' compare equal and '0' and 'A' are hex digits, so it matches; ".XG1" fails at
    // 'G'.
    if (pattern.size() != ext.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '#' ? !std::isxdigit(uint8_t(ext[i])) : pattern[i] != ext[i])
            return false;
    }
    return true;
}

} // namespace

std::span<const FormatInfo> tableFormats()
{
    return formats();
}

const FormatInfo& formatInfo(TableFormat format)
{
    // A format missing from the list gets the front entry rather than an error.
    for (const auto& f : formats())
        if (f.format == format)
            return f;
    return formats().front();
}

const FormatInfo* formatOfExtension(const std::string& ext)
{
    // The extension includes its dot, as fs::path::extension gives it; an empty one matches no
    // entry and yields nullptr.
    const std::string e = upper(ext);
    for (const auto& f : formats())
        for (const auto& x : f.extensions)
            if (x == e)
                return &f;
    return nullptr;
}

bool belongsToTable(const FormatInfo& info, const std::string& ext)
{
    const std::string e = upper(ext);
    for (const auto& x : info.extensions)
        if (x == e)
            return true;
    for (const auto& pattern : info.companions)
        if (matchesPattern(pattern, e))
            return true;
    return false;
}

std::string fileListMask()
{
    std::string mask;
    // With the list as it is, Text is skipped and the mask is "*.DB;*.DBF": the first extension
    // gets "*", each later one ";*".
    for (const auto& f : formats()) {
        if (!f.inFileList)
            continue;
        for (const auto& x : f.extensions)
            mask += (mask.empty() ? "*" : ";*") + x;
    }
    return mask;
}

TableFormat formatForName(const std::string& name)
{
    // "orders.dbf" gives ".dbf", upper-cased ".DBF", so dBASE; "data.csv" and "notes" match
    // nothing and fall to Paradox.
    const FormatInfo* f = formatOfExtension(fs::path(name).extension().string());
    return f ? f->format : formats().front().format;
}

std::string withDefaultExtension(const std::string& name)
{
    if (fs::path(name).extension().empty())
        return name + formats().front().extensions.front();
    return name;
}

TableLocation locateTable(const fs::path& folder, const std::string& name)
{
    TableLocation loc;
    // The extension is added before the format is chosen, so a bare "orders" resolves to Paradox
    // at "orders.DB".
    std::string full = withDefaultExtension(name);
    loc.format = formatForName(full);
    fs::path p(full);
    // An absolute name ignores `folder`; a relative one may carry subfolders, so folder "/data"
    // with "sub/t.dbf" gives dir "/data/sub" and file "t.dbf".
    fs::path dir = p.is_absolute() ? p.parent_path() : (folder / p).parent_path();
    std::string file = p.filename().string();
    // When found, path is the file as it exists on disk, whose case may differ from the name;
    // otherwise it is the name as given, and exists stays false.
    if (auto found = findIgnoringCase(dir, file)) {
        loc.path = *found;
        loc.exists = true;
    } else {
        loc.path = dir / file;
    }
    return loc;
}

} // namespace kalvio
