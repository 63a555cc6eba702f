// One table into PostgreSQL through COPY ... FROM STDIN (FORMAT binary).
#include "tools/pg/pg_export.h"

#include "engine/error.h"
#include "engine/pg/pg_binary.h"
#include "engine/pg/pg_checksum.h"
#include "tools/pg/pg_progress.h"

#include <vector>

namespace kalvio::pg {

namespace {

std::string createSql(const std::string& target, const std::vector<Column>& cols, const std::string& comment)
{
    std::string t = quoteIdent(target);
    std::string sql = "CREATE TABLE " + t + " (";
    for (size_t i = 0; i < cols.size(); ++i)
        sql += (i ? ", " : "") + quoteIdent(cols[i].name) + " " + cols[i].sqlType;
    sql += "); COMMENT ON TABLE " + t + " IS " + quoteLiteral(comment) + ";";
    for (const auto& c : cols)
        sql += " COMMENT ON COLUMN " + t + "." + quoteIdent(c.name) + " IS " + quoteLiteral(c.original) + ";";
    return sql;
}

// "Aus KUNDEN.DB (Paradox 7, Codeseite CP1252)": where the table came from; the way back takes
// the code page and the original field names (column comments) from a table with this comment.
std::string madeFromComment(const std::string& sourceName, Table& source)
{
    std::string cp = source.textCodePage();
    return kMadeFrom + sourceName + " (" + source.formatName() + (cp.empty() ? "" : ", " + std::string(kCodePage) + cp) + ")";
}

// After the rows: identity sequences go on after the highest value, the key becomes the
// primary key (made once the rows are in, which is faster than checking each).
std::string finishSql(const std::string& target, const std::vector<Column>& cols)
{
    std::string t = quoteIdent(target), sql, key;
    for (const auto& c : cols) {
        std::string col = quoteIdent(c.name);
        if (c.identity)
            sql += "SELECT setval(pg_get_serial_sequence(" + quoteLiteral(t) + ", " + quoteLiteral(c.name) +
                   "), greatest(coalesce(max(" + col + "), 0) + 1, 1), false) FROM " + t + ";";
        if (c.key)
            key += (key.empty() ? "" : ", ") + col;
    }
    if (!key.empty())
        sql += "ALTER TABLE " + t + " ADD PRIMARY KEY (" + key + ");";
    return sql;
}

class CopyStream {
public:
    explicit CopyStream(Connection& c) : c_(c) {}
    void send(std::string& buf)
    {
        if (PQputCopyData(c_.get(), buf.data(), int(buf.size())) != 1)
            throw Error("PostgreSQL meldet: " + c_.lastError());
        buf.clear();
    }
    // Ends the COPY; with an error message the server throws the rows away.
    void end(const char* abortMessage)
    {
        int rc = PQputCopyEnd(c_.get(), abortMessage);
        std::string failure;
        while (PGresult* r = PQgetResult(c_.get())) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK && failure.empty())
                failure = c_.lastError();
            PQclear(r);
        }
        if (!abortMessage && (rc != 1 || !failure.empty()))
            throw Error("PostgreSQL meldet: " + failure);
    }

private:
    Connection& c_;
};

// Compares the count and each column's checksum of what was sent with the server's table.
void verify(Connection& conn, const std::string& target, const std::vector<Column>& cols, uint64_t rows,
            const std::vector<ColumnChecksum>& sums)
{
    std::string sql = "SELECT count(*)";
    for (const auto& c : cols)
        sql += ", " + checksumSql(c);
    Result r = conn.exec(sql + " FROM " + quoteIdent(target));
    std::string count = PQgetvalue(r.get(), 0, 0);
    if (count != std::to_string(rows))
        throw Error("Prüfung fehlgeschlagen: " + std::to_string(rows) + " Datensätze gesendet, " + count +
                    " auf dem Server");
    for (size_t i = 0; i < cols.size(); ++i)
        if (sums[i].text() != PQgetvalue(r.get(), 0, int(i + 1)))
            throw Error("Prüfung fehlgeschlagen: Prüfsumme der Spalte " + cols[i].name + " weicht ab");
}

} // namespace

uint64_t exportTable(Connection& conn, Table& source, const std::string& sourceName, const std::string& target,
                     const ExportOptions& options, SourceIndexes& indexes)
{
    std::vector<Column> cols = columnsFor(source.fields());
    CopyEncoder enc(cols, options.round);
    Transaction tx(conn);
    Result exists = conn.exec("SELECT to_regclass(" + quoteLiteral(quoteIdent(target)) + ") IS NOT NULL");
    if (std::string(PQgetvalue(exists.get(), 0, 0)) == "t") {
        if (!options.replace)
            throw Error("Tabelle " + target + " gibt es auf dem Server schon (--replace ersetzt sie)");
        conn.exec("DROP TABLE " + quoteIdent(target));
    }
    conn.exec(createSql(target, cols, madeFromComment(sourceName, source)));

    // The new table has exactly these columns in this order (a table may have none).
    Result started(PQexec(conn.get(), ("COPY " + quoteIdent(target) + " FROM STDIN (FORMAT binary, FREEZE)").c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN)
        throw Error("PostgreSQL meldet: " + conn.lastError());

    CopyStream stream(conn);
    std::vector<ColumnChecksum> sums(options.verify ? cols.size() : 0);
    std::string buf, one;
    enc.header(buf);
    ReadLock reading(source);
    uint64_t n = source.recordCount();
    Progress progress(target, n);
    Record r;
    try {
        for (uint64_t i = 0; i < n; ++i) {
            source.readRecord(i, r, true);
            try {
                // A memo that could not be read stays a stub; reading it alone says why.
                for (size_t k = 0; k < r.size(); ++k)
                    if (r[k].kind() == Value::Kind::BlobStub)
                        r[k] = source.readBlob(i, k);
                enc.row(r, buf);
            } catch (const Error& e) {
                throw Error("Datensatz " + std::to_string(i + 1) + ": " + e.what());
            }
            for (size_t k = 0; k < sums.size(); ++k)
                if (k < r.size() && !r[k].isNull()) {
                    one.clear();
                    enc.value(cols[k], r[k], one);
                    sums[k].add(std::string_view(one).substr(4));
                }
            if (buf.size() >= (1 << 20))
                stream.send(buf);
            progress.at(i + 1);
        }
        CopyEncoder::trailer(buf);
        stream.send(buf);
    } catch (const std::exception& e) {
        stream.end(e.what());
        throw;
    }
    stream.end(nullptr);
    progress.done();
    if (std::string finish = finishSql(target, cols); !finish.empty())
        conn.exec(finish);
    createIndexes(conn, target, cols, indexes);
    if (options.verify)
        verify(conn, target, cols, n, sums);
    tx.commit();
    return n;
}

} // namespace kalvio::pg
