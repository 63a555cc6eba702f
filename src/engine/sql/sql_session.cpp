// The SQL session: an in-memory SQLite connection whose tables are the folder's table files.
#include "engine/sql/sql_session.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/sql/direct_update.h"
#include "engine/sql/vtab.h"
#include "engine/tables/registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace kalvio::sql {

namespace fs = std::filesystem;
using detail::SharedTable;

// ---- Tables of a folder ---------------------------------------------------------------------

namespace {

// Serves the tables of one folder. Each method first rejects names that could leave the folder.
// The normalized path returned by resolve is the identity under which the session shares one open
// table per file.
class FolderTables : public TableProvider {
public:
    FolderTables(fs::path folder, OpenOptions options) : folder_(std::move(folder)), options_(std::move(options)) {}

    std::optional<std::string> resolve(const std::string& name) override
    {
        if (!plainName(name))
            return std::nullopt;
        TableLocation loc = locateTable(folder_, fileName(name));
        if (!loc.exists)
            return std::nullopt;
        // Different spellings that lead to the same file, such as a name with and without its
        // extension, get the same identity.
        return loc.path.lexically_normal().string();
    }
    std::unique_ptr<Table> open(const std::string& name) override
    {
        if (!plainName(name))
            throw Error(format(msg::kTableNotFound, {name}));
        return openTable(folder_, fileName(name), options_);
    }
    void create(const std::string& name, const std::vector<FieldDef>& fields) override
    {
        if (!plainName(name))
            throw Error(format(msg::kCannotCreate, {name}));
        auto t = createTable(folder_, name, fields);
        // The new table is flushed before its handle is dropped at the end of this call.
        t->flush();
    }
    void drop(const std::string& name) override
    {
        if (!plainName(name))
            throw Error(format(msg::kTableNotFound, {name}));
        dropTable(folder_, fileName(name));
    }
    std::string missingMessage(const std::string& name) override
    {
        // For a plain name without extension, lists the first extension of each registered format
        // in order, e.g. "Tabelle kunden nicht gefunden: weder kunden<ext1> noch kunden<ext2> … im
        // Ordner …".
        if (!plainName(name) || fs::path(name).has_extension())
            return TableProvider::missingMessage(name);
        std::string tried;
        for (const auto& f : tableFormats())
            tried += (tried.empty() ? "weder " : " noch ") + name + f.extensions.front();
        return "Tabelle " + name + " nicht gefunden: " + tried + " im Ordner " + folder_.string();
    }

private:
    // The file a name stands for: a name without extension is NAME.DB, else NAME.DBF, else
    // NAME.TXT (the formats in the registry's order), the first that exists (NAME.DB when none
    // does).
    std::string fileName(const std::string& name) const
    {
        // A name with any extension is used as written, whether or not the file exists.
        if (fs::path(name).has_extension())
            return name;
        for (const auto& f : tableFormats())
            if (locateTable(folder_, name + f.extensions.front()).exists)
                return name + f.extensions.front();
        return withDefaultExtension(name);
    }
    // Statements name tables of the session's folder only.
    static bool plainName(const std::string& name)
    {
        // Rejects empty names, names with either kind of path separator, and "." and "..".
        return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
               name != "." && name != "..";
    }
    fs::path folder_;
    OpenOptions options_;
};

// The length check comes first because sqlite3_strnicmp compares only the first n bytes. The case
// folding is SQLite's own.
bool sameNameCi(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && sqlite3_strnicmp(a.c_str(), b.c_str(), int(a.size())) == 0;
}

// ---- A small reader for the words of a statement (DDL is handled before SQLite sees it) -------

struct Words {
    // A reference: the string must outlive the reader. onlySpaceLeft therefore reads a local copy.
    const std::string& s;
    size_t i = 0;

    void skipSpace()
    {
        for (;;) {
            // Semicolons count as space. A trailing ";" thus ends "DROP TABLE t;" for atEnd, and
            // it passes the one-statement check after a prepare.
            while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ';'))
                ++i;
            if (s.compare(i, 2, "--") == 0) {
                while (i < s.size() && s[i] != '\n')
                    ++i;
            } else if (s.compare(i, 2, "/*") == 0) {
                size_t e = s.find("*/", i + 2);
                i = e == std::string::npos ? s.size() : e + 2;
            } else {
                return;
            }
        }
    }
    bool atEnd()
    {
        skipSpace();
        return i >= s.size();
    }
    // The next word or quoted name; quoted names lose their quotes. Empty at the end.
    std::string next(bool* quoted = nullptr)
    {
        skipSpace();
        if (quoted)
            *quoted = false;
        if (i >= s.size())
            return {};
        char c = s[i];
        // Names may be quoted with double quotes, backquotes, square brackets or single quotes; a
        // single-quoted string reads as a name as well.
        char close = c == '"' ? '"' : c == '`' ? '`' : c == '[' ? ']' : c == '\'' ? '\'' : 0;
        std::string w;
        if (close) {
            if (quoted)
                *quoted = true;
            ++i;
            while (i < s.size()) {
                if (s[i] == close) {
                    // A doubled closing quote stands for one, so "a""b" reads as a"b. Inside
                    // brackets a doubled ']' has no such meaning.
                    if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
                        w += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                w += s[i++];
            }
            return w;
        }
        // Dots are part of a word, so main.kunden or kunden.dbf is read as one word.
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' ||
                                static_cast<unsigned char>(s[i]) >= 0x80 || s[i] == '.'))
            w += s[i++];
        // Any other character is a word of its own, e.g. "(".
        if (w.empty())
            w = s[i++];
        return w;
    }
    bool nextIs(const char* word)
    {
        // Only an unquoted word can match. On a mismatch the position is restored, so the same
        // word can be read again.
        size_t save = i;
        bool quoted;
        std::string w = next(&quoted);
        if (!quoted && sameNameCi(w, word))
            return true;
        i = save;
        return false;
    }
};

bool onlySpaceLeft(const std::string& s, size_t from)
{
    std::string rest = s.substr(from);
    Words w{rest};
    return w.atEnd();
}

// ---- SQL type names for CREATE TABLE --------------------------------------------------------

FieldDef fieldFromDeclaration(const std::string& name, const std::string& declared)
{
    // Splits the declared type into a base and integer arguments. The base is the upper-cased text
    // before '(' without trailing spaces. Example: "decimal(10, 2)" gives base "DECIMAL" and args
    // {10,2}, which becomes BCD with size 10 and 2 decimals; "VARCHAR" gets Alpha size 255.
    FieldDef f;
    f.name = name;
    std::string upper;
    for (char c : declared)
        upper += char(std::toupper(static_cast<unsigned char>(c)));
    std::string base = upper.substr(0, upper.find('('));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::vector<int> args;
    if (size_t p = upper.find('('); p != std::string::npos) {
        size_t q = upper.find(')', p);
        // Without a closing ')' the arguments run to the end of the declaration.
        std::string inner = upper.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
        size_t start = 0;
        for (;;) {
            size_t comma = inner.find(',', start);
            std::string part = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Spaces are removed, so "( 10 , 2 )" parses. An empty part, as in "CHAR()", fails
            // from_chars and is refused.
            part.erase(std::remove(part.begin(), part.end(), ' '), part.end());
            int v = 0;
            auto r = std::from_chars(part.data(), part.data() + part.size(), v);
            // The whole part must be one integer: "CHAR(10x)" is refused.
            if (r.ec != std::errc() || r.ptr != part.data() + part.size())
                throw Error("Ungültige Größenangabe im Feldtyp " + declared + " von Feld '" + name + "'");
            args.push_back(v);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    // Missing arguments take the given default; extra arguments are ignored.
    auto arg = [&](size_t i, int dflt) { return i < args.size() ? args[i] : dflt; };
    if (base == "SMALLINT" || base == "SHORT")
        f.type = FieldType::Short;
    else if (base == "INTEGER" || base == "INT" || base == "LONG")
        f.type = FieldType::Long;
    else if (base == "BIGINT" || base == "LARGEINT")
        f.type = FieldType::LargeInt;
    else if (base == "AUTOINC" || base == "AUTOINCREMENT" || base == "COUNTER")
        f.type = FieldType::AutoInc;
    else if (base == "NUMERIC" || base == "DECIMAL" || base == "BCD") {
        f.type = FieldType::BCD;
        f.size = arg(0, 20);
        f.decimals = arg(1, 0);
    } else if (base == "FLOAT" || base == "DOUBLE" || base == "DOUBLE PRECISION" || base == "REAL" || base == "NUMBER")
        f.type = FieldType::Number;
    else if (base == "MONEY" || base == "CURRENCY")
        f.type = FieldType::Currency;
    else if (base == "CHAR" || base == "CHARACTER" || base == "ALPHA") {
        f.type = FieldType::Alpha;
        f.size = arg(0, 1);
    } else if (base == "VARCHAR" || base == "CHARACTER VARYING" || base == "NVARCHAR" || base == "NCHAR") {
        f.type = FieldType::Alpha;
        f.size = arg(0, 255);
    } else if (base == "DATE")
        f.type = FieldType::Date;
    else if (base == "TIME")
        f.type = FieldType::Time;
    else if (base == "TIMESTAMP" || base == "DATETIME")
        f.type = FieldType::Timestamp;
    else if (base == "BOOLEAN" || base == "BOOL" || base == "LOGICAL")
        f.type = FieldType::Logical;
    else if (base == "BLOB" || base == "BINARY")
        f.type = FieldType::Blob;
    else if (base == "MEMO" || base == "TEXT" || base == "CLOB")
        f.type = FieldType::Memo;
    else if (base == "GRAPHIC")
        f.type = FieldType::Graphic;
    else if (base == "BYTES") {
        f.type = FieldType::Bytes;
        f.size = arg(0, 1);
    } else
        throw Error("Unbekannter Feldtyp '" + declared + "' für Feld '" + name + "'");
    return f;
}

} // namespace

std::string TableProvider::missingMessage(const std::string& name)
{
    // The default message names the table with the default extension added.
    return format(msg::kTableNotFound, {withDefaultExtension(name)});
}

std::unique_ptr<TableProvider> folderTables(const fs::path& folder, const OpenOptions& options)
{
    return std::make_unique<FolderTables>(folder, options);
}

// ---- The session ------------------------------------------------------------------------------

struct SqlSession::Impl {
    std::unique_ptr<TableProvider> tables;
    sqlite3* db = nullptr;
    // Shared with the virtual table module. `next` carries the table into the next CREATE VIRTUAL
    // TABLE, and `lastError` holds a table's German message for raise.
    detail::ModuleContext context;
    // One open table per file, however many SQLite names lead to it.
    std::map<std::string, std::shared_ptr<SharedTable>> open;  // by identity
    // Several SQLite names may share one identity, e.g. a name with and without its extension.
    std::vector<std::pair<std::string, std::string>> registered;  // SQLite name -> identity
    // True while the session runs its own SQL, so the authorizer neither records nor denies it.
    bool internal = false;

    // What the statement being prepared does, as SQLite's authorizer reports it: an UPDATE that
    // reads and writes only its own table and holds no subquery can run as a scan of its own
    // (see direct_update.h).
    struct Shape {
        // Set only around the sqlite3_prepare_v2 call in prepareWithTables. The scan prepared by
        // directUpdate is therefore not recorded.
        bool collecting = false;
        bool other = false;  // anything but reading and updating one table
        std::string table;
        std::vector<std::string> updated;  // the columns set, in the statement's order
        // The first table named becomes `table`. A different table, or an action without a table
        // name, marks the statement as `other`. Example: "UPDATE t SET a = b" reads and updates
        // only t and stays plain; "UPDATE t SET a = (SELECT x FROM u)" reads u and does not.
        void see(const char* name)
        {
            if (!name)
                other = true;
            else if (table.empty())
                table = name;
            else if (sqlite3_stricmp(table.c_str(), name) != 0)
                other = true;
        }
        bool plainUpdate() const { return !updated.empty() && !other; }
    } shape;

    // The tables the statement being prepared reads (false) and writes (true), by SQLite name.
    std::vector<std::pair<std::string, bool>> touched;
    // Merges repeated names case-insensitively. A table once written stays marked as written.
    void touch(const char* name, bool write)
    {
        if (!name)
            return;
        for (auto& [n, w] : touched)
            if (sqlite3_stricmp(n.c_str(), name) == 0) {
                w = w || write;
                return;
            }
        touched.emplace_back(name, write);
    }

    // The open tables behind the names the statement touched, each once, in the order of their
    // identities: every statement takes its locks in that one order, so that two statements
    // never wait for each other.
    std::vector<std::pair<std::shared_ptr<SharedTable>, bool>> tablesTouched()
    {
        // Sorting by identity merges several names of one file into one entry. Names whose
        // identity is not open are skipped.
        std::map<std::string, std::pair<std::shared_ptr<SharedTable>, bool>> byId;
        for (const auto& [name, write] : touched)
            for (const auto& [reg, ident] : registered)
                if (sqlite3_stricmp(reg.c_str(), name.c_str()) == 0 && open.count(ident)) {
                    auto& e = byId[ident];
                    e.first = open[ident];
                    e.second = e.second || write;
                }
        std::vector<std::pair<std::shared_ptr<SharedTable>, bool>> out;
        for (auto& [id, e] : byId)
            out.push_back(std::move(e));
        return out;
    }

    static int authorize(void* p, int action, const char* a1, const char* a2, const char*, const char*)
    {
        auto* self = static_cast<Impl*>(p);
        if (self->internal)
            return SQLITE_OK;
        if (self->shape.collecting) {
            if (action == SQLITE_READ)
                self->touch(a1, false);
            else if (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE)
                self->touch(a1, true);
            if (action == SQLITE_UPDATE) {
                self->shape.see(a1);
                // For SQLITE_UPDATE the second argument is the column being set.
                self->shape.updated.push_back(a2 ? a2 : "");
            } else if (action == SQLITE_READ) {
                self->shape.see(a1);
            } else if (action != SQLITE_FUNCTION) {
                self->shape.other = true;
            }
        }
        switch (action) {
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TEMP_INDEX:
        case SQLITE_CREATE_TEMP_TABLE:
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_VTABLE:
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_INDEX:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_TEMP_TRIGGER:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_VTABLE:
        case SQLITE_ALTER_TABLE:
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
        case SQLITE_PRAGMA:
        case SQLITE_REINDEX:
        case SQLITE_ANALYZE: return SQLITE_DENY;
        default: return SQLITE_OK;
        }
    }

    void openDb()
    {
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            // A failed open may still leave a handle, which is closed before throwing.
            std::string m = db ? sqlite3_errmsg(db) : "sqlite3_open";
            sqlite3_close(db);
            db = nullptr;
            throw Error("SQL-Sitzung kann nicht geöffnet werden: " + m);
        }
        sqlite3_create_module_v2(db, "kalvio", detail::module(), &context, nullptr);
        sqlite3_set_authorizer(db, &Impl::authorize, this);
    }

    ~Impl()
    {
        // sqlite3_close_v2 defers the close until any statements still open are finalized.
        if (db)
            sqlite3_close_v2(db);
    }

    // The statement a call of SQLite works on, as the user wrote it and as SQLite sees it.
    struct Source {
        const std::string* statement;
        const ParsedStatement* parsed;
    };

    // The error of the last SQLite call: the table's German message where it came from a
    // table, else SQLite's in German words, with the place in the statement where SQLite names
    // one.
    [[noreturn]] void raise(int rc, const Source& source = {})
    {
        // A table's own message takes precedence. It is consumed here so it cannot reappear with a
        // later, unrelated error.
        std::string vt = std::move(context.lastError);
        context.lastError.clear();
        if (!vt.empty())
            throw Error(vt);
        if (rc == SQLITE_AUTH)
            throw Error("Diese Anweisung wird nicht unterstützt");
        if (rc == SQLITE_NOMEM)
            throw std::bad_alloc();
        std::optional<size_t> at;
        // SQLite's offset refers to the rewritten text with "?N" placeholders; statementOffset
        // maps it back to the user's statement.
        if (source.statement && source.parsed && sqlite3_error_offset(db) >= 0)
            at = source.parsed->statementOffset(size_t(sqlite3_error_offset(db)));
        throw Error(statementError(sqlite3_extended_errcode(db), sqlite3_errmsg(db),
                                   source.statement ? *source.statement : std::string(), at));
    }

    void execInternal(const std::string& sql)
    {
        internal = true;
        char* err = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        internal = false;
        std::string m = err ? err : "";
        sqlite3_free(err);
        if (rc != SQLITE_OK) {
            std::string vt = std::move(context.lastError);
            context.lastError.clear();
            // These errors carry no place in the statement.
            throw Error(!vt.empty() ? vt : statementError(sqlite3_extended_errcode(db), m));
        }
    }

    // Returns the open table for the identity, or opens it and caches its fields and key count. If
    // opening throws, nothing is cached.
    std::shared_ptr<SharedTable> tableFor(const std::string& identity, const std::string& name)
    {
        auto it = open.find(identity);
        if (it != open.end())
            return it->second;
        auto t = std::make_shared<SharedTable>();
        t->identity = identity;
        t->name = name;
        t->table = tables->open(name);
        t->fields = t->table->fields();
        t->keyCount = t->table->keyFieldCount();
        open[identity] = t;
        return t;
    }

    // Registers the table a statement names; false when the name leads to no table.
    void registerTable(const std::string& reported)
    {
        // Takes the name from SQLite's "no such table" message. If it does not resolve, a leading
        // "main." is stripped and it is tried again. An unknown name throws the provider's
        // message.
        std::string name = reported;
        std::optional<std::string> id = tables->resolve(name);
        if (!id && name.size() > 5 && sqlite3_strnicmp(name.c_str(), "main.", 5) == 0) {
            name = name.substr(5);
            id = tables->resolve(name);
        }
        if (!id)
            throw Error(tables->missingMessage(name));
        // A name already registered but reported missing again means SQLite reads it differently.
        // For example, unquoted kunden.dbf is registered as the table "kunden.dbf", yet SQLite
        // keeps looking for table dbf in a database kunden.
        for (const auto& [reg, ident] : registered)
            if (sameNameCi(reg, name)) {
                // `kunden.dbf` without quotes reads as table "dbf" of a database "kunden".
                if (name.find('.') != std::string::npos)
                    throw Error(format(msg::kTableNotFound, {name}) + " (Namen mit Punkt in Anführungszeichen setzen: \"" +
                                name + "\")");
                throw Error(format(msg::kTableNotFound, {withDefaultExtension(name)}));
            }  // registered, yet unknown: give up
        // The module takes its table from `next`. It is reset on failure so that a later CREATE
        // VIRTUAL TABLE cannot pick up a stale one.
        context.next = tableFor(*id, name);
        try {
            execInternal("CREATE VIRTUAL TABLE main." + detail::quoteIdentifier(name) + " USING kalvio");
        } catch (...) {
            context.next.reset();
            throw;
        }
        // The name is recorded only once its virtual table exists.
        registered.emplace_back(name, *id);
    }

    // Drops every SQLite name of the file, then the shared table. Cursors holding the shared
    // pointer keep it alive until they end.
    void forget(const std::string& identity)
    {
        for (auto it = registered.begin(); it != registered.end();) {
            if (it->second == identity) {
                execInternal("DROP TABLE main." + detail::quoteIdentifier(it->first));
                it = registered.erase(it);
            } else {
                ++it;
            }
        }
        open.erase(identity);
    }

    sqlite3_stmt* prepareWithTables(const Source& source)
    {
        const std::string& text = source.parsed->text;
        // Each failed attempt registers one missing table, so a statement naming N unknown tables
        // needs N + 1 prepares.
        for (int attempt = 0; attempt < 64; ++attempt) {
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            context.lastError.clear();
            // Reset on every attempt, because a failed prepare may have recorded part of the
            // statement.
            shape = Shape{};
            touched.clear();
            shape.collecting = true;
            int rc = sqlite3_prepare_v2(db, text.c_str(), int(text.size()), &stmt, &tail);
            shape.collecting = false;
            if (rc == SQLITE_OK) {
                // Only whitespace, comments or semicolons may follow the first statement.
                if (stmt && tail && !onlySpaceLeft(text, size_t(tail - text.c_str()))) {
                    sqlite3_finalize(stmt);
                    throw Error("Es ist nur eine SQL-Anweisung auf einmal erlaubt");
                }
                return stmt;
            }
            std::string m = sqlite3_errmsg(db);
            static const std::string noTable = "no such table: ";
            // Only SQLite's own missing-table error triggers registration. A table's error
            // (lastError set) is raised as is.
            if (m.compare(0, noTable.size(), noTable) == 0 && context.lastError.empty()) {
                registerTable(m.substr(noTable.size()));
                continue;
            }
            raise(rc, source);
        }
        throw Error("Zu viele Tabellen in der SQL-Anweisung");
    }

    // The statement just prepared as a direct update (see direct_update.h), or null where it
    // is not of that plain form.
    std::unique_ptr<detail::DirectUpdate> directUpdate(const std::string& text)
    {
        // Returns null, so the statement runs the usual way, unless direct updates are on and the
        // authorizer saw a plain update of one table.
        if (!detail::directUpdates() || !shape.plainUpdate())
            return nullptr;
        Shape s = shape;
        std::shared_ptr<SharedTable> t;
        for (const auto& [reg, ident] : registered)
            if (sqlite3_stricmp(reg.c_str(), s.table.c_str()) == 0 && open.count(ident))
                t = open[ident];
        auto parts = detail::splitUpdate(text);
        // The text must split in the plain form and list as many columns as the authorizer
        // reported.
        if (!t || !parts || parts->columns.size() != s.updated.size())
            return nullptr;
        std::vector<size_t> columns;
        for (size_t i = 0; i < s.updated.size(); ++i) {
            // The columns must match in the same order, which ties the i-th value expression to
            // the i-th column.
            if (sqlite3_stricmp(parts->columns[i].c_str(), s.updated[i].c_str()) != 0)
                return nullptr;
            size_t c = 0;
            while (c < t->columns.size() && sqlite3_stricmp(t->columns[c].c_str(), s.updated[i].c_str()) != 0)
                ++c;
            // A name that matches no column is the rowid itself, e.g. "SET rowid = 5".
            if (c == t->columns.size() || std::find(columns.begin(), columns.end(), c) != columns.end())
                return nullptr;  // the rowid, or a column set twice
            columns.push_back(c);
        }
        std::string rowid;
        // Picks the first of SQLite's rowid aliases that no column shadows. A table with a column
        // "rowid" uses "_rowid_".
        for (const char* name : {"rowid", "_rowid_", "oid"}) {
            bool taken = false;
            for (const auto& c : t->columns)
                taken = taken || sqlite3_stricmp(c.c_str(), name) == 0;
            if (!taken) {
                rowid = name;
                break;
            }
        }
        if (rowid.empty())
            return nullptr;
        sqlite3_stmt* scan = nullptr;
        std::string sql = detail::scanStatement(*parts, rowid);
        // The scan must prepare and yield the rowid plus one column per assignment. It must also
        // be read-only; otherwise the normal statement runs and any table error from this attempt
        // is discarded.
        if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &scan, nullptr) != SQLITE_OK || !scan ||
            sqlite3_column_count(scan) != int(columns.size() + 1) || !sqlite3_stmt_readonly(scan)) {
            sqlite3_finalize(scan);
            context.lastError.clear();
            return nullptr;
        }
        return std::make_unique<detail::DirectUpdate>(scan, t, std::move(columns));
    }

    // CREATE TABLE on a file name: SQLite reads the column definitions in a scratch connection
    // of its own, and the table file is created from them.
    void createTable(const Source& source)
    {
        // Runs the user's text in a fresh in-memory SQLite and requires exactly one resulting
        // table. Its column info becomes FieldDefs, and primary key fields must lead the table in
        // key order.
        const std::string& text = source.parsed->text;
        Words w{text};
        w.next();  // CREATE
        w.next();  // TABLE
        bool ifNotExists = w.nextIs("IF") && w.nextIs("NOT") && w.nextIs("EXISTS");
        sqlite3* scratch = nullptr;
        if (sqlite3_open_v2(":memory:", &scratch, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            sqlite3_close(scratch);
            throw std::bad_alloc();
        }
        struct Closer {
            sqlite3* db;
            ~Closer() { sqlite3_close(db); }
        } closer{scratch};
        // Statement by statement, so that a fault's place counts from the start of the text.
        for (const char* at = text.c_str(); *at;) {
            sqlite3_stmt* st = nullptr;
            const char* tail = nullptr;
            // With length -1 SQLite reads up to the terminating NUL.
            int rc = sqlite3_prepare_v2(scratch, at, -1, &st, &tail);
            if (rc == SQLITE_OK && st) {
                sqlite3_step(st);
                // sqlite3_finalize returns the error of the step just made.
                rc = sqlite3_finalize(st);  // the step's fault, if any
            }
            if (rc != SQLITE_OK) {
                std::optional<size_t> offset;
                if (int o = sqlite3_error_offset(scratch); o >= 0)
                    offset = source.parsed->statementOffset(size_t(at - text.c_str()) + size_t(o));
                throw Error(statementError(sqlite3_extended_errcode(scratch), sqlite3_errmsg(scratch), *source.statement,
                                           offset));
            }
            // A tail that did not move means nothing more was consumed.
            if (!tail || tail == at)
                break;
            at = tail;
        }
        std::string name;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(scratch, "SELECT name FROM sqlite_schema WHERE type = 'table'", -1, &st, nullptr);
        int tablesFound = 0;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            ++tablesFound;
        }
        sqlite3_finalize(st);
        // Zero tables, or more than one as in "CREATE TABLE a(x); CREATE TABLE b(y)", are refused.
        if (tablesFound != 1)
            throw Error("Diese Anweisung wird nicht unterstützt");
        std::vector<FieldDef> fields;
        std::vector<std::pair<int, size_t>> keys;  // (position in the key, field)
        // table_info columns: 1 is the name, 2 the declared type, 3 notnull, and 5 the 1-based
        // position in the primary key (0 outside it).
        std::string info = "PRAGMA main.table_info(" + detail::quoteIdentifier(name) + ")";
        sqlite3_prepare_v2(scratch, info.c_str(), -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            auto col = [&](int i) {
                const unsigned char* p = sqlite3_column_text(st, i);
                return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
            };
            try {
                FieldDef f = fieldFromDeclaration(col(1), col(2));
                f.nullable = sqlite3_column_int(st, 3) == 0;
                if (int pk = sqlite3_column_int(st, 5); pk > 0) {
                    keys.emplace_back(pk, fields.size());
                    f.key = true;
                }
                fields.push_back(std::move(f));
            } catch (...) {
                sqlite3_finalize(st);
                throw;
            }
        }
        sqlite3_finalize(st);
        // Example: "CREATE TABLE t(a, b, c, PRIMARY KEY(b, a))" yields sorted keys (1,1),(2,0).
        // The first key field is field 1 rather than 0, so it is refused; PRIMARY KEY(a, b)
        // passes.
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i].second != i)
                throw Error("Die Felder des Primärschlüssels müssen in ihrer Reihenfolge am Anfang der Tabelle stehen");
        // Key flags are dropped when the format the name chooses has no keys.
        if (!formatInfo(formatForName(name)).keyed)
            for (auto& f : fields)
                f.key = false;
        // Existence is checked only after the definition has been validated, so a bad definition
        // fails even with IF NOT EXISTS.
        if (tables->resolve(name)) {
            if (ifNotExists)
                return;
            throw Error(format(msg::kCannotCreate, {name}));
        }
        tables->create(name, fields);
    }

    void dropTable(const std::string& text)
    {
        // Accepts exactly one possibly quoted name after an optional IF EXISTS. The file is
        // forgotten by the session before it is dropped.
        Words w{text};
        w.next();  // DROP
        w.next();  // TABLE
        bool ifExists = w.nextIs("IF") && w.nextIs("EXISTS");
        std::string name = w.next();
        if (name.empty() || !w.atEnd())
            throw Error("Syntaxfehler in der SQL-Anweisung: DROP TABLE erwartet einen Tabellennamen");
        std::optional<std::string> id = tables->resolve(name);
        if (!id) {
            if (ifExists)
                return;
            throw Error(format(msg::kTableNotFound, {name}));
        }
        forget(*id);
        tables->drop(name);
    }
};

SqlSession::SqlSession(const fs::path& folder, const OpenOptions& options)
    : SqlSession(folderTables(folder, options))
{
}

// The module and authorizer are installed as the session opens; they capture `impl_`'s context and
// `this`.
SqlSession::SqlSession(std::unique_ptr<TableProvider> tables) : impl_(std::make_unique<Impl>())
{
    impl_->tables = std::move(tables);
    impl_->openDb();
}

SqlSession::~SqlSession() = default;

void SqlSession::closeTables()
{
    // Identities are copied first because forget erases entries from `open`.
    std::vector<std::string> ids;
    for (const auto& [id, t] : impl_->open)
        ids.push_back(id);
    for (const auto& id : ids)
        impl_->forget(id);
}

namespace {

// Maps a Value to an SQLite binding. BlobStub binds NULL. Dates and times bind as ISO text, copied
// by SQLite because the strings are local.
void bindValue(sqlite3_stmt* stmt, int index, const Value& v)
{
    using K = Value::Kind;
    switch (v.kind()) {
    case K::Null:
    case K::BlobStub: sqlite3_bind_null(stmt, index); break;
    case K::Int: sqlite3_bind_int64(stmt, index, v.asInt()); break;
    case K::Float: sqlite3_bind_double(stmt, index, v.asFloat()); break;
    case K::Decimal: {
        const std::string& s = v.asDecimal().text;
        int64_t i = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), i);
        // A Decimal binds as an integer only if it is all digits without '.' and fits int64. "42"
        // gives 42, "42.50" gives 42.5, and a 20-digit integer that overflows binds as a double.
        if (s.find('.') == std::string::npos && r.ec == std::errc() && r.ptr == s.data() + s.size())
            sqlite3_bind_int64(stmt, index, i);
        else
            sqlite3_bind_double(stmt, index, v.asDecimal().toDouble());
        break;
    }
    case K::Bool: sqlite3_bind_int(stmt, index, v.asBool() ? 1 : 0); break;
    case K::Date: {
        std::string s = isoDate(v.asDate());
        sqlite3_bind_text(stmt, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case K::Time: {
        std::string s = isoTime(v.asTime());
        sqlite3_bind_text(stmt, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case K::Timestamp: {
        std::string s = isoTimestamp(v.asTimestamp());
        sqlite3_bind_text(stmt, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case K::Text: sqlite3_bind_text(stmt, index, v.asText().data(), int(v.asText().size()), SQLITE_TRANSIENT); break;
    case K::Bytes:
        sqlite3_bind_blob(stmt, index, v.asBytes().data(), int(v.asBytes().size()), SQLITE_TRANSIENT);
        break;
    }
}

// An exact name wins. Otherwise the first case-insensitive match wins.
const Value* findParam(const ParamValues& params, const std::string& name)
{
    for (const auto& [n, v] : params)
        if (n == name)
            return &v;
    for (const auto& [n, v] : params)
        if (sameNameCi(n, name))
            return &v;
    return nullptr;
}

} // namespace

std::unique_ptr<Cursor> SqlSession::prepare(const std::string& statement, const ParamValues& params)
{
    // Every distinct parameter name must have a value before any table is touched.
    ParsedStatement parsed = parseParameters(statement);
    std::vector<const Value*> values;
    for (const auto& name : parsed.names) {
        const Value* v = findParam(params, name);
        if (!v)
            throw Error(format(msg::kUnknownParamType, {name}));
        values.push_back(v);
    }
    Words w{parsed.text};
    if (w.atEnd())
        throw Error(msg::kNoSqlStatement);
    std::string first = w.next();
    const Impl::Source source{&statement, &parsed};
    // Only "CREATE TABLE" and "DROP TABLE" are handled here, each returning an already finished
    // cursor. "CREATE TEMP TABLE" or "CREATE VIEW" go to SQLite, whose authorizer refuses them.
    if (sameNameCi(first, "CREATE") && w.nextIs("TABLE")) {
        impl_->createTable(source);
        return std::unique_ptr<Cursor>(new Cursor(this, nullptr));
    }
    if (sameNameCi(first, "DROP") && w.nextIs("TABLE")) {
        impl_->dropTable(parsed.text);
        return std::unique_ptr<Cursor>(new Cursor(this, nullptr));
    }
    sqlite3_stmt* stmt = impl_->prepareWithTables(source);
    if (!stmt)
        throw Error(msg::kNoSqlStatement);
    // SQLite may see placeholders of its own where the statement's text has none by the rules
    // above (a ":name" that counts as quoted, a "?"): they would silently stay NULL.
    int placeholders = sqlite3_bind_parameter_count(stmt);
    // Example: "SELECT * FROM t WHERE a = ?" has no ":" names, yet SQLite counts one placeholder.
    // It has no name, so the error names "?". A "$x" would be reported as "x".
    if (placeholders > int(values.size())) {
        const char* n = sqlite3_bind_parameter_name(stmt, int(values.size()) + 1);
        for (int i = 1; i <= placeholders && !n; ++i) {
            const char* m = sqlite3_bind_parameter_name(stmt, i);
            if (m && m[0] != '?')
                n = m;
        }
        // The prefix character of a named placeholder is dropped; "?NNN" is kept whole.
        std::string name = n ? std::string(n[0] == '?' ? n : n + 1) : std::string("?");
        sqlite3_finalize(stmt);
        throw Error(format(msg::kUnknownParamType, {name}));
    }
    // Computed from this prepare's records; the scan prepared by directUpdate does not change
    // them.
    auto tables = impl_->tablesTouched();
    if (auto direct = impl_->directUpdate(parsed.text)) {
        sqlite3_finalize(stmt);
        // The scan is built from the rewritten text, so its "?N" placeholders take the same values
        // in the same slots.
        for (size_t i = 0; i < values.size(); ++i)
            bindValue(direct->scan(), int(i + 1), *values[i]);
        std::unique_ptr<Cursor> c(new Cursor(this, std::move(direct)));
        c->tables_ = std::move(tables);
        return c;
    }
    for (size_t i = 0; i < values.size(); ++i)
        bindValue(stmt, int(i + 1), *values[i]);
    std::unique_ptr<Cursor> c(new Cursor(this, stmt));
    c->tables_ = std::move(tables);
    return c;
}

std::unique_ptr<Cursor> SqlSession::openQuery(const std::string& statement, const ParamValues& params)
{
    // A statement without result columns is still run to its end, so its changes stay, before it
    // is refused as a query.
    auto cursor = prepare(statement, params);
    if (cursor->columnCount() == 0) {
        cursor->runToEnd();
        throw Error(msg::kCursorHandle);
    }
    return cursor;
}

int64_t SqlSession::execute(const std::string& statement, const ParamValues& params)
{
    // Returns the number of rows changed, or 0 for a statement that only reads.
    return prepare(statement, params)->runToEnd();
}

// ---- Cursor -------------------------------------------------------------------------------------

Cursor::Cursor(SqlSession* session, sqlite3_stmt* stmt) : session_(session), stmt_(stmt)
{
    // A cursor without a statement is finished from the start, as after CREATE or DROP TABLE.
    if (!stmt_) {
        done_ = true;
        return;
    }
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        // The declared type is empty for expressions. value() uses it to rebuild booleans,
        // decimals, dates and times.
        const char* type = sqlite3_column_decltype(stmt_, i);
        names_.push_back(name ? name : "");
        types_.push_back(type ? type : "");
    }
}

Cursor::Cursor(SqlSession* session, std::unique_ptr<detail::DirectUpdate> direct)
    : session_(session), stmt_(nullptr), direct_(std::move(direct))
{
}

Cursor::~Cursor()
{
    if (stmt_)
        sqlite3_finalize(stmt_);
    // Locks still held, e.g. by a cursor dropped mid-scan, are released after the statement is
    // finalized.
    releaseLocks();
}

// Takes each touched table's lock in tablesTouched's order. If one fails, those already taken are
// released in reverse and the error is rethrown, leaving the cursor unlocked.
void Cursor::takeLocks()
{
    if (locked_)
        return;
    size_t taken = 0;
    try {
        for (; taken < tables_.size(); ++taken)
            tables_[taken].first->table->beginRead(tables_[taken].second);
    } catch (...) {
        while (taken > 0) {
            --taken;
            tables_[taken].first->table->endRead(tables_[taken].second);
        }
        throw;
    }
    locked_ = true;
}

void Cursor::releaseLocks() noexcept
{
    if (!locked_)
        return;
    // Cleared first so a second call does nothing. Errors are swallowed because the destructor
    // calls this.
    locked_ = false;
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
        try {
            it->first->table->endRead(it->second);
        } catch (...) {
        }
    }
}

bool Cursor::step()
{
    if (done_)
        return false;
    auto& impl = *session_->impl_;
    // Locks are taken on the first step and held until the statement ends or fails.
    takeLocks();
    if (direct_) {
        impl.context.lastError.clear();
        int rc = SQLITE_OK;
        // Marked done before running, so a later step never runs the update a second time.
        done_ = true;
        changed_ = direct_->run(rc);
        releaseLocks();
        if (rc != SQLITE_OK)
            impl.raise(rc);
        return false;
    }
    impl.context.lastError.clear();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        hasRow_ = true;
        return true;
    }
    done_ = true;
    hasRow_ = false;
    if (rc == SQLITE_DONE) {
        releaseLocks();
        return false;
    }
    // The statement is reset and the locks released before raising, so the failed cursor holds
    // nothing.
    sqlite3_reset(stmt_);
    releaseLocks();
    impl.raise(rc);
}

int64_t Cursor::runToEnd()
{
    if (direct_) {
        step();
        return changed_;
    }
    if (!stmt_)
        return 0;
    while (step()) {
    }
    // sqlite3_changes64 counts the rows of the most recent INSERT, UPDATE or DELETE on the
    // connection, so read-only statements return 0 instead.
    if (sqlite3_stmt_readonly(stmt_))
        return 0;
    return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

namespace {

// Exactly n digits from `at`, with no sign; false when the string is too short.
bool parseDigits(std::string_view s, size_t at, size_t n, int& out)
{
    if (at + n > s.size())
        return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Accepts only "YYYY-MM-DD" naming a real calendar day; "2023-02-30" is refused.
std::optional<Date> isoToDate(std::string_view s)
{
    int y, m, d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !parseDigits(s, 0, 4, y) || !parseDigits(s, 5, 2, m) ||
        !parseDigits(s, 8, 2, d) || !isValidCivil(y, m, d))
        return std::nullopt;
    return Date{daysFromCivil(y, m, d)};
}

std::optional<Time> isoToTime(std::string_view s)
{
    int h, mi, sec, ms = 0;
    if (s.size() < 8 || s[2] != ':' || s[5] != ':' || !parseDigits(s, 0, 2, h) || !parseDigits(s, 3, 2, mi) ||
        !parseDigits(s, 6, 2, sec) || h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    if (s.size() > 8) {
        // The fraction must have one to three digits and is padded to milliseconds. Example:
        // "12:00:00.5" gives frac "500", i.e. 43200500 ms; four digits are refused.
        if (s[8] != '.' || s.size() > 12 || s.size() < 10)
            return std::nullopt;
        std::string frac(s.substr(9));
        while (frac.size() < 3)
            frac += '0';
        if (!parseDigits(frac, 0, 3, ms))
            return std::nullopt;
    }
    return Time{((h * 60 + mi) * 60 + sec) * 1000 + ms};
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

} // namespace

Value Cursor::value(size_t column) const
{
    // Without a current row, or past the last column, the value is Null.
    if (!hasRow_ || column >= names_.size())
        return Null{};
    int i = int(column);
    int type = sqlite3_column_type(stmt_, i);
    const std::string& decl = types_[column];
    switch (type) {
    case SQLITE_NULL: return Null{};
    case SQLITE_INTEGER: {
        int64_t v = sqlite3_column_int64(stmt_, i);
        // The declared type is compared exactly and case-sensitively.
        if (decl == "BOOLEAN")
            return v != 0;
        if (startsWith(decl, "DECIMAL("))
            return Decimal{std::to_string(v)};
        return v;
    }
    case SQLITE_FLOAT: {
        double d = sqlite3_column_double(stmt_, i);
        // A float in a DECIMAL(p,s) column is printed with s decimals (clamped to 0..30) and
        // parsed back. With DECIMAL(10,2), 3.14159 becomes Decimal "3.14". Non-finite or
        // unparsable values stay double.
        if (startsWith(decl, "DECIMAL(") && std::isfinite(d)) {
            int decimals = 0;
            size_t comma = decl.find(',');
            if (comma != std::string::npos)
                decimals = std::atoi(decl.c_str() + comma + 1);
            // The largest finite double prints with 309 integer digits; with sign, point, 30
            // decimals and NUL it fits in 400 bytes.
            char buf[400];
            std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 30), d);
            if (auto dec = Decimal::parse(buf))
                return *dec;
        }
        return d;
    }
    case SQLITE_TEXT: {
        std::string s(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)), size_t(sqlite3_column_bytes(stmt_, i)));
        if (decl == "DATE") {
            if (auto d = isoToDate(s))
                return *d;
        } else if (decl == "TIME") {
            if (auto t = isoToTime(s))
                return *t;
        } else if (decl == "TIMESTAMP" && s.size() >= 19 && s[10] == ' ') {
            auto d = isoToDate(std::string_view(s).substr(0, 10));
            auto t = isoToTime(std::string_view(s).substr(11));
            if (d && t)
                return Timestamp{int64_t(d->day) * 86400000 + t->ms};
        }
        return s;
    }
    default: {
        // Only SQLITE_BLOB is left here; an empty blob yields empty Bytes.
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
        return Bytes(p, p + sqlite3_column_bytes(stmt_, i));
    }
    }
}

Record Cursor::row() const
{
    Record r;
    r.reserve(names_.size());
    for (size_t i = 0; i < names_.size(); ++i)
        r.push_back(value(i));
    return r;
}

} // namespace kalvio::sql
