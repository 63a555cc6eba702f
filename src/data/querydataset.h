#pragma once
// A data set over the result of an SQL statement run against the tables of a folder. Results are
// read-only. Rows are stepped from the statement as they are needed (the first screen needs only
// the first rows) and kept once read, so that a view can go back to them.
//
// A query can have a master: a data source whose data set supplies the parameters. Each
// parameter then takes the value of the master's field of the same name (without regard to case)
// in the master's current record, and while the query is open it runs again whenever the master
// moves to another record, opens, starts editing, or posts, cancels or refreshes a record
// (a key search included), and when the master source is bound to an open data set.
#include "data/dataset.h"
#include "data/datasource.h"
#include "engine/table.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kalvio::sql {
class SqlSession;
class Cursor;
} // namespace kalvio::sql

namespace kalvio::data {

// What the last run of a query's statement did, as a status line tells it.
struct QueryOutcome {
    enum class Kind {
        None,     // not run since the statement was set
        Rows,     // opened: a result with rows to show
        Changed,  // carried out without rows to show (the query stays closed)
        Failed,   // the run failed (the query stays closed)
    };
    Kind kind = Kind::None;
    uint64_t rows = 0;     // Rows: the rows read so far
    bool allRead = false;  // Rows: `rows` is the whole result
    int64_t changed = 0;   // Changed: the rows the statement changed (0 for CREATE/DROP TABLE)
    std::string verb;      // Changed: the statement's first word in capitals ("UPDATE", "CREATE")
    std::string error;     // Failed: why; Rows: why reading further rows failed
};

class QueryDataSet : public DataSet {
public:
    QueryDataSet();
    ~QueryDataSet() override;

    // The folder whose tables the statement names; set only while closed.
    const std::string& databaseName() const { return databaseName_; }
    void setDatabaseName(const std::string& folder);

    // The statement as a list of lines (joined with line breaks). Replacing it closes the query
    // and finds its parameters afresh (a colon outside quotes starts one).
    const std::vector<std::string>& sql() const { return sql_; }
    void setSql(const std::vector<std::string>& lines);
    void setSqlText(const std::string& text);  // split at line breaks
    std::string sqlText() const;

    // The parameters' names in the order they first appear (one entry per name).
    const std::vector<std::string>& paramNames() const { return paramNames_; }
    // A value for a parameter (used when there is no master). Unknown names are ignored.
    void setParamValue(const std::string& name, Value v);
    void clearParamValues() { paramValues_.clear(); }

    // The master data source (nullptr: none). Setting it while the query is open changes
    // nothing until the next run or master event.
    DataSource* dataSource() const { return masterLink_.dataSource(); }
    void setDataSource(DataSource* master);

    // Asked for a password when a statement names a protected table, unless the process
    // remembers one that opened it before (data/passwords.h).
    void setPasswordCallback(PasswordCallback cb);

    // Closes and opens the query again (parameters read afresh).
    void rerun();

    // What the last run did. It follows every run (also those the master starts) and the rows
    // read as a view asks for more; setting the statement clears it. Rows are read lazily, so
    // the count is the number read so far until allRead.
    const QueryOutcome& outcome() const { return outcome_; }
    // Called whenever outcome() changes.
    std::function<void()> onOutcome;

    std::vector<FieldDef> updateFieldDefs() override;

protected:
    std::vector<FieldDef> openCursor() override;
    void closeCursor() override;
    uint64_t cursorRecordCount() override;
    bool cursorHasRecord(uint64_t pos) override;
    void cursorRead(uint64_t pos, Record& out) override;
    void cursorRefresh() override;

private:
    class MasterLink : public DataLink {
    public:
        explicit MasterLink(QueryDataSet& q) : q_(q) {}
        void stateChanged(DataSetState oldState, DataSetState newState) override;
        void dataSetScrolled(int64_t distance) override;
        void dataSetChanged(bool centerCurrent) override;

    private:
        QueryDataSet& q_;
    };

    void checkInactive() const;
    void masterChanged();
    std::vector<std::pair<std::string, Value>> collectParams();
    void pauseCursor();
    bool stepOne();
    void startCursor();
    void report(QueryOutcome outcome);
    sql::SqlSession& session();

    std::string databaseName_;
    std::vector<std::string> sql_;
    std::vector<std::string> paramNames_;
    std::vector<std::pair<std::string, Value>> paramValues_;
    PasswordCallback password_;
    MasterLink masterLink_{*this};

    std::unique_ptr<sql::SqlSession> session_;
    std::string sessionFolder_;
    std::unique_ptr<sql::Cursor> cursor_;
    std::vector<Record> rows_;  // rows stepped so far
    bool done_ = false;
    bool rerunning_ = false;
    QueryOutcome outcome_;
};

} // namespace kalvio::data
