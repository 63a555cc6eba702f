// `kalvio-tool sql FOLDER STATEMENT | -f FILE | -`: one SQL statement on the tables of a folder
// (or, for a postgresql:// address, on the server: tools/pg).
#include "engine/error.h"
#include "engine/sql/sql_session.h"
#include "tools/commands.h"
#include "tools/output_format.h"
#include "tools/pg/pg_commands.h"
#include "tools/pg/pg_connection.h"
#include "tools/statement_input.h"
#include "tools/table_access.h"

#include <iostream>

using namespace kalvio;

namespace kalviotool {

namespace {

sql::ParamValues paramsFrom(const ParsedArgs& a)
{
    sql::ParamValues params;
    for (const std::string& p : a.all("--param")) {
        size_t eq = p.find('=');
        if (eq == std::string::npos)
            throw UsageError("--param erwartet NAME=WERT: " + p);
        // Values are passed as text; SQLite compares them with numeric columns as numbers.
        params.emplace_back(p.substr(0, eq), Value(p.substr(eq + 1)));
    }
    return params;
}

// The statement: the second argument, or from the file -f names ("-": standard input).
std::string statementFrom(const ParsedArgs& a)
{
    bool fromFile = a.has("-f");
    if (a.positional.size() != (fromFile ? 1u : 2u))
        throw UsageError(fromFile ? "Mit -f steht die Anweisung nicht zusätzlich als Argument"
                                  : "Die Anweisung fehlt (als Argument, mit -f DATEI oder - für die Standardeingabe)");
    if (fromFile)
        return readStatement(a.value("-f"));
    return a.positional[1] == "-" ? readStatement("-") : a.positional[1];
}

} // namespace

int runSql(const ParsedArgs& a)
{
    if (kalvio::pg::isServerUri(a.positional[0]))
        return kalvio::pg::sqlOnServer(a, statementFrom(a));
    FormatOptions format = formatOptionsFrom(a);
    sql::ParamValues params = paramsFrom(a);
    std::string statement = statementFrom(a);
    checkFolder(a.positional[0]);
    sql::SqlSession session(a.positional[0], openOptionsFrom(a, false));
    auto cursor = session.prepare(statement, params);
    if (cursor->columnCount() == 0) {
        std::cout << cursor->runToEnd() << std::endl;
        return 0;
    }
    RowWriter out(format, standardOutput());
    out.header(cursor->columnNames());
    Record row(cursor->columnCount());
    while (cursor->step()) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = cursor->value(i);
        out.row(row);
    }
    out.finish();
    return 0;
}

} // namespace kalviotool
