#pragma once
// A private PostgreSQL server for the tests: initdb into a temporary folder, started with
// pg_ctl on a Unix socket in that folder and no TCP port, stopped and removed by the
// destructor. initdb and postgres refuse to run as root, so when the tests run as root the
// server runs as user nobody (the folder is given to it). Role postgres logs in without a
// password; role kalvio_pw needs the password "geheim".
#include "support/files.h"
#include "support/tool_runner.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kalvio::testpg {

inline std::string asServerUser()
{
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

// The server programs of the newest installed major version (Debian keeps them out of PATH).
inline std::filesystem::path serverBin()
{
    std::filesystem::path best;
    int bestVersion = -1;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
        int version = std::atoi(e.path().filename().c_str());
        if (std::filesystem::exists(e.path() / "bin" / "initdb") && version > bestVersion) {
            best = e.path() / "bin";
            bestVersion = version;
        }
    }
    if (best.empty())
        throw std::runtime_error("kein PostgreSQL-Server unter /usr/lib/postgresql/*/bin");
    return best;
}

class Server {
public:
    Server()
    {
        char tmpl[] = "/tmp/kpg-XXXXXX";  // short: the socket path has a length limit
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        if (::geteuid() == 0 && ::chown(tmpl, 65534, 65534) != 0)
            throw std::runtime_error("chown");
        bin_ = serverBin();
        run(asServerUser() + testtool::quote((bin_ / "initdb").string()) + " -D " + data() +
            " -U postgres -A trust -E UTF8 --no-locale --no-sync");
        testfiles::writeFile(dir_ / "data" / "pg_hba.conf",
                             "local all kalvio_pw scram-sha-256\nlocal all all trust\n");
        run(asServerUser() + testtool::quote((bin_ / "pg_ctl").string()) + " -D " + data() + " -l " +
            testtool::quote((dir_ / "log").string()) + " -w -o \"-k " + dir_.string() +
            " -c listen_addresses='' -c fsync=off\" start");
        started_ = true;
        psql("CREATE ROLE kalvio_pw LOGIN SUPERUSER PASSWORD 'geheim'");
    }
    ~Server()
    {
        if (started_)
            std::system((asServerUser() + testtool::quote((bin_ / "pg_ctl").string()) + " -D " + data() +
                         " -m immediate -w stop >/dev/null 2>&1").c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // The database's URI, with ?table=NAME when a table is given.
    std::string uri(const std::string& table = {}, const std::string& user = "postgres") const
    {
        return "postgresql:///postgres?host=" + dir_.string() + "&user=" + user + (table.empty() ? "" : "&table=" + table);
    }
    // psql's unaligned output (fields separated by |, no header) of `sql`: the oracle for what
    // the server holds. Throws when psql fails.
    std::string psql(const std::string& sql) const
    {
        std::filesystem::path out = dir_ / "psql.out";
        std::string cmd = "psql -X -q -At -v ON_ERROR_STOP=1 -h " + dir_.string() + " -U postgres -d postgres -c " +
                          testtool::quote(sql) + " >" + testtool::quote(out.string()) + " 2>&1";
        int rc = std::system(cmd.c_str());
        std::string text = testfiles::readFile(out);
        if (rc != 0)
            throw std::runtime_error("psql: " + text);
        return text;
    }
    bool hasTable(const std::string& name) const { return psql("SELECT to_regclass('" + name + "') IS NOT NULL") == "t\n"; }

private:
    std::string data() const { return testtool::quote((dir_ / "data").string()); }
    void run(const std::string& cmd) const
    {
        std::string full = cmd + " >" + testtool::quote((dir_ / "setup.log").string()) + " 2>&1";
        if (std::system(full.c_str()) != 0)
            throw std::runtime_error("fehlgeschlagen: " + cmd + "\n" + testfiles::readFile(dir_ / "setup.log") +
                                     testfiles::readFile(dir_ / "log"));
    }
    std::filesystem::path dir_, bin_;
    bool started_ = false;
};

} // namespace kalvio::testpg
