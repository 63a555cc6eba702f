// A table opened while another process writes it: every open sees one whole state of the table
// (the header's count and the records agree, no damage, no missing records), and an open that
// cannot get the table in time says that another program uses it.
#include "dbase_test_support.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/io/lock.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::dbasetest;

namespace {

using Clock = std::chrono::steady_clock;

std::string nameOf(uint64_t i) { return "Zeile " + std::to_string(i); }

// Runs `work` in a child process; returns its id. The child ends with 0 when work returns.
template <class F> pid_t inChild(F work)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = work() ? 0 : 1;
        } catch (...) {
        }
        ::_exit(rc);
    }
    return pid;
}

// Opens the table and checks what it sees: every record it counts is there and is the one
// written at that place.
void openAndCheck(const fs::path& dir, const std::string& name, uint64_t& seen)
{
    auto t = openTable(dir, name);
    ReadLock reading(*t);
    EXPECT_EQ(t->damage(), "");
    EXPECT_FALSE(t->isReadOnly());
    const uint64_t n = t->recordCount();
    EXPECT_GE(n, seen);
    seen = n;
    Record r;
    for (uint64_t i : {uint64_t(0), n / 2, n - 1}) {
        t->readRecord(i, r);
        EXPECT_EQ(dumpValue(r[0]), nameOf(i));
    }
}

} // namespace

// The other process adds records one at a time, each a write of its own, as fast as it can.
// The gaps between its writes are short: an open that only looked now and then could wait
// through many of them (a second and more, until the lock's deadline under load).
TEST(DbaseOpenWhileWritten, SingleWrites)
{
    fs::path dir = freshDir("open-while-written");
    {
        auto t = createTable(dir, "gross.dbf", {fd("NAME", FieldType::Alpha, 40)}, {});
        t->beginWrites();
        for (uint64_t i = 0; i < 2000; ++i)
            t->insertRecord({nameOf(i)});
        t->flush();
    }
    const auto until = Clock::now() + std::chrono::milliseconds(2000);
    pid_t child = inChild([&] {
        auto t = openTable(dir, "gross.dbf");
        for (uint64_t i = 2000; Clock::now() < until; ++i)
            t->insertRecord({nameOf(i)});
        return true;
    });
    ASSERT_GT(child, 0);
    uint64_t seen = 0;
    int opens = 0;
    while (Clock::now() < until) {
        const auto start = Clock::now();
        ASSERT_NO_THROW(openAndCheck(dir, "gross.dbf", seen));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        ++opens;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(opens, 3);
    openAndCheck(dir, "gross.dbf", seen);
    EXPECT_GT(seen, 2000u);
}

// The other process writes many records in one series and holds the table meanwhile: an open
// waits for it and then sees all of them, or, when the series takes longer than an open waits,
// fails naming the cause.
TEST(DbaseOpenWhileWritten, LongSeries)
{
    fs::path dir = freshDir("open-while-series");
    {
        auto t = createTable(dir, "gross.dbf", {fd("NAME", FieldType::Alpha, 40)}, {});
        t->insertRecord({nameOf(0)});
    }
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = inChild([&] {
        auto t = openTable(dir, "gross.dbf");
        t->beginWrites();   // the exclusive lock from here to flush()
        for (uint64_t i = 1; i < 50000; ++i)
            t->insertRecord({nameOf(i)});
        char c = 'w';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        t->flush();
        return true;
    });
    ASSERT_GT(child, 0);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // The series holds the table longer than this open waits.
    io::TableLock::setTimeout(200);
    try {
        openTable(dir, "gross.dbf");
        ADD_FAILURE() << "opened while written";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Tabelle gross.dbf wird von einem anderen Programm benutzt");
    }
    // An open that waits long enough sees the whole series.
    io::TableLock::setTimeout(10000);
    (void)!::write(go[1], "g", 1);
    uint64_t seen = 0;
    openAndCheck(dir, "gross.dbf", seen);
    EXPECT_EQ(seen, 50000u);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    io::TableLock::setTimeout(5000);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}
