// libpq connections with German messages.
#include "tools/pg/pg_connection.h"

#include "engine/error.h"

#include <cctype>

namespace kalvio::pg {

namespace {

// Turns each %XX with two hex digits into that byte; a % without two hex digits after it is kept
// as it is, and + stays +. Example: "a%20b" gives "a b".
std::string percentDecoded(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(uint8_t(s[i + 1])) && std::isxdigit(uint8_t(s[i + 2]))) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Drops trailing newlines and spaces first, then turns the newlines left inside into spaces, so a
// multi-line libpq message fits into one line of an Error.
std::string oneLine(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    for (auto& c : s)
        if (c == '\n')
            c = ' ';
    return s;
}

} // namespace

bool isServerUri(const std::string& arg)
{
    return arg.rfind("postgresql://", 0) == 0 || arg.rfind("postgres://", 0) == 0;
}

ServerUri parseServerUri(const std::string& uri)
{
    ServerUri u;
    size_t q = uri.find('?');
    u.conninfo = uri.substr(0, q);
    std::string kept;
    if (q != std::string::npos) {
        // The query is taken whole: it may hold & and = of its own, so it must come last.
        std::string params = uri.substr(q + 1);
        size_t at = 0;
        while (at <= params.size()) {
            if (params.compare(at, 6, "query=") == 0) {
                u.query = percentDecoded(params.substr(at + 6));
                break;
            }
            size_t amp = params.find('&', at);
            std::string p = params.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            if (p.rfind("table=", 0) == 0)
                u.table = percentDecoded(p.substr(6));
            else if (!p.empty())
                kept += (kept.empty() ? "?" : "&") + p;
            if (amp == std::string::npos)
                break;
            at = amp + 1;
        }
    }
    u.conninfo += kept;
    // user:password@ is not shown in messages.
    u.shown = u.conninfo;
    size_t scheme = u.shown.find("://");
    size_t atSign = u.shown.find('@', scheme);
    size_t colon = u.shown.find(':', scheme + 3);
    if (atSign != std::string::npos && colon != std::string::npos && colon < atSign)
        u.shown.replace(colon, atSign - colon, ":***");
    return u;
}

Connection::Connection(const ServerUri& uri)
{
    conn_ = PQconnectdb(uri.conninfo.c_str());
    // The message is read before PQfinish because it comes from the connection. Two libpq message
    // texts get their own German wording, and anything else gets the general one.
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string why = lastError();
        PQfinish(conn_);
        conn_ = nullptr;
        if (why.find("password authentication failed") != std::string::npos)
            throw Error("Anmeldung bei " + uri.shown + " abgelehnt: falsches Passwort (" + why + ")");
        if (why.find("no password supplied") != std::string::npos)
            throw Error("Anmeldung bei " + uri.shown + " verlangt ein Passwort (PGPASSWORD oder ~/.pgpass): " + why);
        throw Error("Keine Verbindung zum PostgreSQL-Server " + uri.shown + ": " + why);
    }
    // All settings go in one PQexec, so a failure in any of them throws. Later text parsing relies
    // on these formats rather than on the server's defaults.
    exec("SET client_encoding = 'UTF8'; SET DateStyle = 'ISO, YMD'; SET TimeZone = 'UTC'; "
         "SET extra_float_digits = 3; SET bytea_output = 'hex'; SET IntervalStyle = 'postgres'");
}

Connection::~Connection()
{
    if (conn_)
        PQfinish(conn_);
}

std::string Connection::lastError() const { return oneLine(PQerrorMessage(conn_)); }

Result Connection::exec(const std::string& sql)
{
    // Result owns the PGresult from here on, so it is cleared on the throw below as well. For
    // several statements, PQexec reports the status of the last one.
    Result r(PQexec(conn_, sql.c_str()));
    auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw Error("PostgreSQL meldet: " + lastError());
    return r;
}

Transaction::Transaction(Connection& c) : c_(c) { c_.exec("BEGIN"); }

// Calls PQexec directly rather than exec, because exec could throw inside a destructor. ROLLBACK
// errors are ignored.
Transaction::~Transaction()
{
    if (open_)
        PQclear(PQexec(c_.get(), "ROLLBACK"));
}

void Transaction::commit()
{
    c_.exec("COMMIT");
    // Cleared only after COMMIT succeeded; if COMMIT throws, the destructor still sends ROLLBACK.
    open_ = false;
}

} // namespace kalvio::pg
