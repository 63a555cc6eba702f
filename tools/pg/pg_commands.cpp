// copy into PostgreSQL, export of a folder, sql on the server.
#include "tools/pg/pg_commands.h"

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/pg/pg_schema.h"
#include "engine/tables.h"
#include "tools/output_format.h"
#include "tools/pg/pg_connection.h"
#include "tools/pg/pg_export.h"
#include "tools/pg/pg_rows.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <vector>

namespace fs = std::filesystem;

namespace kalvio::pg {

namespace {

struct Args {
    std::vector<std::string> positional;
    ExportOptions exp;
    OpenOptions open;
    kalviotool::FormatOptions format;
};

// The options of the server commands; args[0] is the command.
Args parse(const std::vector<std::string>& args)
{
    Args a;
    a.open.readOnly = true;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& s = args[i];
        auto value = [&] {
            if (i + 1 >= args.size())
                throw Error("Wert für " + s + " fehlt");
            return args[++i];
        };
        if (s == "--replace")
            a.exp.replace = true;
        else if (s == "--verify")
            a.exp.verify = true;
        else if (s == "--round")
            a.exp.round = true;
        else if (s == "--format")
            a.format.format = kalviotool::outputFormatNamed(value());
        else if (s == "--null")
            a.format.nullText = value();
        else if (s == "--codepage")
            a.open.codePageOverride = codePageFromUserName(value());
        else if (s == "--password") {
            std::string pw = value();
            a.open.password = [pw](const std::string&, bool retry) -> std::optional<std::string> {
                return retry ? std::nullopt : std::optional<std::string>(pw);
            };
        } else
            a.positional.push_back(s);
    }
    return a;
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

uint64_t exportFile(Connection& conn, const fs::path& file, const std::string& target, const Args& a)
{
    auto t = openTable(file.has_parent_path() ? file.parent_path() : fs::path("."), file.filename().string(), a.open);
    if (std::string damage = t->damage(); !damage.empty())
        std::cerr << damage << '\n';
    return exportTable(conn, *t, file.filename().string(), target, a.exp);
}

int copyToServer(const Args& a)
{
    ServerUri uri = parseServerUri(a.positional[1]);
    if (!uri.query.empty())
        throw Error("Ziel einer Kopie ist eine Tabelle (?table=NAME), keine Abfrage");
    fs::path file(a.positional[0]);
    std::string target = uri.table.empty() ? tableNameFor(file) : uri.table;
    Connection conn(uri);
    uint64_t n = exportFile(conn, file, target, a);
    std::cerr << file.filename().string() << " → " << target << ": " << n << " Datensätze"
              << (a.exp.verify ? ", geprüft" : "") << '\n';
    for (const auto& idx : indexFilesOf(file))
        std::cerr << "Nicht übernommen: Index " << idx << '\n';
    return 0;
}

int exportFolder(const Args& a)
{
    if (a.positional.size() != 2)
        throw Error("Aufruf: kalvio-tool export ORDNER postgresql://…/DATENBANK [--replace] [--verify] [--round]");
    fs::path folder(a.positional[0]);
    if (!fs::is_directory(folder))
        throw Error("Ordner " + folder.string() + " nicht gefunden");
    ServerUri uri = parseServerUri(a.positional[1]);
    if (!uri.table.empty() || !uri.query.empty())
        throw Error("export nimmt die Adresse der Datenbank, ohne ?table= oder ?query=");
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

int sqlOnServer(const Args& a)
{
    if (a.positional.size() != 2)
        throw Error("Aufruf: kalvio-tool sql postgresql://…/DATENBANK ANWEISUNG");
    Connection conn(parseServerUri(a.positional[0]));
    Result r(PQexec(conn.get(), a.positional[1].c_str()));
    auto st = PQresultStatus(r.get());
    if (st == PGRES_COMMAND_OK) {
        std::string changed = PQcmdTuples(r.get());
        std::cout << (changed.empty() ? "0" : changed) << '\n';
        return 0;
    }
    if (st != PGRES_TUPLES_OK)
        throw Error("PostgreSQL meldet: " + conn.lastError());
    ResultRows rows(std::move(r));
    kalviotool::RowWriter out(a.format, kalviotool::standardOutput());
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

} // namespace

std::optional<int> runIfServer(const std::vector<std::string>& args)
{
    if (args.empty())
        return std::nullopt;
    const std::string& cmd = args[0];
    bool server = cmd == "export";
    for (const auto& arg : args)
        server = server || isServerUri(arg);
    if (!server || (cmd != "export" && cmd != "sql" && cmd != "copy"))
        return std::nullopt;
    try {
        Args a = parse(args);
        const auto& p = a.positional;
        if (cmd == "export")
            return exportFolder(a);
        if (cmd == "sql" && !p.empty() && isServerUri(p[0]))
            return sqlOnServer(a);
        if (cmd == "copy" && p.size() == 2 && isServerUri(p[1])) {
            if (isServerUri(p[0]))
                throw Error("Von Server zu Server kopiert PostgreSQL selbst (pg_dump); eine Seite muss eine Datei sein");
            return copyToServer(a);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

} // namespace kalvio::pg
