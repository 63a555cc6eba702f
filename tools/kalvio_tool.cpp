// kalvio-tool: the table engine from a shell (schema, dump, copy, sql).
#include "engine/copyplan.h"
#include "engine/dumpformat.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/tables.h"
#include "tools/dump_output.h"
#include "tools/sql_command.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;

namespace {

struct Args {
    std::vector<std::string> positional;
    std::string password;
    bool hasPassword = false;
    std::string codePage;
    std::string variant;
    bool round = false;
};

Args parseArgs(int argc, char** argv, int first)
{
    Args a;
    for (int i = first; i < argc; ++i) {
        std::string s = argv[i];
        auto value = [&](const char* opt) {
            if (i + 1 >= argc)
                throw Error(std::string("Wert für ") + opt + " fehlt");
            return std::string(argv[++i]);
        };
        if (s == "--password") {
            a.password = value("--password");
            a.hasPassword = true;
        } else if (s == "--codepage") {
            a.codePage = codePageFromUserName(value("--codepage"));
        } else if (s == "--variant") {
            a.variant = value("--variant");
        } else if (s == "--round") {
            a.round = true;
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

OpenOptions openOptions(const Args& a)
{
    OpenOptions o;
    o.codePageOverride = a.codePage;
    if (a.hasPassword) {
        std::string pw = a.password;
        o.password = [pw](const std::string&, bool retry) -> std::optional<std::string> {
            if (retry)
                return std::nullopt;
            return pw;
        };
    }
    return o;
}

std::unique_ptr<Table> openPath(const std::string& path, const OpenOptions& o)
{
    fs::path p(path);
    fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    return openTable(folder, p.filename().string(), o);
}

int cmdSchema(const Args& a)
{
    if (a.positional.size() != 1)
        throw Error("Aufruf: kalvio-tool schema TABELLE");
    auto t = openPath(a.positional[0], openOptions(a));
    for (const auto& f : t->fields())
        std::cout << f.name << '\t' << typeName(f.type) << '\t' << f.size << '\t' << f.decimals << '\t'
                  << (f.key ? 1 : 0) << '\n';
    return 0;
}

int cmdDump(const Args& a)
{
    if (a.positional.size() != 1)
        throw Error("Aufruf: kalvio-tool dump TABELLE [--password P]");
    auto t = openPath(a.positional[0], openOptions(a));
    // Damage that leaves the table readable: what is there is dumped, and the damage is told.
    if (std::string damage = t->damage(); !damage.empty())
        std::cerr << damage << '\n';
    DumpOutput out;
    std::vector<std::string> names;
    for (const auto& f : t->fields())
        names.push_back(f.name);
    out.names(names);
    ReadLock reading(*t);  // one state of the table, whoever writes it meanwhile
    Record r;
    uint64_t n = t->recordCount();
    for (uint64_t i = 0; i < n; ++i) {
        t->readRecord(i, r, true);
        out.row(r);
    }
    out.flush();
    return 0;
}

// A copy writes Paradox (.DB, or no extension), dBASE (.DBF) or text tables (.TXT); any other
// extension would silently become a Paradox table of that name.
void checkTargetExtension(const fs::path& dest)
{
    std::string ext = dest.extension().string();
    for (auto& c : ext)
        c = char(std::toupper(uint8_t(c)));
    if (!ext.empty() && ext != ".DB" && ext != ".DBF" && ext != ".TXT")
        throw Error("Zieltabelle " + dest.filename().string() + ": unbekannte Dateiendung " + dest.extension().string() +
                    " (möglich sind .DB, .DBF und .TXT)");
}

int cmdCopy(const Args& a)
{
    if (a.positional.size() != 2)
        throw Error("Aufruf: kalvio-tool copy QUELLE ZIEL");
    // --codepage names the new table's code page here; the source is read in its own.
    OpenOptions so = openOptions(a);
    so.codePageOverride.clear();
    fs::path dest(a.positional[1]);
    checkTargetExtension(dest);
    auto src = openPath(a.positional[0], so);
    fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    // The source is read in one state: once for the widths its values need, once to copy them.
    ReadLock reading(*src);
    CreateOptions wanted;
    wanted.codePage = a.codePage;
    wanted.variant = a.variant;
    CopyPlan plan = planCopy(*src, formatForName(fs::path(a.positional[0]).filename().string()),
                             formatForName(dest.filename().string()), wanted);
    for (const auto& line : plan.renamed)
        std::cerr << line << '\n';
    // The copy is made aside and appears under its name only when complete: one that fails or
    // is killed half way leaves no table behind, and running it again works.
    StagedTable staged(folder, dest.filename().string(), plan.fields, plan.options);
    Table& dst = staged.table();
    // Values go in unchanged or not at all, unless the user asks for rounding.
    dst.setExactValues(!a.round);
    // The records go in as one series of writes, which the new table may hold in memory and
    // write in large pieces.
    dst.beginWrites();
    Record r;
    uint64_t n = src->recordCount();
    for (uint64_t i = 0; i < n; ++i) {
        src->readRecord(i, r, true);
        try {
            dst.insertRecord(r);
        } catch (const InexactValueError& e) {
            throw Error("Datensatz " + std::to_string(i + 1) + ": " + e.what() + " (--round rundet)");
        } catch (const Error& e) {
            throw Error("Datensatz " + std::to_string(i + 1) + ": " + e.what());
        }
    }
    dst.flush();
    staged.publish();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    if (argc < 2) {
        std::cerr << "Aufruf: kalvio-tool schema|dump|copy|sql ...\n";
        return 1;
    }
    std::string cmd = argv[1];
    try {
        if (cmd == "sql")
            return runSqlCommand(argc - 2, argv + 2);
        Args a = parseArgs(argc, argv, 2);
        if (cmd == "schema")
            return cmdSchema(a);
        if (cmd == "dump")
            return cmdDump(a);
        if (cmd == "copy")
            return cmdCopy(a);
        std::cerr << "Unbekannter Befehl: " << cmd << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        return 1;
    }
}
