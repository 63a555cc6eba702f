// A write killed at any point leaves the table as it was before or as it is after the write.
//
// Each case is one kind of write on a table with memos, Paradox or dBASE, or on a text table.
// It runs once to its end (the state after, and W, the number of its modifying system calls:
// pwrite, ftruncate, fsync/fdatasync, rename, unlink on a table file or journal), and then from
// the same start again and again, each time killed by SIGKILL right before its N-th such call
// (KALVIO_KILL_AT_WRITE=N). At every kill point the next kalvio-tool that opens the table has to
// show it exactly as before or as after, leave no rollback journal behind, and the independent
// readers (pxlib, dbfread, Python's csv module) have to read every record (with its memo) as our
// dump shows it. At some points the program that rolls the journal back is killed in turn, and
// the one after it has to finish the job.
//
// Kill points: the first few writes, the last few, an even spread through the run and a few
// random ones. The seed is printed; KALVIO_CRASH_SEED=S repeats a run, and
// KALVIO_CRASH_RANDOM_POINTS=K asks for K random points per case instead of 5.
//
// Then the same write meets power cuts (KALVIO_POWER_CUT): at the kill point, what the files
// got since their last sync is taken back before the process dies, all of it ("drop") or a
// random choice of 512-byte sectors and lengths ("tear"), and files whose folder was not
// synced since they were made vanish. The checks are the same: the journal's order (journal
// synced before the table is written, the table synced before the journal goes) has to give
// exactly the table before or after. Cut points: the last few calls (the commit), an even
// spread and random ones, drop and tear by turns, each tear with a seed of its own drawn from
// KALVIO_CRASH_SEED.
#include "write_support.h"

#include <chrono>
#include <iostream>
#include <random>

using namespace kalvio::writetest;

namespace {

struct CrashCase {
    const char* kind;
    Format format;
    const char* statement;  // "{T}" stands for the table; nullptr: `kalvio-tool copy` of the table
};

bool isText(const Format& f) { return std::string(f.ext) == ".txt"; }

void PrintTo(const CrashCase& c, std::ostream* os)
{
    *os << c.format.name << " " << c.kind;
}

std::string withTable(std::string s, const std::string& table)
{
    for (size_t at; (at = s.find("{T}")) != std::string::npos;)
        s.replace(at, 3, table);
    return s;
}

// About 700 records with memos from empty to some kilobytes, some with line breaks; records
// deleted and memos shortened afterwards, so that the tables have free room (deleted records,
// free memo blocks) for the writes to reuse. Umlauts only in the alpha field: pxlib hands memo
// text out in the table's code page, undecoded.
const char* const kFixture[] = {
    "CREATE TABLE {T} (id INTEGER PRIMARY KEY, name VARCHAR(10), note MEMO)",
    "INSERT INTO {T} WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800) "
    "SELECT i, CASE WHEN i % 3 = 0 THEN 'Grüße ' || i ELSE 'r' || i END, CASE i % 5 WHEN 0 THEN NULL "
    "WHEN 1 THEN 'kurz ' || i || char(13, 10) || 'zweite Zeile' "
    "WHEN 2 THEN printf('%d:%.*c', i, 20 + i % 300, 'a') "
    "WHEN 3 THEN printf('%d:%.*c', i, 1000 + i, 'b') "
    "ELSE printf('%d:%.*c', i, 3000 + i * 7 % 5000, 'c') END FROM n",
    "DELETE FROM {T} WHERE id % 7 = 0",
    "UPDATE {T} SET note = 'frei ' || id WHERE id % 11 = 0",
};

// A text table holds no line breaks in its values, and no memos: about 700 records whose
// third field is empty, short with the separator in it, or long.
const char* const kTextFixture[] = {
    "CREATE TABLE {T} (id INTEGER PRIMARY KEY, name VARCHAR(10), note VARCHAR(200))",
    "INSERT INTO {T} WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800) "
    "SELECT i, CASE WHEN i % 3 = 0 THEN 'Grüße ' || i ELSE 'r' || i END, CASE i % 4 WHEN 0 THEN NULL "
    "WHEN 1 THEN 'kurz, ' || i ELSE printf('%d:%.*c', i, 20 + i % 150, 'a') END FROM n",
    "DELETE FROM {T} WHERE id % 7 = 0",
};

const char* const kUpdateField = "UPDATE {T} SET name = 'neu ' || (id % 1000)";
const char* const kUpdateKey = "UPDATE {T} SET id = id + 1000";
const char* const kInsertSelect = "INSERT INTO {T} SELECT id + 100000, 'kopie', note FROM {T} WHERE id % 4 = 0";
const char* const kDeleteWhere = "DELETE FROM {T} WHERE id % 3 = 1";
const char* const kUpdateMemos =
    "UPDATE {T} SET note = CASE WHEN id % 3 = 0 THEN printf('%d:%.*c', id, 2000 + id * 13 % 6000, 'L') "
    "WHEN id % 3 = 1 THEN 'k' || id ELSE NULL END WHERE id % 2 = 0";
const char* const kInsertOne = "INSERT INTO {T} VALUES (900001, 'eins', printf('%.*c', 2500, 'e'))";
const char* const kInsertOneText = "INSERT INTO {T} VALUES (900001, 'eins', 'ein Satz, mit Komma')";
const char* const kUpdateLonger = "UPDATE {T} SET note = printf('%.*c', 100 + id % 90, 'L') WHERE id % 2 = 0";

std::vector<CrashCase> allCases()
{
    std::vector<CrashCase> cases;
    for (const Format& f : {kParadox, kDBase}) {
        cases.push_back({"UpdateField", f, kUpdateField});
        if (std::string(f.ext) == ".db")  // a dBASE table has no key
            cases.push_back({"UpdateKey", f, kUpdateKey});
        cases.push_back({"InsertSelect", f, kInsertSelect});
        cases.push_back({"DeleteWhere", f, kDeleteWhere});
        cases.push_back({"UpdateMemos", f, kUpdateMemos});
        cases.push_back({"InsertOne", f, kInsertOne});
        cases.push_back({"Copy", f, nullptr});
    }
    cases.push_back({"UpdateField", kText, kUpdateField});
    cases.push_back({"UpdateLonger", kText, kUpdateLonger});
    cases.push_back({"InsertSelect", kText, "INSERT INTO {T} SELECT id + 100000, 'kopie', note FROM {T} WHERE id % 4 = 0"});
    cases.push_back({"DeleteWhere", kText, kDeleteWhere});
    cases.push_back({"InsertOne", kText, kInsertOneText});
    return cases;
}

// Where two dumps first differ, for messages.
std::string firstDifference(const std::string& got, const std::string& want)
{
    auto a = dataLines(got), b = dataLines(want);
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return "record " + std::to_string(i + 1) + ": '" + a[i].substr(0, 60) + "' instead of '" +
                   b[i].substr(0, 60) + "'";
    return std::to_string(a.size()) + " records instead of " + std::to_string(b.size());
}

uint64_t envNumber(const char* name, uint64_t fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class CrashDuringWrite : public ::testing::TestWithParam<CrashCase> {
protected:
    TempFolder tmp{"kalvio-crash"};
    fs::path pristine = tmp / "start";
    fs::path work = tmp / "work";
    std::string table, target;  // target: the copy's new table, empty for statements
    std::string before, after, afterTarget;
    std::set<std::string> beforeFiles, afterFiles;

    void SetUp() override
    {
        const CrashCase& c = GetParam();
        table = std::string("w") + c.format.ext;
        if (!c.statement)
            target = std::string("c") + c.format.ext;
        fs::create_directory(pristine);
        if (isText(c.format))
            for (const char* s : kTextFixture)
                ASSERT_NO_FATAL_FAILURE(mustRun(pristine, withTable(s, quotedTable(c.format, "w"))));
        else
            for (const char* s : kFixture)
                ASSERT_NO_FATAL_FAILURE(mustRun(pristine, withTable(s, quotedTable(c.format, "w"))));
        Outcome d = runTool({"dump", (pristine / table).string()});
        ASSERT_TRUE(d.ok()) << d.describe();
        before = d.out;
        beforeFiles = fileNames(pristine);
        ASSERT_EQ(oracleDisagreement(pristine / table, before), "");
    }

    void restore()
    {
        fs::remove_all(work);
        fs::copy(pristine, work, fs::copy_options::recursive);
    }

    Outcome write(const Env& env = {})
    {
        const CrashCase& c = GetParam();
        if (!c.statement)
            return runTool({"copy", (work / table).string(), (work / target).string()}, env);
        return sql(work, withTable(c.statement, quotedTable(c.format, "w")), env);
    }

    static Env killAt(uint64_t n) { return {{kKillAtWrite, std::to_string(n)}}; }
    // Killed at the N-th call by a power cut: "drop" or "tear:SEED".
    static Env powerCutAt(uint64_t n, const std::string& how)
    {
        return {{kKillAtWrite, std::to_string(n)}, {kPowerCut, how}};
    }

    // Whether the write, from the start, is killed at its N-th modifying call (nullopt: it
    // neither ended normally nor was killed, which has been reported).
    std::optional<bool> killedAt(uint64_t n)
    {
        restore();
        Outcome o = write(killAt(n));
        if (o.killedByItself())
            return true;
        if (o.ok())
            return false;
        ADD_FAILURE() << "with " << kKillAtWrite << "=" << n << ": " << o.describe();
        return std::nullopt;
    }

    // W: the write is killed at every N up to W and ends normally at W + 1. Found by doubling N
    // until the write ends, then halving the interval.
    std::optional<uint64_t> countWrites()
    {
        uint64_t killed = 0, ends = 1;
        for (;;) {
            auto k = killedAt(ends);
            if (!k)
                return std::nullopt;
            if (!*k)
                break;
            killed = ends;
            ends *= 2;
            if (ends > (uint64_t(1) << 30))
                return std::nullopt;
        }
        while (ends - killed > 1) {
            uint64_t mid = killed + (ends - killed) / 2;
            auto k = killedAt(mid);
            if (!k)
                return std::nullopt;
            (*k ? killed : ends) = mid;
        }
        return killed;
    }

    // After a kill (or power cut, as `killEnv` says): the next program to open each table
    // finds it before or after the write.
    void checkAfterKill(const Env& killEnv, uint64_t recoveryKill)
    {
        restore();
        Outcome o = write(killEnv);
        EXPECT_TRUE(o.killedByItself()) << o.describe();
        std::vector<std::string> tables{table};
        if (!target.empty())
            tables.push_back(target);
        if (recoveryKill) {
            // the program that rolls back is killed in turn; whoever comes next finishes the job
            for (const auto& t : tables) {
                if (!fs::exists(work / t))
                    continue;
                Outcome d = runTool({"dump", (work / t).string()}, killAt(recoveryKill));
                EXPECT_TRUE(d.ok() || d.killedByItself()) << t << " at rollback write " << recoveryKill << ": "
                                                         << d.describe();
            }
        }

        Outcome d = runTool({"dump", (work / table).string()});
        ASSERT_TRUE(d.ok()) << "dump " << table << ": " << d.describe();
        bool isBefore = d.out == before, isAfter = d.out == after;
        EXPECT_TRUE(isBefore || isAfter) << table << " is neither as before (" << firstDifference(d.out, before)
                                         << ") nor as after (" << firstDifference(d.out, after) << ")";
        EXPECT_EQ(oracleDisagreement(work / table, d.out), "") << table;

        if (!target.empty()) {
            // the new table is either complete or not there; if not, the same copy works again
            EXPECT_TRUE(isBefore) << "the copy's source changed";
            Outcome t = runTool({"dump", (work / target).string()});
            if (!t.ok()) {
                EXPECT_FALSE(fs::exists(work / target)) << target << " is there but cannot be read: " << t.describe();
                Outcome again = write();
                ASSERT_TRUE(again.ok()) << "the copy run again: " << again.describe();
                t = runTool({"dump", (work / target).string()});
                ASSERT_TRUE(t.ok()) << t.describe();
            }
            EXPECT_TRUE(t.out == afterTarget) << target << " is not complete: " << firstDifference(t.out, afterTarget);
            EXPECT_EQ(oracleDisagreement(work / target, t.out), "") << target;
        }

        EXPECT_EQ(journals(work), std::vector<std::string>{}) << "a journal is left after the next open";
        auto files = fileNames(work);
        EXPECT_TRUE(files == afterFiles || (target.empty() && files == beforeFiles))
            << "files: " << joined(files) << "; before: " << joined(beforeFiles) << "; after: " << joined(afterFiles);
    }
};

TEST_P(CrashDuringWrite, LeavesTheTableAsBeforeOrAsAfter)
{
    auto started = std::chrono::steady_clock::now();
    // once to the end
    restore();
    Outcome full = write();
    ASSERT_TRUE(full.ok()) << full.describe();
    Outcome d = runTool({"dump", (work / table).string()});
    ASSERT_TRUE(d.ok()) << d.describe();
    after = d.out;
    if (target.empty()) {
        ASSERT_NE(after, before) << "the write changes nothing";
    } else {
        ASSERT_TRUE(after == before) << "the copy changed its source: " << firstDifference(after, before);
        Outcome t = runTool({"dump", (work / target).string()});
        ASSERT_TRUE(t.ok()) << t.describe();
        afterTarget = t.out;
        ASSERT_TRUE(dataLines(afterTarget) == dataLines(before))
            << "the copy holds other records than its source: " << firstDifference(afterTarget, before);
        EXPECT_EQ(oracleDisagreement(work / target, afterTarget), "");
    }
    afterFiles = fileNames(work);
    EXPECT_EQ(journals(work), std::vector<std::string>{}) << "a journal is left after a write that ended";
    EXPECT_EQ(oracleDisagreement(work / table, after), "");

    auto counted = countWrites();
    ASSERT_TRUE(counted.has_value());
    const uint64_t w = *counted;
    ASSERT_GT(w, 0u) << kKillAtWrite << "=1 did not stop the write: the engine does not count its writes";

    std::set<uint64_t> points;
    for (uint64_t n = 1; n <= std::min<uint64_t>(w, 5); ++n)
        points.insert(n);
    for (uint64_t back = 0; back < 3 && back < w; ++back)
        points.insert(w - back);
    for (uint64_t k = 1; k < 16; ++k)
        points.insert(std::max<uint64_t>(1, w * k / 16));
    const uint64_t seed = envNumber("KALVIO_CRASH_SEED", std::random_device{}());
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint64_t> anyWrite(1, w);
    const uint64_t randomPoints = envNumber("KALVIO_CRASH_RANDOM_POINTS", 5);
    std::vector<uint64_t> random;
    for (uint64_t i = 0; i < randomPoints; ++i)
        random.push_back(anyWrite(rng));
    points.insert(random.begin(), random.end());
    std::cout << "[          ] " << GetParam().format.name << " " << GetParam().kind << ": " << w
              << " modifying calls; KALVIO_CRASH_SEED=" << seed << " gives the random kill points";
    for (uint64_t n : random)
        std::cout << " " << n;
    std::cout << std::endl;
    RecordProperty("writes", std::to_string(w));
    RecordProperty("seed", std::to_string(seed));

    size_t i = 0;
    for (uint64_t n : points) {
        SCOPED_TRACE(std::string(kKillAtWrite) + "=" + std::to_string(n) + " of " + std::to_string(w));
        // every third kill point also kills the rollback, at one of its first three writes
        uint64_t recoveryKill = i % 3 == 1 ? 1 + (i / 3) % 3 : 0;
        ++i;
        checkAfterKill(killAt(n), recoveryKill);
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[          ] " << points.size() << " kill points in " << seconds << " s" << std::endl;

    // Power cuts: the commit's last calls, a spread, random points.
    started = std::chrono::steady_clock::now();
    std::set<uint64_t> cuts;
    for (uint64_t back = 0; back < 4 && back < w; ++back)
        cuts.insert(w - back);
    for (uint64_t k = 1; k < 6; ++k)
        cuts.insert(std::max<uint64_t>(1, w * k / 6));
    for (uint64_t k = 0; k < randomPoints; ++k)
        cuts.insert(anyWrite(rng));
    i = 0;
    for (uint64_t n : cuts) {
        const std::string how = i++ % 2 == 0 ? std::string("drop") : "tear:" + std::to_string(rng() % 1000000);
        SCOPED_TRACE(std::string(kKillAtWrite) + "=" + std::to_string(n) + " of " + std::to_string(w) + ", " +
                     kPowerCut + "=" + how);
        checkAfterKill(powerCutAt(n, how), 0);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[          ] " << cuts.size() << " power cuts in " << seconds << " s" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashDuringWrite, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                             return std::string(info.param.format.name) + "_" + info.param.kind;
                         });

} // namespace
