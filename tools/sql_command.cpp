#include "tools/sql_command.h"

#include "engine/error.h"
#include "engine/sql/sql_session.h"
#include "tools/dump_output.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace kalvio;
namespace fs = std::filesystem;

namespace {

// Statements run on the tables of an existing folder that can be read.
void checkFolder(const std::string& folder)
{
    std::error_code ec;
    if (!fs::exists(folder, ec))
        throw Error("Ordner " + folder + " nicht gefunden");
    if (!fs::is_directory(folder, ec))
        throw Error(folder + " ist kein Ordner");
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw Error("Ordner " + folder + " kann nicht gelesen werden");
}

} // namespace

int runSqlCommand(int argc, char** argv)
{
    try {
        std::vector<std::string> positional;
        sql::ParamValues params;
        for (int i = 0; i < argc; ++i) {
            std::string s = argv[i];
            if (s == "--param") {
                if (i + 1 >= argc)
                    throw Error("Wert für --param fehlt");
                std::string p = argv[++i];
                size_t eq = p.find('=');
                if (eq == std::string::npos)
                    throw Error("--param erwartet NAME=WERT: " + p);
                // Values are passed as text; SQLite compares them with numeric columns as numbers.
                params.emplace_back(p.substr(0, eq), Value(p.substr(eq + 1)));
            } else {
                positional.push_back(s);
            }
        }
        if (positional.size() != 2)
            throw Error("Aufruf: kalvio-tool sql ORDNER [--param NAME=WERT]... ANWEISUNG");
        checkFolder(positional[0]);
        sql::SqlSession session(positional[0]);
        auto cursor = session.prepare(positional[1], params);
        if (cursor->columnCount() == 0) {
            std::cout << cursor->runToEnd() << '\n';
            return 0;
        }
        DumpOutput out;
        out.names(cursor->columnNames());
        std::vector<kalvio::Value> row(cursor->columnCount());
        while (cursor->step()) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = cursor->value(i);
            out.row(row);
        }
        out.flush();
        return 0;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::cerr << e.what() << '\n';
        return 1;
    }
}
