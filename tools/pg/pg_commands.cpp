// copy into PostgreSQL, export of a folder, sql on the server.
#include "tools/pg/pg_commands.h"

#include "engine/error.h"
#include "engine/pg/pg_schema.h"
#include "engine/tables/registry.h"
#include "engine/tables/tables.h"
#include "tools/commands.h"
#include "tools/output_format.h"
#include "tools/pg/pg_connection.h"
#include "tools/pg/pg_export.h"
#include "tools/pg/pg_rows.h"
#include "tools/table_access.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <vector>

namespace fs = std::filesystem;

namespace kalvio::pg {

namespace {

// Options of the file side that a server side cannot take.
void refuseOptions(const kalviotool::ParsedArgs& a, std::initializer_list<const char*> options, const std::string& why)
{
    for (const char* o : options)
        if (a.has(o))
            throw kalviotool::UsageError(std::string(o) + " " + why);
}

// The server address of a command that writes into the server: a table (with `tableAllowed`)
// or the database, never a query.
ServerUri targetUri(const std::string& arg, bool tableAllowed)
{
    if (!isServerUri(arg))
        throw kalviotool::UsageError("Ziel ist keine Adresse postgresql://…: " + arg);
    ServerUri uri = parseServerUri(arg);
    if (!tableAllowed && (!uri.table.empty() || !uri.query.empty()))
        throw kalviotool::UsageError("export nimmt die Adresse der Datenbank, ohne ?table= oder ?query=");
    if (!uri.query.empty())
        throw kalviotool::UsageError("Ziel ist eine Tabelle (?table=NAME), keine Abfrage (?query=)");
    return uri;
}

// How copy and export read their files and write into the server, from the command line.
struct ServerWrite {
    ExportOptions exp;
    OpenOptions open;
};

ServerWrite serverWriteFrom(const kalviotool::ParsedArgs& a)
{
    refuseOptions(a, {"--variant", "--null"}, "gilt nicht für ein Ziel auf dem Server");
    ServerWrite w;
    w.exp.replace = a.has("--replace");
    w.exp.verify = a.has("--verify");
    w.exp.round = a.has("--round");
    // --codepage names the code page the file is read in: the server's text is UTF-8.
    w.open = kalviotool::openOptionsFrom(a, true);
    w.open.readOnly = true;
    return w;
}

// The table name a file gets on the server: its base name as an identifier ("KUNDEN.DB" → kunden).
std::string tableNameFor(const fs::path& file)
{
    std::vector<std::string> none;
    return identifierFor(file.stem().string(), none);
}

// Exports `file` with the indexes the server can take; the summary lines of the others go to `notCarried`.
uint64_t exportFile(Connection& conn, const fs::path& file, const std::string& target, const ServerWrite& a,
                    std::vector<std::string>& notCarried)
{
    auto t = openTable(file.has_parent_path() ? file.parent_path() : fs::path("."), file.filename().string(), a.open);
    if (std::string damage = t->damage(); !damage.empty())
        std::cerr << damage << '\n';
    const auto& fields = t->fields();
    SourceIndexes indexes = indexesBeside(file, size_t(std::count_if(fields.begin(), fields.end(), [](const FieldDef& f) { return f.key; })));
    uint64_t n = exportTable(conn, *t, file.filename().string(), target, a.exp, indexes);
    notCarried.insert(notCarried.end(), indexes.notCarried.begin(), indexes.notCarried.end());
    return n;
}

int exportFolder(const fs::path& folder, const ServerUri& uri, const ServerWrite& a)
{
    Connection conn(uri);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        const FormatInfo* f = formatOfExtension(e.path().extension().string());
        if (e.is_regular_file() && f && f->folderExport)
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> taken, failed, skipped;
    uint64_t records = 0;
    size_t done = 0;
    for (const auto& f : files) {
        std::string target = identifierFor(f.stem().string(), taken);
        try {
            uint64_t n = exportFile(conn, f, target, a, skipped);
            records += n;
            ++done;
            std::cerr << f.filename().string() << " → " << target << ": " << n << " Datensätze\n";
        } catch (const std::exception& e) {
            failed.push_back(f.filename().string() + ": " + e.what());
        }
    }
    std::cerr << "Übertragen: " << done << " von " << files.size() << " Tabellen, " << records << " Datensätze\n";
    for (const auto& line : failed)
        std::cerr << "Fehlgeschlagen: " << line << '\n';
    for (const auto& idx : skipped)
        std::cerr << "Nicht übernommen: " << idx << '\n';
    return failed.empty() ? 0 : 1;
}

} // namespace

int copyToServer(const kalviotool::ParsedArgs& a)
{
    ServerWrite w = serverWriteFrom(a);
    ServerUri uri = targetUri(a.positional[1], true);
    fs::path file(a.positional[0]);
    std::string target = uri.table.empty() ? tableNameFor(file) : uri.table;
    Connection conn(uri);
    std::vector<std::string> notCarried;
    uint64_t n = exportFile(conn, file, target, w, notCarried);
    std::cerr << file.filename().string() << " → " << target << ": " << n << " Datensätze"
              << (w.exp.verify ? ", geprüft" : "") << '\n';
    for (const auto& idx : notCarried)
        std::cerr << "Nicht übernommen: " << idx << '\n';
    return 0;
}

int sqlOnServer(const kalviotool::ParsedArgs& a, const std::string& statement)
{
    refuseOptions(a, {"--param", "--password"}, "gilt nicht für eine Anweisung auf dem Server");
    kalviotool::FormatOptions format = kalviotool::formatOptionsFrom(a);
    Connection conn(parseServerUri(a.positional[0]));
    Result r(PQexec(conn.get(), statement.c_str()));
    auto st = PQresultStatus(r.get());
    if (st == PGRES_COMMAND_OK) {
        std::string changed = PQcmdTuples(r.get());
        std::cout << (changed.empty() ? "0" : changed) << '\n';
        return 0;
    }
    if (st != PGRES_TUPLES_OK)
        throw Error("PostgreSQL meldet: " + conn.lastError());
    ResultRows rows(std::move(r));
    kalviotool::RowWriter out(format, kalviotool::standardOutput());
    std::vector<std::string> names;
    for (const auto& f : rows.fields())
        names.push_back(f.name);
    out.header(names);
    Record rec;
    for (uint64_t i = 0; i < rows.count(); ++i) {
        rows.read(i, rec);
        out.row(rec);
    }
    out.finish();
    return 0;
}

} // namespace kalvio::pg

namespace kalviotool {

int runExport(const ParsedArgs& a)
{
    using namespace kalvio::pg;
    ServerWrite w = serverWriteFrom(a);
    ServerUri uri = targetUri(a.positional[1], false);
    checkFolder(a.positional[0]);
    return exportFolder(a.positional[0], uri, w);
}

} // namespace kalviotool
