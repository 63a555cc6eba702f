// Several kalvio-tool processes writing one table at the same time, Paradox, dBASE and text: every
// statement that reports success has taken effect, none is lost, and a reader beside the writers
// only ever sees the table between whole statements. A process that did not get the table's
// lock before the deadline fails with the German lock error; its statement counts as not done
// (and must not have taken effect), not as a failure of the test. The deadline is generous, so
// that this is rare.
#include "write_support.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

using namespace kalvio::writetest;

namespace {

const Env kPatient{{kLockTimeout, "20000"}};

// Problems seen in the worker threads, reported by the test's own thread.
class Findings {
public:
    void add(std::string what)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (list_.size() < 20)
            list_.push_back(std::move(what));
        ++count_;
    }
    void report()
    {
        for (const auto& p : list_)
            ADD_FAILURE() << p;
        if (count_ > list_.size())
            ADD_FAILURE() << count_ - list_.size() << " more like these";
    }

private:
    std::mutex m_;
    std::vector<std::string> list_;
    size_t count_ = 0;
};

std::vector<long long> numbers(const std::string& line)
{
    std::vector<long long> v;
    for (size_t start = 0; start <= line.size();) {
        size_t tab = line.find('\t', start);
        v.push_back(std::strtoll(line.substr(start, tab - start).c_str(), nullptr, 10));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    return v;
}

class ConcurrentWrites : public ::testing::TestWithParam<Format> {
protected:
    TempFolder tmp{"kalvio-concurrent"};
    const fs::path& dir = tmp.path();

    std::string sqlName(const std::string& stem) { return quotedTable(GetParam(), stem); }
    fs::path file(const std::string& stem) { return dir / (stem + GetParam().ext); }

    // After the processes are done: the dump works, the independent reader agrees, no journal.
    void checkFiles(const std::string& stem)
    {
        Outcome d = runTool({"dump", file(stem).string()});
        ASSERT_TRUE(d.ok()) << d.describe();
        EXPECT_EQ(oracleDisagreement(file(stem), d.out), "");
        EXPECT_EQ(journals(dir), std::vector<std::string>{});
    }
};

// Each process inserts its own rows one statement at a time; at the end every row that was
// reported inserted is there, and no other.
TEST_P(ConcurrentWrites, InsertsOfSeveralProcessesAllArrive)
{
    constexpr int kProcesses = 3, kInserts = 150;
    ASSERT_NO_FATAL_FAILURE(mustRun(dir, "CREATE TABLE " + sqlName("t") + " (id INTEGER PRIMARY KEY, "
                                         "name VARCHAR(10), note MEMO)"));
    std::vector<std::vector<long long>> done(kProcesses);
    std::atomic<int> refused{0};
    Findings findings;
    std::vector<std::thread> processes;
    for (int p = 0; p < kProcesses; ++p)
        processes.emplace_back([&, p] {
            for (int i = 0; i < kInserts; ++i) {
                long long id = (p + 1) * 1000 + i;
                // memos from none to a few kilobytes, so that memo blocks are taken side by side
                std::string note = i % 4 == 0   ? "NULL"
                                   : i % 4 == 1 ? "'kurz " + std::to_string(i) + "'"
                                                : "printf('%.*c', " + std::to_string(100 + i * 37 % 4000) + ", 'm')";
                std::string statement = "INSERT INTO " + sqlName("t") + " VALUES (" + std::to_string(id) + ", 'p" +
                                        std::to_string(p) + "', " + note + ")";
                Outcome o = sql(dir, statement, kPatient);
                if (o.ok() && o.out == "1\n")
                    done[p].push_back(id);
                else if (o.lockRefused())
                    ++refused;
                else
                    findings.add(statement + ": " + o.describe() + ", stdout: " + o.out.substr(0, 100));
            }
        });
    for (auto& t : processes)
        t.join();
    findings.report();

    std::vector<long long> expected;
    for (const auto& d : done)
        expected.insert(expected.end(), d.begin(), d.end());
    std::sort(expected.begin(), expected.end());
    std::cout << "[          ] " << expected.size() << " inserts done, " << refused << " refused for the lock"
              << std::endl;

    Outcome ids = sql(dir, "SELECT id FROM " + sqlName("t") + " ORDER BY id");
    ASSERT_TRUE(ids.ok()) << ids.describe();
    std::vector<long long> found;
    for (const auto& l : dataLines(ids.out))
        found.push_back(std::strtoll(l.c_str(), nullptr, 10));
    if (found != expected) {
        std::vector<long long> missing, extra;
        std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
        std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(extra));
        ADD_FAILURE() << found.size() << " rows instead of " << expected.size() << ": " << missing.size()
                      << " reported inserted are missing (first " << (missing.empty() ? 0 : missing[0]) << "), "
                      << extra.size() << " others or twice (first " << (extra.empty() ? 0 : extra[0]) << ")";
    }
    Outcome count = sql(dir, "SELECT COUNT(*) FROM " + sqlName("t"));
    ASSERT_TRUE(count.ok()) << count.describe();
    EXPECT_EQ(dataLines(count.out), std::vector<std::string>{std::to_string(expected.size())});
    checkFiles("t");
}

// Two processes add 1 to every row, statement after statement, while a third reads: the reader
// sees all rows equal every time (each UPDATE is whole or not at all), never a smaller value
// than before, and at the end every row holds exactly the number of UPDATEs that reported
// success.
TEST_P(ConcurrentWrites, UpdatesAreNeitherLostNorSeenHalfDone)
{
    constexpr long long kRows = 3000;
    constexpr int kWriters = 2, kUpdates = 30;
    ASSERT_NO_FATAL_FAILURE(mustRun(dir, "CREATE TABLE " + sqlName("n") + " (id INTEGER PRIMARY KEY, n INTEGER, "
                                         "name VARCHAR(12))"));
    ASSERT_NO_FATAL_FAILURE(mustRun(dir, "INSERT INTO " + sqlName("n") + " WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL "
                                         "SELECT i + 1 FROM k WHERE i < " + std::to_string(kRows) + ") "
                                         "SELECT i, 0, 'zeile ' || i FROM k"));
    const std::string update = "UPDATE " + sqlName("n") + " SET n = n + 1";
    const std::string check = "SELECT MIN(n), MAX(n), COUNT(*), SUM(n) FROM " + sqlName("n");
    std::atomic<int> done{0}, refused{0}, writersLeft{kWriters}, reads{0}, readsRefused{0};
    Findings findings;
    std::vector<std::thread> processes;
    for (int p = 0; p < kWriters; ++p)
        processes.emplace_back([&] {
            for (int j = 0; j < kUpdates; ++j) {
                Outcome o = sql(dir, update, kPatient);
                if (o.ok() && o.out == std::to_string(kRows) + "\n")
                    ++done;
                else if (o.lockRefused())
                    ++refused;
                else
                    findings.add("UPDATE: " + o.describe() + ", stdout: " + o.out.substr(0, 100));
            }
            --writersLeft;
        });
    processes.emplace_back([&] {
        long long seen = 0;
        while (writersLeft > 0) {
            Outcome o = sql(dir, check, kPatient);
            if (o.lockRefused()) {
                ++readsRefused;
                continue;
            }
            auto lines = dataLines(o.out);
            if (!o.ok() || lines.size() != 1) {
                findings.add("SELECT: " + o.describe() + ", stdout: " + o.out.substr(0, 100));
                continue;
            }
            ++reads;
            auto v = numbers(lines[0]);
            if (v.size() != 4 || v[0] != v[1] || v[2] != kRows || v[3] != v[0] * kRows || v[0] < seen ||
                v[1] > kWriters * kUpdates)
                findings.add("the reader saw MIN, MAX, COUNT, SUM = " + lines[0] + " after having seen all at " +
                             std::to_string(seen));
            else
                seen = v[0];
        }
    });
    for (auto& t : processes)
        t.join();
    findings.report();
    std::cout << "[          ] " << done << " updates done, " << refused << " refused for the lock; " << reads
              << " reads, " << readsRefused << " refused" << std::endl;
    EXPECT_GT(reads, 0) << "the reader never got to read";

    Outcome o = sql(dir, check);
    ASSERT_TRUE(o.ok()) << o.describe();
    std::string all = std::to_string(done.load());
    EXPECT_EQ(dataLines(o.out), std::vector<std::string>{all + "\t" + all + "\t" + std::to_string(kRows) + "\t" +
                                                         std::to_string(done * kRows)})
        << "MIN, MAX, COUNT, SUM after " << done << " UPDATEs reported done";
    checkFiles("n");
}

INSTANTIATE_TEST_SUITE_P(Formats, ConcurrentWrites, ::testing::Values(kParadox, kDBase, kText),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

} // namespace
