#pragma once
// Shared by the crash and concurrency tests of table writes: kalvio-tool run as a child process
// with chosen environment variables (its output caught, a time limit on it), a table's dump,
// and what the independent readers read from the same files (pxlib for Paradox, through
// kalvio_pxdump_mb; python3-dbfread for dBASE, through dbfread_dump.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <ostream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace kalvio::writetest {

namespace fs = std::filesystem;

// The engine's switches for these tests (see the engine's I/O layer and its locks):
// KALVIO_KILL_AT_WRITE=N makes the process send itself SIGKILL right before its N-th modifying
// system call on a table file or journal; KALVIO_LOCK_TIMEOUT_MS is how long a lock is waited for.
inline constexpr const char* kKillAtWrite = "KALVIO_KILL_AT_WRITE";
// With KALVIO_POWER_CUT=drop (or tear:SEED) as well, the kill is a power cut: first the writes
// since each file's last sync are taken back, all of them (or a random choice of 512-byte
// sectors), and files created since their folder's last sync vanish (or may).
inline constexpr const char* kPowerCut = "KALVIO_POWER_CUT";
inline constexpr const char* kLockTimeout = "KALVIO_LOCK_TIMEOUT_MS";
// What a table's rollback journal is called: ".<table file name>.kalvio-journal" beside it.
inline constexpr const char* kJournalSuffix = ".kalvio-journal";
// The part of the German error that says another program holds the table's lock.
inline constexpr const char* kLockedMessage = "wird von einem anderen Programm benutzt";

// A folder of its own under /tmp, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "kalvio-writes")
    {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
        path_ = tmpl;
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// How a child process ended, and what it wrote.
struct Outcome {
    bool exited = false;  // by exit(); otherwise by `signal`
    int status = -1;
    int signal = 0;
    bool timedOut = false;  // killed by us after the time limit
    std::string out, err;

    bool ok() const { return exited && status == 0; }
    bool killedByItself() const { return !exited && !timedOut && signal == SIGKILL; }
    // Refused because another process held the table's lock past the deadline.
    bool lockRefused() const { return exited && status == 1 && err.find(kLockedMessage) != std::string::npos; }

    std::string describe() const
    {
        std::string s;
        if (timedOut)
            s = "did not end in time";
        else if (exited)
            s = "exit status " + std::to_string(status);
        else
            s = std::string("ended by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
        if (!err.empty())
            s += ", stderr: " + err.substr(0, 400);
        return s;
    }
};

using Env = std::vector<std::pair<std::string, std::string>>;

namespace detail {

inline std::string readAll(int fd)
{
    std::string s;
    if (lseek(fd, 0, SEEK_SET) < 0)
        return s;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        s.append(buf, size_t(n));
    }
    return s;
}

} // namespace detail

// Runs ARGV[0] with its arguments, standard input from /dev/null, this process's environment
// without the engine's test switches, plus ENV. Safe to call from several threads at once: the
// output goes into memory files that no other child inherits. A child still running after
// `timeoutSeconds` is killed and reported as timed out.
inline Outcome runProgram(const std::vector<std::string>& argv, const Env& env = {}, int timeoutSeconds = 180)
{
    Outcome o;
    int outFd = memfd_create("kalvio-out", MFD_CLOEXEC);
    int errFd = memfd_create("kalvio-err", MFD_CLOEXEC);
    if (outFd < 0 || errFd < 0) {
        o.err = "memfd_create: " + std::string(std::strerror(errno));
        return o;
    }
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind(std::string(kKillAtWrite) + "=", 0) == 0 || s.rfind(std::string(kPowerCut) + "=", 0) == 0)
            continue;
        bool replaced = std::any_of(env.begin(), env.end(),
                                    [&](const auto& kv) { return s.rfind(kv.first + "=", 0) == 0; });
        if (!replaced)
            envStrings.push_back(s);
    }
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        close(outFd);
        close(errFd);
        o.err = "posix_spawn " + argv[0] + ": " + std::strerror(rc);
        return o;
    }
    // (glibc 2.36's <sys/pidfd.h> cannot be included from C++)
    int pidFd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        struct pollfd p{pidFd, POLLIN, 0};
        int r;
        do
            r = poll(&p, 1, timeoutSeconds * 1000);
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            kill(pid, SIGKILL);
            o.timedOut = true;
        }
        close(pidFd);
    }
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(ws)) {
        o.exited = true;
        o.status = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        o.signal = WTERMSIG(ws);
    }
    o.out = detail::readAll(outFd);
    o.err = detail::readAll(errFd);
    close(outFd);
    close(errFd);
    return o;
}

inline Outcome runTool(std::vector<std::string> args, const Env& env = {})
{
    args.insert(args.begin(), KALVIO_TOOL_PATH);
    return runProgram(args, env);
}

// kalvio-tool sql FOLDER STATEMENT
inline Outcome sql(const fs::path& folder, const std::string& statement, const Env& env = {})
{
    return runTool({"sql", folder.string(), statement}, env);
}

// Runs a statement that has to work (building fixtures); a failure fails the test.
inline void mustRun(const fs::path& folder, const std::string& statement)
{
    Outcome o = sql(folder, statement);
    ASSERT_TRUE(o.ok()) << statement << ": " << o.describe();
}

// The lines of a dump or of a query's output, without the line of field names.
inline std::vector<std::string> dataLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = text.find('\n');
    while (start != std::string::npos && start + 1 < text.size()) {
        size_t end = text.find('\n', start + 1);
        lines.push_back(text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        start = end;
    }
    return lines;
}

// Every file in the folder, hidden ones too, by name.
inline std::set<std::string> fileNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

inline std::string joined(const std::set<std::string>& names)
{
    std::string s;
    for (const auto& n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

// The rollback journals left in the folder.
inline std::vector<std::string> journals(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& n : fileNames(folder))
        if (n.size() > std::strlen(kJournalSuffix) &&
            n.compare(n.size() - std::strlen(kJournalSuffix), std::string::npos, kJournalSuffix) == 0)
            found.push_back(n);
    return found;
}

// The file beside TABLE with the same stem and the given extension in any case, if there is one.
inline std::optional<fs::path> companion(const fs::path& table, const std::string& ext)
{
    auto lower = [](std::string s) {
        for (auto& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& e : fs::directory_iterator(table.parent_path()))
        if (e.path().stem() == table.stem() && lower(e.path().extension().string()) == ext)
            return e.path();
    return std::nullopt;
}

// What an independent reader makes of the table; the records come in our dump's form (fields
// tab-separated, \N for blank, \\ \t \n \r escaped), in the order the reader reads them.
struct OracleRead {
    bool ok = false;
    std::string error;
    std::vector<std::string> records;
};

namespace detail {

inline OracleRead readerOutput(const std::vector<std::string>& argv)
{
    OracleRead r;
    Outcome o = runProgram(argv);
    if (!o.ok() || !o.err.empty()) {
        r.error = argv[0] + " " + argv[1] + ": " + o.describe();
        return r;
    }
    size_t eol = o.out.find('\n');
    long count = std::strtol(o.out.substr(0, eol).c_str(), nullptr, 10);
    r.records = dataLines(o.out);
    if (eol == std::string::npos || long(r.records.size()) != count) {
        r.error = argv[0] + " announces " + std::to_string(count) + " records and prints " +
                  std::to_string(r.records.size());
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace detail

// The table file's extension in small letters.
inline std::string ext(const fs::path& table)
{
    std::string e = table.extension().string();
    for (auto& c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// Paradox: pxlib reads the records block by block, and (with a .PX beside the table) once more
// through the primary index, which has to give the same records in key order. dBASE: dbfread
// reads the live records in file order. Memos are read in both. Text: Python's csv module reads
// the lines in file order.
inline std::vector<OracleRead> oracleReads(const fs::path& table)
{
    std::vector<OracleRead> reads;
    if (ext(table) == ".db") {
        std::vector<std::string> argv{KALVIO_PXDUMP_MB_PATH, table.string()};
        auto mb = companion(table, ".mb");
        if (mb)
            argv.push_back(mb->string());
        reads.push_back(detail::readerOutput(argv));
        if (auto px = companion(table, ".px")) {
            argv.insert(argv.begin() + 2, {"--index", px->string()});
            reads.push_back(detail::readerOutput(argv));
        }
    } else if (ext(table) == ".txt") {
        reads.push_back(detail::readerOutput(
            {"/usr/bin/python3", std::string(KALVIO_SOURCE_DIR) + "/tests/tools/writes/txt_dump.py", table.string()}));
    } else {
        reads.push_back(detail::readerOutput(
            {"/usr/bin/python3", std::string(KALVIO_SOURCE_DIR) + "/tests/tools/writes/dbfread_dump.py", table.string()}));
    }
    return reads;
}

// Empty when every independent reader reads the table as OUR_DUMP shows it; else what differs.
// pxlib's block-by-block read may come in another order than ours, so that one is compared as
// a set; the read through the index and dbfread's read are compared line by line.
inline std::string oracleDisagreement(const fs::path& table, const std::string& ourDump)
{
    std::vector<std::string> ours = dataLines(ourDump);
    auto reads = oracleReads(table);
    for (size_t i = 0; i < reads.size(); ++i) {
        OracleRead& r = reads[i];
        if (!r.ok)
            return r.error;
        std::vector<std::string> expected = ours;
        bool sorted = ext(table) == ".db" && i == 0;
        if (sorted) {
            std::sort(expected.begin(), expected.end());
            std::sort(r.records.begin(), r.records.end());
        }
        if (r.records == expected)
            continue;
        std::string what = std::string(i == 0 ? "the independent reader" : "pxlib through the primary index") +
                           " reads " + std::to_string(r.records.size()) + " records, our dump has " +
                           std::to_string(expected.size());
        for (size_t k = 0; k < std::min(r.records.size(), expected.size()); ++k)
            if (r.records[k] != expected[k]) {
                what += "; first difference at " + std::to_string(k + 1) + (sorted ? " (sorted)" : "") +
                        ": reader '" + r.records[k].substr(0, 80) + "', dump '" + expected[k].substr(0, 80) + "'";
                break;
            }
        return what;
    }
    return {};
}

// The table formats, with the same columns. PRIMARY KEY makes a keyed Paradox table; a dBASE
// or text table has no key and the clause is dropped there.
struct Format {
    const char* name;
    const char* ext;  // ".db", ".dbf" or ".txt"
};
inline void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.name;
}
inline constexpr Format kParadox{"Paradox", ".db"};
inline constexpr Format kDBase{"dBASE", ".dbf"};
inline constexpr Format kText{"Text", ".txt"};

// "stem.ext" as an SQL identifier.
inline std::string quotedTable(const Format& f, const std::string& stem)
{
    return "\"" + stem + f.ext + "\"";
}

} // namespace kalvio::writetest
