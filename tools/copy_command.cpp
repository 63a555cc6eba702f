// `kalvio-tool copy SOURCE TARGET`: a table into a new table of any format, or into a CSV file;
// a PostgreSQL side goes to tools/pg.
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/tables/copyplan.h"
#include "engine/tables/registry.h"
#include "engine/tables/tables.h"
#include "tools/commands.h"
#include "tools/copy_from_csv.h"
#include "tools/output_format.h"
#include "tools/pg/pg_commands.h"
#include "tools/pg/pg_source.h"
#include "tools/staged_file.h"
#include "tools/table_access.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;
using namespace kalvio;

namespace kalviotool {

namespace {

std::string upperExtension(const fs::path& p)
{
    std::string ext = p.extension().string();
    for (auto& c : ext)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

// A copy writes a table of any format of the registry (no extension: Paradox) or CSV (.CSV);
// any other extension would silently become a Paradox table of that name.
void checkTargetExtension(const fs::path& dest)
{
    std::string ext = upperExtension(dest);
    if (ext.empty() || ext == ".CSV" || formatOfExtension(ext))
        return;
    std::string possible;
    for (const auto& f : tableFormats())
        for (const auto& x : f.extensions)
            possible += (possible.empty() ? "" : ", ") + x;
    throw UsageError("Zieltabelle " + dest.filename().string() + ": unbekannte Dateiendung " +
                     dest.extension().string() + " (möglich sind " + possible + " und .CSV)");
}

// The records of `src` as CSV (see output_format.h) in a file that appears only when complete.
void copyToCsv(Table& src, const fs::path& dest, const ParsedArgs& a)
{
    StagedFile file(dest);
    RowWriter out(formatOptionsFrom(a, OutputFormat::Csv), [&file](std::string_view b) { file.append(b); });
    std::vector<std::string> names;
    for (const auto& f : src.fields())
        names.push_back(f.name);
    out.header(names);
    ReadLock reading(src);
    Record r;
    uint64_t n = src.recordCount();
    for (uint64_t i = 0; i < n; ++i) {
        src.readRecord(i, r, true);
        out.row(r);
    }
    out.finish();
    file.publish();
}

void copyToTable(Table& src, const fs::path& source, const fs::path& dest, const ParsedArgs& a)
{
    fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    // The source is read in one state: once for the widths its values need, once to copy them.
    ReadLock reading(src);
    CreateOptions wanted;
    if (a.has("--codepage"))
        wanted.codePage = codePageFromUserName(a.value("--codepage"));
    wanted.variant = a.value("--variant");
    CopyPlan plan = planCopy(src, formatForName(source.filename().string()), formatForName(dest.filename().string()),
                             wanted);
    for (const auto& line : plan.renamed)
        std::cerr << line << '\n';
    // The copy is made aside and appears under its name only when complete: one that fails or
    // is killed half way leaves no table behind, and running it again works.
    StagedTable staged(folder, dest.filename().string(), plan.fields, plan.options);
    Table& dst = staged.table();
    // Values go in unchanged or not at all, unless the user asks for rounding.
    dst.setExactValues(!a.has("--round"));
    // The records go in as one series of writes, which the new table may hold in memory and
    // write in large pieces.
    dst.beginWrites();
    Record r;
    uint64_t n = src.recordCount();
    for (uint64_t i = 0; i < n; ++i) {
        src.readRecord(i, r, true);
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
}

} // namespace

int runCopy(const ParsedArgs& a)
{
    // A postgresql:// side: into the server (tools/pg), or out of it like any other source.
    bool fromServer = kalvio::pg::isServerUri(a.positional[0]), toServer = kalvio::pg::isServerUri(a.positional[1]);
    if (fromServer && toServer)
        throw UsageError("Von Server zu Server kopiert PostgreSQL selbst (pg_dump); eine Seite muss eine Datei sein");
    if (toServer)
        return kalvio::pg::copyToServer(a);
    if (a.has("--replace"))
        throw UsageError("--replace gilt nur für ein Ziel auf dem Server (ein vorhandenes Ziel wird nie überschrieben)");
    if (a.has("--verify"))
        throw UsageError("--verify gilt nur für Kopien in den Server");
    if (fromServer && a.has("--password"))
        throw UsageError("--password gilt nicht für eine Quelle auf dem Server (PGPASSWORD, ~/.pgpass)");
    fs::path source(a.positional[0]), dest(a.positional[1]);
    checkTargetExtension(dest);
    bool toCsv = upperExtension(dest) == ".CSV";
    formatOptionsFrom(a, toCsv ? OutputFormat::Csv : OutputFormat::Tsv);  // --null only for CSV
    if (toCsv && (a.has("--codepage") || a.has("--variant")))
        throw UsageError("--codepage und --variant gelten nicht für CSV (CSV ist immer UTF-8)");
    if (isCsvFile(source.string())) {
        if (toCsv)
            throw UsageError("Eine CSV-Datei wird in eine Tabelle (.DB, .DBF, .TXT) kopiert, nicht in eine CSV-Datei");
        std::string cp = a.has("--codepage") ? codePageFromUserName(a.value("--codepage")) : std::string();
        return copyFromCsv(source.string(), dest.string(), {cp, a.value("--variant"), a.value("--schema"), a.has("--round")});
    }
    if (a.has("--schema"))
        throw UsageError("--schema gilt nur für eine CSV-Datei als Quelle");
    // --codepage names the new table's code page here; the source is read in its own.
    auto src = fromServer ? kalvio::pg::openServerSource(source.string()) : openPath(source.string(), openOptionsFrom(a, false));
    if (toCsv)
        copyToCsv(*src, dest, a);
    else
        copyToTable(*src, source, dest, a);
    return 0;
}

} // namespace kalviotool
