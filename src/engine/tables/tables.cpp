/*
 * Resolves a table name to a file and format through the registry, then hands off to that format's
 * open or create function. A new table is made through StagedTable, so it appears only when
 * complete, and the plain createTable then reopens the published file; the CreateHere form is what
 * StagedTable calls inside its hidden folder. Opening first clears whatever an interrupted staging
 * left under that name. Dropping takes the table's exclusive lock, then removes the file, its
 * journal and its companions.
 */
#include "engine/tables/tables.h"

#include "engine/error.h"
#include "engine/io/journal.h"
#include "engine/io/lock.h"
#include "engine/io/messages.h"
#include "engine/messages.h"
#include "engine/tables/registry.h"

#include <cerrno>
#include <system_error>

namespace kalvio {

namespace fs = std::filesystem;

std::unique_ptr<Table> openTable(const fs::path& folder, const std::string& name, const OpenOptions& options)
{
    if (name.empty())
        throw Error(format(msg::kTableNotFound, {name}));
    TableLocation loc = locateTable(folder, name);
    // Cleanup runs before the existence check. If a dead process had already moved the table file,
    // the table is kept and opens normally; if not, the companions it moved are removed and the
    // name reports not found.
    cleanUpStagedTable(loc.path.parent_path(), loc.path.filename().string());
    if (!loc.exists)
        throw Error(format(msg::kTableNotFound, {loc.path.filename().string()}));
    return formatInfo(loc.format).open(loc.path, options);
}

std::unique_ptr<Table> createTable(const fs::path& folder, const std::string& name,
                                   const std::vector<FieldDef>& fields, const CreateOptions& options)
{
    fs::path target;
    {
        // The scope ends before the reopen, so the staging lock is released first; if publish
        // throws, the destructor discards the staged files.
        StagedTable staged(folder, name, fields, options);
        target = staged.target();
        staged.publish();
    }
    OpenOptions oo;
    // The reopened table is read with the code page it was created with.
    oo.codePageOverride = options.codePage;
    return openTable(target.parent_path(), target.filename().string(), oo);
}

std::unique_ptr<Table> createTable(const fs::path& folder, const std::string& name,
                                   const std::vector<FieldDef>& fields, const CreateOptions& options, CreateHere)
{
    TableLocation loc = locateTable(folder, name);
    // An existing file is never overwritten; the error carries EEXIST.
    if (loc.exists)
        throw Error(io::msg::createFailed(loc.path.string(), EEXIST));
    return formatInfo(loc.format).create(loc.path, fields, options);
}

void dropTable(const fs::path& folder, const std::string& name)
{
    TableLocation loc = locateTable(folder, name);
    if (!loc.exists)
        throw Error(format(msg::kTableNotFound, {loc.path.filename().string()}));
    // Companions share the base name: memo, index and schema files of the table's format.
    const FormatInfo& family = formatInfo(loc.format);
    // No one may read or write the table while it goes; a journal left by a dead writer goes too.
    io::TableLock lock;
    lock.attach(loc.path, loc.path.filename().string());
    lock.acquire(io::LockMode::Exclusive);
    std::string stem = loc.path.stem().string();
    std::error_code ec;
    // All victims are gathered before any is removed.
    std::vector<fs::path> victims{loc.path};
    if (fs::exists(io::Journal::pathFor(loc.path), ec))
        victims.push_back(io::Journal::pathFor(loc.path));
    for (fs::directory_iterator it(loc.path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        fs::path p = it->path();
        // Stems compare case-insensitively, so "Orders.db" takes "ORDERS.PX" and "orders.X0A"; the
        // table file itself is already listed.
        if (p != loc.path && sameNameIgnoringCase(p.stem().string(), stem) &&
            belongsToTable(family, p.extension().string()))
            victims.push_back(p);
    }
    for (const auto& p : victims) {
        // The first failure throws, and files removed before it stay removed.
        if (!fs::remove(p, ec) || ec)
            throw Error(format(msg::kCannotWrite, {p.string()}));
    }
}

} // namespace kalvio
