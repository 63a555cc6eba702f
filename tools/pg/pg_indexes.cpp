// Index files beside a table, and CREATE INDEX for the tags the server can take.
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

// .MDX, .CDX, Paradox .Xnn/.Ynn/.XGn/.YGn, in any case.
bool isIndexExtension(const std::string& ext)
{
    return sameNameIgnoringCase(ext, ".MDX") || sameNameIgnoringCase(ext, ".CDX") ||
           (ext.size() == 4 && std::strchr("XxYy", ext[1]) && std::isalnum(uint8_t(ext[2])) &&
            std::isdigit(uint8_t(ext[3])));
}

std::string describe(const SourceIndex& i)
{
    std::string expr = i.tag.expression + (i.tag.filter.empty() ? "" : " FOR " + i.tag.filter);
    return "Index " + i.file + " Tag " + i.tag.name + " (Ausdruck " + expr + ")";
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

SourceIndexes indexesBeside(const fs::path& table)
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
    for (const auto& f : files) {
        std::string name = f.filename().string();
        if (!sameNameIgnoringCase(f.extension().string(), ".MDX")) {
            out.notCarried.push_back("Index " + name);
            continue;
        }
        try {
            for (auto& t : dbase::readMdxTags(f))
                out.tags.push_back({name, std::move(t)});
        } catch (const Error& e) {
            out.notCarried.push_back("Index " + name + " (" + e.what() + ")");
        }
    }
    return out;
}

void createIndexes(Connection& conn, const std::string& target, const std::vector<Column>& cols, SourceIndexes& indexes)
{
    if (indexes.tags.empty())
        return;
    std::vector<std::string> taken = namesInSchema(conn, target);
    size_t dot = target.rfind('.');
    std::string schema = dot == std::string::npos ? "" : target.substr(0, dot + 1);  // "schema." or empty
    std::string table = target.substr(schema.size());
    std::string sql;
    for (const auto& i : indexes.tags) {
        std::vector<std::string> key = i.tag.filter.empty() ? indexKeyFor(i.tag.expression, i.tag.descending, cols)
                                                            : std::vector<std::string>{};
        if (key.empty()) {
            indexes.notCarried.push_back(describe(i));
            continue;
        }
        std::string name = identifierFor(table + "_" + i.tag.name, taken), list;
        for (const auto& k : key)
            list += (list.empty() ? "" : ", ") + k;
        sql += "CREATE INDEX " + quoteIdent(name) + " ON " + quoteIdent(target) + " (" + list + "); COMMENT ON INDEX " +
               quoteIdent(schema + name) + " IS " + quoteLiteral("Tag " + i.tag.name + " aus " + i.file + ": " + i.tag.expression) +
               ";";
    }
    if (!sql.empty())
        conn.exec(sql);
}

} // namespace kalvio::pg
