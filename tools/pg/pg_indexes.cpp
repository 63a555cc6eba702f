// Index files beside a table, and CREATE INDEX for the indexes the server can take.
#include "tools/pg/pg_indexes.h"

#include "engine/error.h"
#include "engine/pg/pg_index.h"
#include "engine/tablefile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace fs = std::filesystem;

namespace kalvio::pg {

namespace {

// Paradox .Xnn/.XGn (letter 'X') or .Ynn/.YGn (letter 'Y'), in any case.
bool isParadoxIndex(const std::string& ext, char letter)
{
    return ext.size() == 4 && std::toupper(uint8_t(ext[1])) == letter && std::isalnum(uint8_t(ext[2])) &&
           std::isdigit(uint8_t(ext[3]));
}

bool isIndexExtension(const std::string& ext)
{
    return sameNameIgnoringCase(ext, ".MDX") || sameNameIgnoringCase(ext, ".CDX") || isParadoxIndex(ext, 'X') ||
           isParadoxIndex(ext, 'Y');
}

// What an index is called: the MDX tag, the Paradox index name or its first field's name.
std::string nameOf(const SourceIndex& i, const std::vector<Column>& cols)
{
    if (const auto* tag = std::get_if<dbase::IndexTag>(&i.definition))
        return tag->name;
    const auto& px = std::get<paradox::SecondaryIndex>(i.definition);
    if (!px.name.empty() || px.fields.empty() || px.fields[0] > cols.size())
        return px.name.empty() ? i.file : px.name;
    return cols[px.fields[0] - 1].original;
}

std::string describe(const SourceIndex& i, const std::vector<Column>& cols)
{
    if (const auto* tag = std::get_if<dbase::IndexTag>(&i.definition))
        return "Index " + i.file + " Tag " + tag->name + " (Ausdruck " + tag->expression +
               (tag->filter.empty() ? "" : " FOR " + tag->filter) + ")";
    return "Index " + i.file + " (" + nameOf(i, cols) + ")";
}

// The index elements on the server; empty when there is no exact counterpart.
std::vector<std::string> keyOf(const SourceIndex& i, const std::vector<Column>& cols)
{
    if (const auto* tag = std::get_if<dbase::IndexTag>(&i.definition))
        return tag->filter.empty() ? indexKeyFor(tag->expression, tag->descending, cols) : std::vector<std::string>{};
    const auto& px = std::get<paradox::SecondaryIndex>(i.definition);
    return indexKeyForFields(px.fields, px.descending, cols);
}

// What the comment of the index says about its source.
std::string sourceText(const SourceIndex& i, const std::vector<Column>& cols)
{
    if (const auto* tag = std::get_if<dbase::IndexTag>(&i.definition))
        return "Tag " + tag->name + " aus " + i.file + ": " + tag->expression;
    return "Index " + nameOf(i, cols) + " aus " + i.file;
}

// Names of the relations in the schema of `target` (an index name must differ from all of them).
std::vector<std::string> namesInSchema(Connection& conn, const std::string& target)
{
    Result r = conn.exec("SELECT relname FROM pg_class WHERE relnamespace = (SELECT relnamespace FROM pg_class WHERE oid = " +
                         quoteLiteral(quoteIdent(target)) + "::regclass)");
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        names.push_back(PQgetvalue(r.get(), i, 0));
    return names;
}

} // namespace

SourceIndexes indexesBeside(const fs::path& table, size_t baseKeyFields)
{
    std::vector<fs::path> files;
    std::error_code ec;
    fs::path folder = table.has_parent_path() ? table.parent_path() : fs::path(".");
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (isIndexExtension(e.path().extension().string()) &&
            sameNameIgnoringCase(e.path().stem().string(), table.stem().string()))
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    SourceIndexes out;
    std::vector<std::string> readX;  // extensions of the .X files read, upper case
    for (const auto& f : files) {
        std::string name = f.filename().string(), ext = f.extension().string();
        try {
            if (sameNameIgnoringCase(ext, ".MDX") || sameNameIgnoringCase(ext, ".CDX")) {
                for (auto& t : sameNameIgnoringCase(ext, ".MDX") ? dbase::readMdxTags(f) : dbase::readCdxTags(f))
                    out.indexes.push_back({name, std::move(t)});
            } else if (isParadoxIndex(ext, 'X')) {
                out.indexes.push_back({name, paradox::readSecondaryIndex(f, baseKeyFields)});
                readX.push_back(ext);
            }
        } catch (const Error& e) {
            out.notCarried.push_back("Index " + name + " (" + e.what() + ")");
        }
    }
    // The .Y trees of .X files that could not be read.
    for (const auto& f : files) {
        std::string ext = f.extension().string(), asX = ext;
        if (isParadoxIndex(ext, 'Y')) {
            asX[1] = 'X';
            if (std::none_of(readX.begin(), readX.end(), [&](const std::string& x) { return sameNameIgnoringCase(x, asX); }))
                out.notCarried.push_back("Index " + f.filename().string());
        }
    }
    return out;
}

void createIndexes(Connection& conn, const std::string& target, const std::vector<Column>& cols, SourceIndexes& source)
{
    if (source.indexes.empty())
        return;
    std::vector<std::string> taken = namesInSchema(conn, target);
    size_t dot = target.rfind('.');
    std::string schema = dot == std::string::npos ? "" : target.substr(0, dot + 1);  // "schema." or empty
    std::string table = target.substr(schema.size());
    std::string sql;
    for (const auto& i : source.indexes) {
        std::vector<std::string> key = keyOf(i, cols);
        if (key.empty()) {
            source.notCarried.push_back(describe(i, cols));
            continue;
        }
        std::string name = identifierFor(table + "_" + nameOf(i, cols), taken), list;
        for (const auto& k : key)
            list += (list.empty() ? "" : ", ") + k;
        sql += "CREATE INDEX " + quoteIdent(name) + " ON " + quoteIdent(target) + " (" + list + "); COMMENT ON INDEX " +
               quoteIdent(schema + name) + " IS " + quoteLiteral(sourceText(i, cols)) + ";";
    }
    if (!sql.empty())
        conn.exec(sql);
}

} // namespace kalvio::pg
