#include "data/querydataset.h"

#include "data/messages.h"
#include "data/passwords.h"
#include "engine/error.h"
#include "engine/sql/sql_session.h"

#include <cctype>
#include <cstdlib>
#include <regex>

namespace kalvio::data {

namespace {

bool startsWith(const std::string& s, const char* p)
{
    return s.rfind(p, 0) == 0;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool sameName(const std::string& a, const std::string& b)
{
    return upper(a) == upper(b);
}

// The field a result column stands for: from the column's declared type where it is a table
// column, otherwise from the kind of its first value.
FieldDef columnDef(const std::string& name, const std::string& declared, const Value* first)
{
    FieldDef f;
    f.name = name;
    std::string d = upper(declared);
    auto number = [&](size_t from) { return std::atoi(d.c_str() + from); };
    if (startsWith(d, "CHAR(")) {
        f.type = FieldType::Alpha;
        f.size = number(5);
    } else if (d == "SMALLINT") {
        f.type = FieldType::Short;
    } else if (d == "INTEGER") {
        f.type = FieldType::Long;
    } else if (d == "BIGINT") {
        f.type = FieldType::LargeInt;
    } else if (d == "AUTOINC") {
        f.type = FieldType::AutoInc;
    } else if (d == "FLOAT") {
        f.type = FieldType::Number;
    } else if (d == "MONEY") {
        f.type = FieldType::Currency;
        f.decimals = 2;
    } else if (startsWith(d, "DECIMAL(")) {
        f.type = FieldType::BCD;
        f.size = number(8);
        size_t comma = d.find(',');
        f.decimals = comma == std::string::npos ? 0 : number(comma + 1);
    } else if (d == "BOOLEAN") {
        f.type = FieldType::Logical;
    } else if (d == "DATE") {
        f.type = FieldType::Date;
    } else if (d == "TIME") {
        f.type = FieldType::Time;
    } else if (d == "TIMESTAMP") {
        f.type = FieldType::Timestamp;
    } else if (startsWith(d, "BYTES(")) {
        f.type = FieldType::Bytes;
        f.size = number(6);
    } else if (startsWith(d, "VARBYTES")) {
        f.type = FieldType::VarBytes;
    } else if (startsWith(d, "MEMO")) {
        f.type = FieldType::Memo;
    } else if (startsWith(d, "FMTMEMO")) {
        f.type = FieldType::FmtMemo;
    } else if (startsWith(d, "OLE")) {
        f.type = FieldType::OLE;
    } else if (startsWith(d, "GRAPHIC")) {
        f.type = FieldType::Graphic;
    } else if (d == "BLOB") {
        f.type = FieldType::Blob;
    } else {
        // A computed column: what its first value is.
        using K = Value::Kind;
        switch (first ? first->kind() : K::Null) {
        case K::Int: f.type = FieldType::LargeInt; break;
        case K::Float: f.type = FieldType::Number; break;
        case K::Decimal: f.type = FieldType::BCD; f.size = 32; break;
        case K::Bool: f.type = FieldType::Logical; break;
        case K::Date: f.type = FieldType::Date; break;
        case K::Time: f.type = FieldType::Time; break;
        case K::Timestamp: f.type = FieldType::Timestamp; break;
        case K::Bytes: f.type = FieldType::Blob; break;
        default:
            f.type = FieldType::Alpha;
            f.size = first && first->kind() == K::Text ? int(first->asText().size()) : 0;
            break;
        }
    }
    return f;
}

// The first word of a statement in capitals, after blanks, semicolons and comments.
std::string leadingWord(const std::string& statement)
{
    static const std::regex word(R"(^(?:\s|;|--[^\n]*|/\*[\s\S]*?\*/)*([A-Za-z]+))");
    std::smatch m;
    return std::regex_search(statement, m, word) ? upper(m[1].str()) : std::string();
}

} // namespace

QueryDataSet::QueryDataSet() = default;

QueryDataSet::~QueryDataSet()
{
    masterLink_.setDataSource(nullptr);
    cursor_.reset();
    session_.reset();
}

void QueryDataSet::checkInactive() const
{
    if (active())
        throw Error(msg::kOpenDataSet);
}

void QueryDataSet::setDatabaseName(const std::string& folder)
{
    checkInactive();
    databaseName_ = folder;
}

void QueryDataSet::setSql(const std::vector<std::string>& lines)
{
    close();
    sql_ = lines;
    report({});
    paramNames_.clear();
    for (const auto& n : sql::parseParameters(sqlText()).names) {
        bool seen = false;
        for (const auto& have : paramNames_)
            seen = seen || sameName(have, n);
        if (!seen)
            paramNames_.push_back(n);
    }
}

void QueryDataSet::setSqlText(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (nl == std::string::npos) {
            if (!line.empty())
                lines.push_back(line);
            break;
        }
        lines.push_back(line);
        start = nl + 1;
    }
    setSql(lines);
}

std::string QueryDataSet::sqlText() const
{
    std::string out;
    for (const auto& l : sql_) {
        out += l;
        out += '\n';
    }
    return out;
}

void QueryDataSet::setParamValue(const std::string& name, Value v)
{
    for (auto& [n, val] : paramValues_)
        if (sameName(n, name)) {
            val = std::move(v);
            return;
        }
    paramValues_.emplace_back(name, std::move(v));
}

void QueryDataSet::setDataSource(DataSource* master)
{
    masterLink_.setDataSource(master);
}

void QueryDataSet::setPasswordCallback(PasswordCallback cb)
{
    password_ = std::move(cb);
    session_.reset();  // a new session takes the callback
}

sql::SqlSession& QueryDataSet::session()
{
    if (!session_ || sessionFolder_ != databaseName_) {
        cursor_.reset();
        session_.reset();
        OpenOptions o;
        o.password = rememberingPasswords(databaseName_, password_);
        session_ = std::make_unique<sql::SqlSession>(databaseName_, o);
        sessionFolder_ = databaseName_;
    }
    return *session_;
}

std::vector<std::pair<std::string, Value>> QueryDataSet::collectParams()
{
    std::vector<std::pair<std::string, Value>> out;
    DataSource* master = masterLink_.dataSource();
    if (master && master->dataSet()) {
        DataSet& m = *master->dataSet();
        // The master's fields are brought up to date first (a closed table reads its header).
        m.updateFieldDefs();
        for (const auto& p : paramNames_) {
            Field* f = m.active() ? m.findField(p) : nullptr;
            if (!f)
                throw Error(format(msg::kFieldNotFound, {m.name(), p}));
            out.emplace_back(p, f->value());
        }
        return out;
    }
    for (const auto& p : paramNames_)
        for (const auto& [n, v] : paramValues_)
            if (sameName(n, p))
                out.emplace_back(p, v);
    return out;
}

void QueryDataSet::report(QueryOutcome outcome)
{
    outcome_ = std::move(outcome);
    if (onOutcome)
        onOutcome();
}

// Prepares the statement with its parameters. One that yields no rows to show is carried out to
// its end here, and the opening fails afterwards.
void QueryDataSet::startCursor()
{
    std::unique_ptr<sql::Cursor> c;
    QueryOutcome done{QueryOutcome::Kind::Changed};
    try {
        auto params = collectParams();
        // The session keeps its tables open with their lookup indexes: each takes up what
        // others wrote (another program, a table data set) when the statement takes its lock.
        c = session().prepare(sqlText(), params);
        if (c->columnCount() == 0)
            done.changed = c->runToEnd();
    } catch (const std::exception& e) {
        report({QueryOutcome::Kind::Failed, 0, false, 0, {}, e.what()});
        throw;
    }
    if (c->columnCount() == 0) {
        done.verb = leadingWord(sqlText());
        report(std::move(done));
        throw Error(msg::kCursorHandle);
    }
    cursor_ = std::move(c);
    rows_.clear();
    done_ = false;
    outcome_ = {QueryOutcome::Kind::Rows};  // told once the first rows are read
}

std::vector<FieldDef> QueryDataSet::openCursor()
{
    startCursor();
    try {
        stepOne();
    } catch (...) {
        cursor_.reset();
        throw;
    }
    pauseCursor();
    std::vector<FieldDef> defs;
    const auto& names = cursor_->columnNames();
    const auto& types = cursor_->columnTypes();
    for (size_t i = 0; i < names.size(); ++i) {
        const Value* first = rows_.empty() ? nullptr : &rows_[0][i];
        FieldDef f = columnDef(names[i], i < types.size() ? types[i] : std::string(), first);
        // A name that is there already gets a number: "ID", "ID_1", "ID_2".
        std::string base = f.name;
        for (int k = 1;; ++k) {
            bool taken = false;
            for (const auto& d : defs)
                taken = taken || sameName(d.name, f.name);
            if (!taken)
                break;
            f.name = base + "_" + std::to_string(k);
        }
        defs.push_back(std::move(f));
    }
    return defs;
}

void QueryDataSet::closeCursor()
{
    cursor_.reset();
    rows_.clear();
    rows_.shrink_to_fit();
    done_ = true;
}

bool QueryDataSet::stepOne()
{
    if (done_ || !cursor_)
        return false;
    bool more = false;
    try {
        more = cursor_->step();
    } catch (const std::exception& e) {
        // Rows read before stay readable; a failure on the first row fails the run.
        QueryOutcome o = outcome_;
        o.kind = rows_.empty() ? QueryOutcome::Kind::Failed : QueryOutcome::Kind::Rows;
        o.error = e.what();
        report(std::move(o));
        throw;
    }
    if (!more) {
        done_ = true;  // the cursor stays: it knows the result's columns
        return false;
    }
    rows_.push_back(cursor_->row());
    return true;
}

// Between the batches of rows it fetches, the cursor gives back its tables' locks, so that an
// open query does not keep other programs from writing. The outcome learns the rows read so far.
void QueryDataSet::pauseCursor()
{
    if (cursor_)
        cursor_->releaseLocks();
    if (outcome_.kind == QueryOutcome::Kind::Rows && (outcome_.rows != rows_.size() || outcome_.allRead != done_)) {
        QueryOutcome o = outcome_;
        o.rows = rows_.size();
        o.allRead = done_;
        report(std::move(o));
    }
}

uint64_t QueryDataSet::cursorRecordCount()
{
    while (stepOne()) {
    }
    pauseCursor();
    return rows_.size();
}

bool QueryDataSet::cursorHasRecord(uint64_t pos)
{
    while (rows_.size() <= pos && stepOne()) {
    }
    pauseCursor();
    return pos < rows_.size();
}

void QueryDataSet::cursorRead(uint64_t pos, Record& out)
{
    if (!cursorHasRecord(pos))
        throw Error(msg::kNoCurrentRecord);
    out = rows_[pos];
}

void QueryDataSet::cursorRefresh()
{
    // Runs the statement again with the same parameters.
    cursor_.reset();
    session().closeTables();
    startCursor();
}

std::vector<FieldDef> QueryDataSet::updateFieldDefs()
{
    if (active())
        return DataSet::updateFieldDefs();
    // Prepares the statement to learn its fields, and steps it to its first row. A statement
    // that yields no rows to show is not carried out: it has no fields, and it changes tables
    // only when the user runs it (preparing CREATE and DROP TABLE would already do their work).
    const std::string verb = leadingWord(sqlText());
    if (verb == "CREATE" || verb == "DROP")
        return {};
    auto params = collectParams();
    auto c = session().prepare(sqlText(), params);
    if (c->columnCount() == 0)
        return {};
    Record first;
    bool any = c->step();
    if (any)
        first = c->row();
    std::vector<FieldDef> defs;
    for (size_t i = 0; i < c->columnCount(); ++i)
        defs.push_back(columnDef(c->columnNames()[i], c->columnTypes()[i], any ? &first[i] : nullptr));
    return defs;
}

void QueryDataSet::rerun()
{
    close();
    open();
}

void QueryDataSet::masterChanged()
{
    // Only an open query follows its master, and only while the master is open.
    if (!active() || rerunning_)
        return;
    DataSource* m = masterLink_.dataSource();
    if (!m || m->state() == DataSetState::Inactive || !m->dataSet())
        return;
    if (m->dataSet()->state() == DataSetState::SetKey)
        return;
    rerunning_ = true;
    try {
        rerun();
    } catch (...) {
        rerunning_ = false;
        throw;
    }
    rerunning_ = false;
}

void QueryDataSet::MasterLink::stateChanged(DataSetState oldState, DataSetState newState)
{
    // Opening (or being bound to an open data set) and starting to edit run the query again;
    // the master closing leaves its rows. Posting, cancelling and inserting follow as data changes.
    if (newState == DataSetState::Inactive)
        return;
    if (oldState == DataSetState::Inactive || newState == DataSetState::Edit)
        q_.masterChanged();
}

void QueryDataSet::MasterLink::dataSetScrolled(int64_t)
{
    q_.masterChanged();
}

void QueryDataSet::MasterLink::dataSetChanged(bool)
{
    q_.masterChanged();
}

} // namespace kalvio::data
