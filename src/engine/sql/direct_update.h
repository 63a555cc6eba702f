#pragma once
// A plain UPDATE of one table run as a scan whose rows are written as the scan reaches them
// (internal to the SQL session).
//
// SQLite updates a virtual table in two passes: it first gathers every row to change, with all
// its new values, in a temporary table, and only then writes them. For an UPDATE that reads no
// table but its own and holds no subquery, the session instead steps
//     SELECT rowid, (new value 1), (new value 2) ... FROM <table> WHERE <condition>
// and writes each row as it comes. That is sound because a write never moves a record during a
// statement (a new key, like deletes and inserts, waits for the statement's end): the scan sees
// only the records it has already passed change.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace kalvio::sql::detail {

struct SharedTable;

// The parts of "UPDATE <target> SET <column> = <value>, ... [WHERE <condition>]", as text.
struct UpdateText {
    std::string target;                 // the table's name, with its alias if any
    std::vector<std::string> columns;   // as written, without quotes
    std::vector<std::string> values;    // the value expressions
    std::string condition;              // empty when there is no WHERE
};

// Splits an UPDATE of that plain form; nullopt for anything else (a conflict clause, FROM,
// RETURNING, ORDER BY, LIMIT, INDEXED BY, assignments to a list of columns, ...).
std::optional<UpdateText> splitUpdate(std::string_view statement);

// The scan that yields a row's rowid and its new values: `rowid` names the rowid (one of the
// names that is no column of the table).
std::string scanStatement(const UpdateText& parts, const std::string& rowid);

// Tests turn the direct way off to compare it with SQLite's own, and count how often it ran.
void setDirectUpdates(bool enabled);
bool directUpdates();
uint64_t directUpdateRuns();

// Runs one such UPDATE: owns the prepared scan (its parameters already bound).
class DirectUpdate {
public:
    DirectUpdate(sqlite3_stmt* scan, std::shared_ptr<SharedTable> table, std::vector<size_t> columns);
    ~DirectUpdate();
    DirectUpdate(const DirectUpdate&) = delete;
    DirectUpdate& operator=(const DirectUpdate&) = delete;
    sqlite3_stmt* scan() const { return scan_; }

    // Writes every row the scan yields; the statement either completes or the table is as it
    // was. Returns the number of rows changed; an SQLite failure of the scan returns its code
    // in `rc` (and 0) after the table was restored.
    int64_t run(int& rc);

private:
    sqlite3_stmt* scan_;
    std::shared_ptr<SharedTable> table_;
    std::vector<size_t> columns_;
};

} // namespace kalvio::sql::detail
