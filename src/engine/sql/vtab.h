#pragma once
// The SQLite module that shows a Table as a virtual table (internal to the SQL session).
#include "engine/table.h"

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_module;
struct sqlite3_value;

namespace kalvio::sql::detail {

// An in-memory lookup from a column's values (hashed) to record positions, valid while the
// table's contents are unchanged.
struct HashIndex {
    bool valid = false;
    uint64_t counter = 0;  // the table's changeCounter() when built
    uint64_t version = 0;  // the session's own write count when built
    uint64_t count = 0;    // record count when built
    std::vector<std::pair<uint64_t, uint64_t>> entries;  // (hash, position), sorted
};

// One open table, shared by every name under which the session has registered it. Changes of a
// statement are gathered here and written when SQLite commits the statement.
// A name as an SQL identifier in double quotes, inner quotes doubled.
std::string quoteIdentifier(const std::string& s);

struct SharedTable {
    std::string identity;
    std::string name;
    std::unique_ptr<Table> table;
    std::vector<FieldDef> fields;
    std::vector<std::string> columns;  // the fields' names as SQL columns (made unique)
    size_t keyCount = 0;
    uint64_t version = 0;
    std::map<int, HashIndex> indexes;

    // Changes of the running statement. Updates that leave a record where it is are written at
    // once (they move no other record); deletes, inserts and updates that change a key wait in
    // these lists until the statement commits, so that the positions SQLite gathered stay valid.
    std::vector<std::pair<uint64_t, Record>> moves;    // position at statement start -> new record
    std::vector<uint64_t> deletes;                     // positions at statement start
    std::vector<Record> inserts;
    int64_t nextInsertRowid = 0;

    // What the running statement wrote, to be undone if it fails.
    struct Undo {
        enum Kind { Update, Delete, Insert } kind;
        uint64_t pos;
        Record old;                  // Delete: the whole record
        size_t firstValue = 0;       // Update: its old values are undoValues[firstValue ..
        size_t valueCount = 0;       // firstValue + valueCount)
    };
    std::vector<Undo> undo;
    std::vector<std::pair<size_t, Value>> undoValues;  // field, old value (of all updates)
    // Scratch space of update() and xUpdate, kept between records.
    Record oldScratch;
    Record newScratch;
    std::vector<bool> unchangedScratch;
    // The table was told that a series of writes runs (it may buffer them until flush()).
    bool writing = false;
    bool tableUndo = false;  // the table can take the whole series back (no undo list needed)
    bool wrote = false;      // a write that left no undo entry
    void startWriting();
    // Ends the series: the table writes what it holds. Throws when that fails.
    void finishWriting();

    bool hasPending() const { return !moves.empty() || !deletes.empty() || !inserts.empty(); }
    void clearPending();
    // Writes an update at once where it moves nothing, else keeps it for commit.
    // `rec` may be moved from.
    void update(uint64_t pos, Record& rec, const std::vector<bool>& unchanged);
    // An UPDATE's new values for one record: values[i] for field columns[i], the others kept.
    void update(int64_t rowid, const std::vector<size_t>& columns, sqlite3_value* const* values);
    // Writes the gathered changes to the table; on failure undoes the whole statement and throws.
    void applyPending();
    // Undoes everything the statement wrote.
    void rollback();
    void commit();
};

// Gives the module the table that the next CREATE VIRTUAL TABLE registers, and collects the
// German message of the last failure inside a virtual table.
struct ModuleContext {
    std::shared_ptr<SharedTable> next;
    std::string lastError;
};

const sqlite3_module* module();

// The declared SQL type of a field as the virtual table shows it ("CHAR(20)", "DATE", ...).
std::string declaredType(const FieldDef& f);

} // namespace kalvio::sql::detail
