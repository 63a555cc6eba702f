#pragma once
// A connection to a PostgreSQL server from a libpq URI that also names a table (?table=NAME)
// or a query (?query=SELECT ...); both are taken out before libpq sees the URI.
#include <libpq-fe.h>

#include <memory>
#include <string>

namespace kalvio::pg {

// Whether an argument is a PostgreSQL URI (postgresql:// or postgres://).
bool isServerUri(const std::string& arg);

struct ServerUri {
    std::string conninfo;  // the URI without table= and query=
    std::string table;     // as given (may be schema.name)
    std::string query;
    std::string shown;     // for messages: the URI without a password
};

ServerUri parseServerUri(const std::string& uri);

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class Connection {
public:
    // Connects (the password from the URI, PGPASSWORD or ~/.pgpass, as libpq finds it) and sets
    // the session up for exact text output: UTF-8, ISO dates, UTC, shortest exact doubles.
    explicit Connection(const ServerUri& uri);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    PGconn* get() const { return conn_; }
    // Runs a statement; throws Error with the server's message unless it succeeds.
    Result exec(const std::string& sql);
    // The server's last message, in one line.
    std::string lastError() const;

private:
    PGconn* conn_ = nullptr;
};

// Wraps a series of statements in a transaction that is rolled back unless commit() is called.
class Transaction {
public:
    explicit Transaction(Connection& c);
    ~Transaction();
    void commit();

private:
    Connection& c_;
    bool open_ = true;
};

} // namespace kalvio::pg
