// The commands that show tables: tables (a folder's list), schema (a table's fields) and dump
// (a table's records).
#include "engine/error.h"
#include "engine/field.h"
#include "engine/tablefile.h"
#include "engine/tables/registry.h"
#include "engine/tables/tables.h"
#include "tools/commands.h"
#include "tools/output_format.h"
#include "tools/table_access.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;
using namespace kalvio;

namespace kalviotool {

namespace {

// The table files of a folder, by name: .DB, .DBF, and .TXT with a schema file beside it (the
// registry's formats, each with the companion it needs to count as a table).
std::vector<fs::path> tableFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (!e.is_regular_file(ec))
            continue;
        const FormatInfo* f = formatOfExtension(e.path().extension().string());
        if (f && (f->listedWith.empty() || findCompanion(e.path(), f->listedWith)))
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

Value textOrNull(const std::string& s) { return s.empty() ? Value(Null{}) : Value(s); }

// One line of `tables`; false when the table could not be opened (the reason is in the line).
bool describeTable(const fs::path& file, const ParsedArgs& a, Record& line)
{
    bool asked = false;  // whether the table wanted a password: it is encrypted
    OpenOptions o = openOptionsFrom(a, false);
    PasswordCallback given = o.password;
    o.password = [&asked, given](const std::string& name, bool retry) -> std::optional<std::string> {
        asked = true;
        return given ? given(name, retry) : std::nullopt;
    };
    std::string name = file.filename().string();
    try {
        auto t = openTable(file.parent_path(), name, o);
        ReadLock reading(*t);
        line = {Value(name),
                Value(t->formatName()),
                textOrNull(t->variant()),
                Value(int64_t(t->recordCount())),
                Value(int64_t(t->fields().size())),
                textOrNull(t->textCodePage()),
                Value(asked),
                t->isReadOnly() ? Value(t->readOnlyReason()) : Value(Null{}),
                textOrNull(t->damage())};
        return true;
    } catch (const Error& e) {
        line = {Value(name), Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}), Value(Null{}),
                asked ? Value(true) : Value(Null{}), Value(Null{}), Value(e.what())};
        return false;
    }
}

} // namespace

int runTables(const ParsedArgs& a)
{
    RowWriter out(formatOptionsFrom(a), standardOutput());
    const std::string& folder = a.positional[0];
    checkFolder(folder);
    out.header({"Tabelle", "Format", "Art", "Datensätze", "Felder", "Codeseite", "Verschlüsselt", "Schreibschutz",
                "Fehler"});
    bool allOpened = true;
    Record line;
    for (const fs::path& file : tableFiles(folder)) {
        allOpened = describeTable(file, a, line) && allOpened;
        out.row(line);
    }
    out.finish();
    return allOpened ? 0 : 1;
}

int runSchema(const ParsedArgs& a)
{
    RowWriter out(formatOptionsFrom(a), standardOutput());
    auto t = openPath(a.positional[0], openOptionsFrom(a, true));
    out.header({"Feld", "Typ", "Größe", "Dezimalen", "Schlüssel"});
    for (const auto& f : t->fields())
        out.row({Value(f.name), Value(typeName(f.type)), Value(int64_t(f.size)), Value(int64_t(f.decimals)),
                 Value(bool(f.key))});
    out.comment("Datensätze: " + std::to_string(t->recordCount()));
    out.finish();
    return 0;
}

int runDump(const ParsedArgs& a)
{
    RowWriter out(formatOptionsFrom(a), standardOutput());
    auto t = openPath(a.positional[0], openOptionsFrom(a, true));
    // Damage that leaves the table readable: what is there is dumped, and the damage is told.
    if (std::string damage = t->damage(); !damage.empty())
        std::cerr << damage << std::endl;
    std::vector<std::string> names;
    for (const auto& f : t->fields())
        names.push_back(f.name);
    out.header(names);
    ReadLock reading(*t);  // one state of the table, whoever writes it meanwhile
    Record r;
    uint64_t n = t->recordCount();
    for (uint64_t i = 0; i < n; ++i) {
        t->readRecord(i, r, true);
        out.row(r);
    }
    out.finish();
    return 0;
}

} // namespace kalviotool
