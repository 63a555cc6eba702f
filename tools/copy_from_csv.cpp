// `kalvio-tool copy FILE.csv TABLE`: two passes over the file, one record in memory at a time.
// The first finds each column's type (or checks every value against the schema), the second
// writes the records into a table that appears only when it is complete.
#include "tools/copy_from_csv.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/tablefile.h"
#include "engine/tables/copyplan.h"
#include "engine/tables/registry.h"
#include "engine/tables/tables.h"
#include "engine/text/csv_reader.h"
#include "engine/text/csv_types.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::text;

namespace kalviotool {

namespace {

constexpr const char* kEmptyCsv = "CSV-Datei %s ist leer: ihre erste Zeile muss die Feldnamen tragen";
constexpr const char* kRagged = "Zeile %s: %s statt %s Felder wie in der Kopfzeile";
constexpr const char* kCell = "Zeile %s, Spalte %s: %s";
constexpr const char* kRecord = "Zeile %s: %s";
constexpr const char* kNoName = "Spalte %s hat keinen Namen und heißt in der Kopie '%s'";
constexpr const char* kSchemaCount = "Schemadatei %s beschreibt %s Felder, die CSV-Datei hat %s Spalten";
constexpr const char* kSchemaName = "Spalte %s heißt '%s', die Schemadatei %s nennt das Feld '%s'";

// The next record; a record with more or fewer cells than the header is an error.
bool nextRecord(CsvReader& reader, std::vector<std::string>& cells, size_t columns)
{
    if (!reader.next(cells))
        return false;
    if (cells.size() != columns)
        throw Error(format(kRagged, {std::to_string(reader.line()), std::to_string(cells.size()),
                                     std::to_string(columns)}));
    return true;
}

// The values of one record; a cell that does not fit its column names line and column.
void toRecord(const std::vector<CsvColumn>& columns, const std::vector<std::string>& cells, uint64_t line,
              Record& out)
{
    out.resize(columns.size());
    for (size_t k = 0; k < columns.size(); ++k) {
        try {
            out[k] = columns[k].value(cells[k]);
        } catch (const Error& e) {
            throw Error(format(kCell, {std::to_string(line), std::to_string(k + 1), e.what()}));
        }
    }
}

Schema readSchema(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || !fs::is_regular_file(file))
        throw Error(format(msg::kCannotRead, {file.string()}));
    return parseSchema(text.str(), file.filename().string());
}

// The columns as the schema describes them: one for each column of the header, with the same
// name (in any case), and every value read before anything is written.
std::vector<CsvColumn> schemaColumns(CsvReader& reader, const std::vector<std::string>& header,
                                     const std::string& schemaFile, std::shared_ptr<const CodePage> target,
                                     std::vector<ValueStats>& stats)
{
    Schema schema = readSchema(schemaFile);
    std::string name = fs::path(schemaFile).filename().string();
    if (schema.fields.size() != header.size())
        throw Error(format(kSchemaCount, {name, std::to_string(schema.fields.size()), std::to_string(header.size())}));
    std::vector<CsvColumn> columns = csvColumnsFromSchema(schema, std::move(target));
    std::vector<std::string> names = csvFieldNames(header);
    for (size_t k = 0; k < names.size(); ++k)
        if (!sameNameIgnoringCase(names[k], columns[k].field.name))
            throw Error(format(kSchemaName, {std::to_string(k + 1), names[k], name, columns[k].field.name}));
    std::vector<std::string> cells;
    Record rec;
    while (nextRecord(reader, cells, header.size())) {
        toRecord(columns, cells, reader.line(), rec);
        for (size_t k = 0; k < rec.size(); ++k)
            if (!rec[k].isNull())
                addValueStats(stats[k], rec[k]);
    }
    return columns;
}

// The columns as their values show them.
std::vector<CsvColumn> inferredColumns(CsvReader& reader, const std::vector<std::string>& header, TableFormat to,
                                       std::shared_ptr<const CodePage> target, std::vector<ValueStats>& stats)
{
    std::vector<std::string> names = csvFieldNames(header);
    for (size_t k = 0; k < names.size(); ++k)
        if (header[k].find_first_not_of(" \t") == std::string::npos)
            std::cerr << format(kNoName, {std::to_string(k + 1), names[k]}) << '\n';
    CsvInference inference(names, std::move(target));
    std::vector<std::string> cells;
    while (nextRecord(reader, cells, header.size()))
        inference.add(cells);
    std::vector<CsvColumn> columns = inference.columns(to);
    for (size_t k = 0; k < columns.size(); ++k)
        stats[k] = ValueStats{columns[k].any, columns[k].intWidth, columns[k].places, columns[k].offSecond};
    return columns;
}

} // namespace

bool isCsvFile(const std::string& path)
{
    return sameNameIgnoringCase(fs::path(path).extension().string(), ".csv");
}

int copyFromCsv(const std::string& source, const std::string& target, const CsvCopyOptions& o)
{
    fs::path dest(target);
    fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    TableFormat to = formatForName(dest.filename().string());
    CreateOptions wanted;
    wanted.codePage = o.codePage;
    wanted.variant = o.variant;
    auto targetCp = CodePage::get(o.codePage.empty() ? std::string("CP1252") : o.codePage);

    CsvReader reader{fs::path(source)};
    std::vector<std::string> header, cells;
    if (!reader.next(header))
        throw Error(format(kEmptyCsv, {fs::path(source).filename().string()}));
    std::vector<ValueStats> stats(header.size());
    std::vector<CsvColumn> columns = o.schemaFile.empty()
                                         ? inferredColumns(reader, header, to, targetCp, stats)
                                         : schemaColumns(reader, header, o.schemaFile, targetCp, stats);
    std::vector<FieldDef> fields;
    for (const auto& c : columns)
        fields.push_back(c.field);
    CopyPlan plan = planCopy(fields, stats, to, wanted);
    for (const auto& line : plan.renamed)
        std::cerr << line << '\n';

    // Made aside and published only when complete, as every copy.
    StagedTable staged(folder, dest.filename().string(), plan.fields, plan.options);
    Table& dst = staged.table();
    dst.setExactValues(!o.round);
    dst.beginWrites();
    reader.rewind();
    reader.next(cells);  // the header
    Record rec;
    while (nextRecord(reader, cells, header.size())) {
        toRecord(columns, cells, reader.line(), rec);
        try {
            dst.insertRecord(rec);
        } catch (const InexactValueError& e) {
            throw Error(format(kRecord, {std::to_string(reader.line()), std::string(e.what()) + " (--round rundet)"}));
        } catch (const Error& e) {
            throw Error(format(kRecord, {std::to_string(reader.line()), e.what()}));
        }
    }
    dst.flush();
    staged.publish();
    return 0;
}

} // namespace kalviotool
