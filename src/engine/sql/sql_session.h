#pragma once
// SQL over the tables of one folder. A session holds an in-memory SQLite connection whose tables
// are virtual tables over the folder's table files, registered when a statement first names
// them: by file name with extension ("BUCHUNG.DB", "kunden.dbf", quoted because of the dot) or by
// base name (BUCHUNG means BUCHUNG.DB, else BUCHUNG.DBF, else BUCHUNG.TXT, the first that exists),
// without regard to case. INSERT, UPDATE and DELETE write
// through to the files; a statement either completes or leaves the tables as they were.
// CREATE TABLE and DROP TABLE on a file name create and remove table files; SQLite itself keeps no
// tables. Keep one session alive while statements are re-run against the same folder: the
// in-memory lookup indexes it builds for equality filters live as long as the session and the
// files stay unchanged.
#include "engine/table.h"
#include "engine/tables/tables.h"
#include "engine/value.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kalvio::sql {

namespace detail {
class DirectUpdate;
struct SharedTable;
}

// ---- Parameters -------------------------------------------------------------------------------

// A statement with its ":name" parameters replaced by numbered placeholders ("?1", "?2", ...).
// names[i] is the parameter bound to "?<i+1>"; parameters of the same name (compared without
// regard to case) share one placeholder.
struct ParsedStatement {
    std::string text;
    std::vector<std::string> names;
    // Where `text` stops following the statement byte for byte: (offset in text, offset in the
    // statement) at the start of each stretch that does.
    std::vector<std::pair<size_t, size_t>> stretches;

    // The byte offset in the statement of the byte at `offsetInText` (a placeholder's bytes map
    // to its parameter's colon and name).
    size_t statementOffset(size_t offsetInText) const;
};

// Finds the parameters of a statement: a colon outside quotes starts one; its name runs up to the
// next line break, blank, ")", "," or ";" outside quotes, or the end of the text (a tab does not
// end it). A single or double quote switches between inside and outside quotes. "::" outside
// quotes stands for one colon and starts no parameter. A name that begins with a quote is taken
// without its enclosing quotes.
ParsedStatement parseParameters(const std::string& statement);

// Values for the parameters by name (looked up without regard to case).
using ParamValues = std::vector<std::pair<std::string, Value>>;

// ---- Errors -------------------------------------------------------------------------------------

// SQLite's failure as a message in German: first what kind of fault it is and, where SQLite
// names one, where in the statement it lies; then SQLite's own words.
//   Syntaxfehler in der SQL-Anweisung an Zeichen 1: near "SELEC": syntax error
//   Unbekannte Spalte in der SQL-Anweisung an Zeichen 8 in Zeile 2: no such column: NAM
//   Doppelter Schlüsselwert: UNIQUE constraint failed: t.a
// `code` is SQLite's (extended) result code, `sqliteText` its message, `offset` the byte offset
// in `statement` of the token the fault lies at, or nullopt.
std::string statementError(int code, const std::string& sqliteText, const std::string& statement = {},
                           std::optional<size_t> offset = std::nullopt);

// Where a byte offset lies in a statement, counted as the editor shows it (characters from 1):
// "an Zeichen 8" in a statement of one line, "an Zeichen 8 in Zeile 2" in one of several
// (CRLF, LF and CR each end a line; blank lines at the end do not count).
std::string positionInStatement(const std::string& statement, size_t offset);

// Whether a message is one of statementError's: it then names its kind of fault itself.
bool isStatementError(const std::string& message);

// ---- Tables a session works on --------------------------------------------------------------

// Where a session finds, creates and drops its tables. The default works on a folder's files;
// tests can supply tables of their own.
class TableProvider {
public:
    virtual ~TableProvider() = default;
    // A stable identity for the table that `name` refers to (its file's path), or nullopt when
    // no such table exists. Names that lead to the same table give the same identity.
    virtual std::optional<std::string> resolve(const std::string& name) = 0;
    virtual std::unique_ptr<Table> open(const std::string& name) = 0;
    virtual void create(const std::string& name, const std::vector<FieldDef>& fields) = 0;
    virtual void drop(const std::string& name) = 0;
    // What to say when `name` leads to no table.
    virtual std::string missingMessage(const std::string& name);
};

std::unique_ptr<TableProvider> folderTables(const std::filesystem::path& folder, const OpenOptions& options = {});

// ---- Results ---------------------------------------------------------------------------------

// A prepared statement with its parameters bound. Rows are produced on demand by step(); a write
// to a table while a cursor over it is still being stepped shows in the rows not yet read.
// Values come back as the engine's kinds where the column is a plain table column (dates, times
// and timestamps as Date/Time/Timestamp, logical as bool, BCD as Decimal); computed columns as
// SQLite has them (integer, floating, text, bytes, null). The session must outlive its cursors.
class Cursor {
public:
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    size_t columnCount() const { return names_.size(); }
    const std::vector<std::string>& columnNames() const { return names_; }
    // The declared type of a result column that is a table column ("DATE", "CHAR(20)", ...),
    // empty for computed columns.
    const std::vector<std::string>& columnTypes() const { return types_; }

    // Moves to the next row; false when there is none (and after the end).
    bool step();
    bool atEnd() const { return done_; }
    // Values of the current row (valid after step() returned true).
    Value value(size_t column) const;
    Record row() const;

    // Runs the statement to its end; returns the number of rows it changed.
    int64_t runToEnd();

    // The statement holds its tables' locks from its first step to its end: shared for the
    // tables it reads, exclusive for those it writes, so that it sees and leaves each table in
    // one state. A cursor read a little at a time (a query in the grid) gives them back between
    // its batches with releaseLocks(); the next step() takes them again.
    void releaseLocks() noexcept;

private:
    friend class SqlSession;
    Cursor(class SqlSession* session, sqlite3_stmt* stmt);
    Cursor(class SqlSession* session, std::unique_ptr<detail::DirectUpdate> direct);
    SqlSession* session_;
    sqlite3_stmt* stmt_;
    std::unique_ptr<detail::DirectUpdate> direct_;  // an UPDATE run as a scan of its own
    void takeLocks();
    std::vector<std::pair<std::shared_ptr<detail::SharedTable>, bool>> tables_;  // table, written
    bool locked_ = false;
    int64_t changed_ = 0;
    std::vector<std::string> names_;
    std::vector<std::string> types_;
    bool done_ = false;
    bool hasRow_ = false;
};

// ---- The session -----------------------------------------------------------------------------

class SqlSession {
public:
    explicit SqlSession(const std::filesystem::path& folder, const OpenOptions& options = {});
    explicit SqlSession(std::unique_ptr<TableProvider> tables);
    ~SqlSession();
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;

    // Prepares one statement with its parameters. A parameter without a value fails with
    // "Typ für Feld '<name>' ist unbekannt"; an empty statement with "Keine SQL-Anweisung
    // verfügbar". CREATE TABLE and DROP TABLE are carried out here already (they yield no rows).
    std::unique_ptr<Cursor> prepare(const std::string& statement, const ParamValues& params = {});

    // Opens a query: a statement that yields rows gives its lazy cursor; one that yields none is
    // carried out to its end and then fails with "Fehler beim Erstellen des Cursor-Handle".
    std::unique_ptr<Cursor> openQuery(const std::string& statement, const ParamValues& params = {});

    // Carries out a statement to its end; returns the number of rows it changed.
    int64_t execute(const std::string& statement, const ParamValues& params = {});

    // Closes the tables the session holds open (and forgets their lookup indexes). The session
    // keeps each table open between statements: a table notices by itself what other programs
    // (or other table objects) wrote when a statement next takes its lock, and its lookup
    // indexes follow its changeCounter(). No cursor of the session may be open then.
    void closeTables();

    struct Impl;

private:
    friend class Cursor;
    std::unique_ptr<Impl> impl_;
};

} // namespace kalvio::sql
