// Reading a server table or query as a Table.
#include "tools/pg/pg_source.h"

#include "engine/error.h"
#include "engine/pg/pg_schema.h"
#include "tools/pg/pg_export.h"
#include "tools/pg/pg_rows.h"

#include <map>

namespace kalvio::pg {

namespace {

// Read-only table over one query result that is held wholly in memory.
class ServerTable : public UnsharedTable {
public:
    explicit ServerTable(ResultRows rows, std::string codePage = {}) : rows_(std::move(rows)), codePage_(std::move(codePage)) {}
    std::string textCodePage() const override { return codePage_; }

    const std::vector<FieldDef>& fields() const override { return const_cast<ResultRows&>(rows_).fields(); }
    uint64_t recordCount() override { return rows_.count(); }
    void readRecord(uint64_t pos, Record& out, bool) override { rows_.read(pos, out); }
    // Values in the result are already complete, so this reads the whole row again and returns the
    // one field.
    Value readBlob(uint64_t pos, size_t field) override
    {
        Record r;
        rows_.read(pos, r);
        return r.at(field);
    }
    bool isReadOnly() const override { return true; }
    uint64_t updateRecord(uint64_t, const Record&) override { throw Error(readOnlyReason()); }
    uint64_t insertRecord(const Record&) override { throw Error(readOnlyReason()); }
    void deleteRecord(uint64_t) override { throw Error(readOnlyReason()); }
    std::string formatName() const override { return "PostgreSQL"; }
    // The rows were read once and do not change.
    uint64_t changeCounter() override { return 0; }

private:
    ResultRows rows_;
    std::string codePage_;
};

struct ColumnInfo {
    std::string comment;
    bool identity = false;
    int keyPosition = 0;  // 1-based place in the primary key, 0 when not in it
};

// One row per user column (attnum > 0, not dropped): comment, identity flag and 1-based place in
// the primary key. array_position gives a subscript, and adding 1 minus the lower bound makes it
// 1-based. Example: with key columns attnum 3 then 1, attnum 1 gets 2.
std::map<std::string, ColumnInfo> columnInfo(Connection& conn, const std::string& regclass)
{
    Result r = conn.exec(
        "SELECT a.attname, coalesce(col_description(a.attrelid, a.attnum), ''), a.attidentity <> '', "
        "coalesce(array_position(i.indkey::int2[], a.attnum) + 1 - array_lower(i.indkey::int2[], 1), 0) "
        "FROM pg_attribute a LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
        "WHERE a.attrelid = " + regclass + " AND a.attnum > 0 AND NOT a.attisdropped");
    std::map<std::string, ColumnInfo> info;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        info[PQgetvalue(r.get(), i, 0)] = {PQgetvalue(r.get(), i, 1), std::string(PQgetvalue(r.get(), i, 2)) == "t",
                                           std::stoi(PQgetvalue(r.get(), i, 3))};
    return info;
}

// Names (from the column comments of a table that an export made), identity and key of the
// table's columns, as far as the result shows them in order.
void applyColumnInfo(std::vector<FieldDef>& fields, const std::map<std::string, ColumnInfo>& info, bool exported)
{
    // A field counts as key only while the columns matched so far sit exactly at key places 1, 2,
    // 3… in order. Example: key (id, nr) with result columns id, nr, name marks id and nr; with
    // the order nr, id nothing is marked.
    bool leading = true;
    for (size_t i = 0; i < fields.size(); ++i) {
        auto it = info.find(fields[i].name);
        if (it == info.end())
            continue;
        const ColumnInfo& c = it->second;
        if (exported && !c.comment.empty())
            fields[i].name = c.comment;
        if (c.identity && fields[i].type == FieldType::Long)
            fields[i].type = FieldType::AutoInc;
        leading = leading && c.keyPosition == int(i + 1);
        fields[i].key = leading;
    }
}

} // namespace

std::unique_ptr<Table> openServerSource(const std::string& uriText)
{
    ServerUri uri = parseServerUri(uriText);
    // Both given or both missing is refused.
    if (uri.table.empty() == uri.query.empty())
        throw Error("Die Adresse " + uri.shown + " nennt weder ?table=NAME noch ?query=SELECT … (genau eins davon)");
    Connection conn(uri);
    if (!uri.query.empty()) {
        // Calls PQexec directly rather than exec so that only PGRES_TUPLES_OK passes; a statement
        // without rows gives COMMAND_OK and would otherwise slip through. Query results get no
        // code page and no column info.
        Result r(PQexec(conn.get(), uri.query.c_str()));
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            throw Error("Abfrage auf " + uri.shown + " gibt keine Zeilen: " + conn.lastError());
        return std::make_unique<ServerTable>(ResultRows(std::move(r)));
    }
    std::string regclass = "to_regclass(" + quoteLiteral(quoteIdent(uri.table)) + ")";
    Result found = conn.exec("SELECT " + regclass + " IS NOT NULL");
    if (std::string(PQgetvalue(found.get(), 0, 0)) != "t")
        throw Error("Tabelle " + uri.table + " gibt es auf " + uri.shown + " nicht");
    auto info = columnInfo(conn, regclass);
    Result comment = conn.exec("SELECT coalesce(obj_description(" + regclass + ", 'pg_class'), '')");
    const std::string madeFrom = PQgetvalue(comment.get(), 0, 0);
    // The code page is the text after kCodePage up to the next ')'. Example: "Aus KUNDEN.DB
    // (Paradox 7, Codeseite CP1252)" gives "CP1252".
    const bool exported = madeFrom.rfind(kMadeFrom, 0) == 0;
    std::string codePage;
    if (size_t at = madeFrom.find(kCodePage); exported && at != std::string::npos) {
        at += std::string(kCodePage).size();
        codePage = madeFrom.substr(at, madeFrom.find(')', at) - at);
    }
    // The map iterates by name, so the key columns are sorted by their place. Without a primary
    // key no ORDER BY is added.
    std::vector<std::pair<int, std::string>> key;
    for (const auto& [name, c] : info)
        if (c.keyPosition)
            key.emplace_back(c.keyPosition, name);
    std::sort(key.begin(), key.end());
    std::string order;
    for (const auto& k : key)
        order += (order.empty() ? " ORDER BY " : ", ") + quoteIdent(k.second);
    ResultRows rows(conn.exec("SELECT * FROM " + quoteIdent(uri.table) + order));
    // This runs after the fields are built, because the lookup needs the server's column names
    // before the comments rename them.
    applyColumnInfo(rows.fields(), info, exported);
    return std::make_unique<ServerTable>(std::move(rows), codePage);
}

} // namespace kalvio::pg
