// copy into PostgreSQL, export of a folder, sql on the server.
#include "tools/pg/pg_commands.h"

#include "engine/error.h"
#include "engine/pg/pg_schema.h"
#include "engine/tables.h"
#include "tools/commands.h"
#include "tools/output_format.h"
#include "tools/pg/pg_connection.h"
#include "tools/pg/pg_export.h"
#include "tools/pg/pg_rows.h"
#include "tools/table_access.h"

#include <algorithm>
#include <cctype>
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

std::string upper(std::string s)
{
    for (auto& c : s)
        c = char(std::toupper(uint8_t(c)));
    return s;
}

// The table name a file gets on the server: its base name as an identifier ("KUNDEN.DB" → kunden).
std::string tableNameFor(const fs::path& file)
{
    std::vector<std::string> none;
    return identifierFor(file.stem().string(), none);
}

// Index files beside a table that are not carried over (secondary indexes, dBASE tag files).
std::vector<std::string> indexFilesOf(const fs::path& table)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(table.parent_path(), ec)) {
        std::string ext = upper(e.path().extension().string());
        bool index = ext == ".MDX" || ext == ".CDX" ||
                     (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'Y') && std::isalnum(uint8_t(ext[2])) &&
                      std::isdigit(uint8_t(ext[3])));
        if (index && upper(e.path().stem().string()) == upper(table.stem().string()))
            found.push_back(e.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

uint64_t exportFile(Connection& conn, const fs::path& file, const std::string& target, const ServerWrite& a)
{
    auto t = openTable(file.has_parent_path() ? file.parent_path() : fs::path("."), file.filename().string(), a.open);
    if (std::string damage = t->damage(); !damage.empty())
        std::cerr << damage << '\n';
    return exportTable(conn, *t, file.filename().string(), target, a.exp);
}

int exportFolder(const fs::path& folder, const ServerUri& uri, const ServerWrite& a)
{
    Connection conn(uri);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string ext = upper(e.path().extension().string());
        if (e.is_regular_file() && (ext == ".DB" || ext == ".DBF"))
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> taken, failed, skipped;
    uint64_t records = 0;
    size_t done = 0;
    for (const auto& f : files) {
        std::string target = identifierFor(f.stem().string(), taken);
        try {
            uint64_t n = exportFile(conn, f, target, a);
            records += n;
            ++done;
            std::cerr << f.filename().string() << " → " << target << ": " << n << " Datensätze\n";
        } catch (const std::exception& e) {
            failed.push_back(f.filename().string() + ": " + e.what());
        }
        for (const auto& idx : indexFilesOf(f))
            skipped.push_back(idx);
    }
    std::cerr << "Übertragen: " << done << " von " << files.size() << " Tabellen, " << records << " Datensätze\n";
    for (const auto& line : failed)
        std::cerr << "Fehlgeschlagen: " << line << '\n';
    for (const auto& idx : skipped)
        std::cerr << "Nicht übernommen: Index " << idx << '\n';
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
    uint64_t n = exportFile(conn, file, target, w);
    std::cerr << file.filename().string() << " → " << target << ": " << n << " Datensätze"
              << (w.exp.verify ? ", geprüft" : "") << '\n';
    for (const auto& idx : indexFilesOf(file))
        std::cerr << "Nicht übernommen: Index " << idx << '\n';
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
