// SQL over table files against native SQLite, on a generated dBASE III table and a keyed Paradox
// table of 1,000,000 records (same rows in a native SQLite table in the same run):
//   - SELECT COUNT(*), SUM(AMOUNT)                 target: within 1.5x native
//   - WHERE key = ? on the keyed table              target: < 1 ms each
//   - a repeated detail query with an equality filter on a column without index (the first run
//     builds the in-memory index)                   target: < 1 ms each after the first
//   - UPDATE of every record                        target: within 3x native
//   - INSERT ... SELECT of every record into a new table of the same fields
//   - single writes: one updateRecord outside a series (a grid post), median and 90th percentile
//
// Whole-table writes print CPU seconds and the wall clock next to them: what a write waits for
// on the disk (the syncs of the journal and of the table) is wall time, not CPU time.
//   bench_sql [folder] [records]   (default /tmp/kalvio-bench-sql, 1000000; files are rewritten,
//                                   the Paradox table is reused when it has the right size)
#include "anchor_dbf.h"
#include "bench_clock.h"
#include "engine/error.h"
#include "engine/sql/sql_session.h"
#include "engine/tables/tables.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::bench;

namespace {

// Best CPU time of `runs` runs.
double best(int runs, const std::function<void()>& f)
{
    double b = 1e30;
    for (int i = 0; i < runs; ++i) {
        double t0 = cpuSeconds();
        f();
        b = std::min(b, cpuSeconds() - t0);
    }
    return b;
}

// CPU and wall seconds of one run.
struct Cost {
    double cpu = 0, wall = 0;
};

Cost once(const std::function<void()>& f)
{
    const double c0 = cpuSeconds();
    const auto w0 = Clock::now();
    f();
    return {cpuSeconds() - c0, seconds(w0, Clock::now())};
}

// The engine alone: every record read, and every record written back with AMOUNT changed (as
// one series of writes, the way an SQL statement makes them).
void engineFloor(const fs::path& folder, const char* name, size_t amountField)
{
    auto t = openTable(folder, name);
    Record r;
    uint64_t n = t->recordCount();
    double read = best(3, [&] {
        for (uint64_t i = 0; i < n; ++i)
            t->readRecord(i, r);
    });
    Cost write = once([&] {
        t->beginWrites();
        for (uint64_t i = 0; i < n; ++i) {
            t->readRecord(i, r);
            auto d = r[amountField].toDouble();
            r[amountField] = Value(d ? *d : 0.0);
            t->updateRecord(i, r);
        }
        t->flush();
    });
    std::printf("  engine alone (%s): read all %.3f s, read+update all %.3f s (wall %.3f s)\n", name, read, write.cpu,
                write.wall);
}

// INSERT ... SELECT of every record of `from` into `to`, a new table of the same fields, through
// a fresh session; the table is made before the clock starts.
Cost insertAll(const fs::path& folder, const char* from, const char* to, const std::string& statement)
{
    try {
        dropTable(folder, to);
    } catch (const Error&) {
    }
    createTable(folder, to, openTable(folder, from)->fields());
    Cost c = once([&] {
        sql::SqlSession s(folder);
        s.execute(statement);
    });
    if (openTable(folder, to)->recordCount() != openTable(folder, from)->recordCount())
        throw Error(std::string("INSERT: ") + to + " has not every record of " + from);
    return c;
}

// Single writes as a grid posts them: `posts` times one updateRecord of a random record outside
// a series (each its own transaction), AMOUNT changed. Prints the median and 90th percentile of
// the wall time of the updateRecord call, and the mean CPU time. The system's writing of what
// the whole-table writes before left behind is waited for first (it would delay the syncs).
void singlePosts(const fs::path& folder, const char* name, size_t amountField, int posts)
{
    ::sync();
    auto t = openTable(folder, name);
    const uint64_t n = t->recordCount();
    std::mt19937_64 rng(11);
    Record r;
    std::vector<double> wall;
    double cpu = 0;
    for (int i = 0; i < posts + 5; ++i) {
        const uint64_t pos = rng() % n;
        t->readRecord(pos, r);
        auto d = r[amountField].toDouble();
        r[amountField] = Value((d ? *d : 0.0) + 1);
        Cost c = once([&] { t->updateRecord(pos, r); });
        if (i < 5)
            continue;  // warm-up
        wall.push_back(c.wall);
        cpu += c.cpu;
    }
    std::sort(wall.begin(), wall.end());
    std::printf("  single post (%s, updateRecord outside a series, %d posts): median %.3f ms, 90th percentile %.3f ms "
                "wall; CPU %.3f ms each\n",
                name, posts, wall[wall.size() / 2] * 1e3, wall[wall.size() * 9 / 10] * 1e3, cpu / posts * 1e3);
}

struct Row {
    uint32_t id;
    std::string name;  // UTF-8
    int64_t cents;
    int y, m, d;
    bool ok;
    std::string note;
};

Row makeRow(std::mt19937_64& rng, uint32_t i)
{
    static const char* first[] = {"Anna", "Bernd", "Clara", "Dieter", "Eva", "Frank", "Greta", "Hans", "Ilse", "Jürgen"};
    static const char* last[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker"};
    Row r;
    r.id = i + 1;
    r.name = std::string(first[rng() % 10]) + " " + last[rng() % 8];
    r.cents = int64_t(rng() % 100000000);
    r.y = 1940 + int(rng() % 70);
    r.m = 1 + int(rng() % 12);
    r.d = 1 + int(rng() % 28);
    r.ok = rng() % 2;
    r.note = "Bemerkung " + std::to_string(rng() % 100000);
    return r;
}

// The dBASE III file written byte by byte, and the same rows in a native SQLite file.
void generate(const fs::path& dbf, const fs::path& native, uint32_t rows)
{
    const int reclen = kAnchorRecordLength;
    FILE* f = startAnchorTable(dbf, rows);

    fs::remove(native);
    sqlite3* db = nullptr;
    sqlite3_open(native.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount NUMERIC, born TEXT, ok INTEGER, note TEXT);"
                     "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);

    std::mt19937_64 rng(42);
    std::vector<char> rec(static_cast<size_t>(reclen), char(0));
    char tmp[64];
    for (uint32_t i = 0; i < rows; ++i) {
        Row r = makeRow(rng, i);
        std::memset(rec.data(), ' ', rec.size());
        std::snprintf(tmp, sizeof tmp, "%10u", r.id);
        std::memcpy(&rec[1], tmp, 10);
        std::string n = cp1252(r.name);
        std::memcpy(&rec[11], n.data(), std::min<size_t>(n.size(), 20));
        std::snprintf(tmp, sizeof tmp, "%12.2f", double(r.cents) / 100);
        std::memcpy(&rec[31], tmp, 12);
        std::snprintf(tmp, sizeof tmp, "%04d%02d%02d", r.y, r.m, r.d);
        std::memcpy(&rec[43], tmp, 8);
        rec[51] = r.ok ? 'T' : 'F';
        std::memcpy(&rec[52], r.note.data(), std::min<size_t>(r.note.size(), 40));
        std::fwrite(rec.data(), 1, rec.size(), f);

        char born[16];
        std::snprintf(born, sizeof born, "%04d-%02d-%02d", r.y, r.m, r.d);
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.2f", double(r.cents) / 100);
        sqlite3_bind_int64(ins, 1, r.id);
        sqlite3_bind_text(ins, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, amount, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, born, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 5, r.ok);
        sqlite3_bind_text(ins, 6, r.note.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    std::fputc(0x1A, f);
    std::fclose(f);
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The keyed Paradox table (ID key, NAME, AMOUNT as money, BORN, GRP): made through the engine.
void makeParadox(const fs::path& folder, uint32_t rows)
{
    try {
        auto t = openTable(folder, "P.DB");
        if (t->recordCount() == rows)
            return;
    } catch (const Error&) {
    }
    try {
        dropTable(folder, "P.DB");
    } catch (const Error&) {
    }
    std::vector<FieldDef> fields(5);
    fields[0] = {"ID", FieldType::Long, 0, 0, true};
    fields[1] = {"NAME", FieldType::Alpha, 20};
    fields[2] = {"AMOUNT", FieldType::Currency};
    fields[3] = {"BORN", FieldType::Date};
    fields[4] = {"GRP", FieldType::Long};
    auto t = createTable(folder, "P.DB", fields);
    std::mt19937_64 rng(42);
    auto t0 = Clock::now();
    t->beginWrites();
    for (uint32_t i = 0; i < rows; ++i) {
        Row r = makeRow(rng, i);
        t->insertRecord({Value(int64_t(r.id)), Value(r.name), Value(double(r.cents) / 100),
                         Value(Date{daysFromCivil(r.y, r.m, r.d)}), Value(int64_t(r.id / 20))});
    }
    t->flush();
    std::printf("  (Paradox table of %u records made in %.1f s)\n", rows, seconds(t0, Clock::now()));
}

std::string firstRow(sql::Cursor& c)
{
    std::string s;
    if (c.step())
        for (size_t i = 0; i < c.columnCount(); ++i) {
            Value v = c.value(i);
            s += (i ? " | " : "");
            s += v.kind() == Value::Kind::Float ? std::to_string(v.asFloat())
                 : v.kind() == Value::Kind::Int ? std::to_string(v.asInt())
                                                 : "?";
        }
    return s;
}

std::string nativeFirstRow(sqlite3* db, const char* q)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, q, -1, &st, nullptr);
    std::string s;
    if (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            s += (i ? " | " : "") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    sqlite3_finalize(st);
    return s;
}

size_t countRows(sql::Cursor& c)
{
    size_t n = 0;
    while (c.step())
        ++n;
    return n;
}

// Mean time of `n` runs of a statement with one parameter taking random values in [lo, hi].
double meanLookup(sql::SqlSession& s, const std::string& q, const char* param, int64_t lo, int64_t hi, int n,
                  size_t& rowsSeen)
{
    std::mt19937_64 rng(7);
    rowsSeen = 0;
    double t0 = cpuSeconds();
    for (int i = 0; i < n; ++i) {
        int64_t v = lo + int64_t(rng() % uint64_t(hi - lo + 1));
        auto c = s.openQuery(q, {{param, Value(v)}});
        rowsSeen += countRows(*c);
    }
    return (cpuSeconds() - t0) / n;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/kalvio-bench-sql");
    uint32_t rows = argc > 2 ? uint32_t(std::stoul(argv[2])) : 1000000u;
    fs::create_directories(folder);
    try {
        std::printf("SQL benchmark, %u records, folder %s\n", rows, folder.c_str());
        double t0 = cpuSeconds();
        generate(folder / "T.DBF", folder / "t.sqlite", rows);
        std::printf("  (dBASE file and native SQLite table written in %.1f s)\n", (cpuSeconds() - t0));

        sqlite3* native = nullptr;
        sqlite3_open((folder / "t.sqlite").c_str(), &native);
        sqlite3_exec(native, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        const char* nativeSum = "SELECT COUNT(*), SUM(amount) FROM t";
        nativeFirstRow(native, nativeSum);  // warm-up
        double tNative = best(3, [&] { nativeFirstRow(native, nativeSum); });
        std::printf("\nCOUNT/SUM native SQLite:       %8.3f s   [%s]\n", tNative, nativeFirstRow(native, nativeSum).c_str());

        std::string sum;
        double tDbf = best(3, [&] {
            sql::SqlSession s(folder);
            auto c = s.openQuery("SELECT COUNT(*), SUM(AMOUNT) FROM \"t.dbf\"");
            sum = firstRow(*c);
        });
        std::printf("COUNT/SUM dBASE via SQL:       %8.3f s   [%s]  %.2fx native (target 1.5x)\n", tDbf, sum.c_str(),
                    tDbf / tNative);

        {
            sql::SqlSession s(folder);
            size_t seen = 0;
            double t1 = cpuSeconds();
            auto c = s.openQuery("SELECT * FROM \"t.dbf\" WHERE ID = :id", {{"id", Value(int64_t(rows / 2))}});
            seen = countRows(*c);
            double first = (cpuSeconds() - t1);
            double mean = meanLookup(s, "SELECT * FROM \"t.dbf\" WHERE ID = :id", "id", 1, rows, 2000, seen);
            std::printf("detail dBASE WHERE ID = :id:   first %.3f s (builds the index), then %.1f us each (%zu rows in 2000)\n",
                        first, mean * 1e6, seen);
            double nativeMean = 0;
            {
                std::mt19937_64 rng(7);
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(native, "SELECT * FROM t WHERE id = ?", -1, &st, nullptr);
                double t2 = cpuSeconds();
                for (int i = 0; i < 2000; ++i) {
                    sqlite3_bind_int64(st, 1, int64_t(1 + rng() % rows));
                    while (sqlite3_step(st) == SQLITE_ROW) {
                    }
                    sqlite3_reset(st);
                }
                nativeMean = (cpuSeconds() - t2) / 2000;
                sqlite3_finalize(st);
            }
            std::printf("  native SQLite WHERE id = ?:  %.1f us each (prepared once)\n", nativeMean * 1e6);
        }

        Cost nativeUpdate = once([&] {
            sqlite3_exec(native, "UPDATE t SET amount = amount + 1", nullptr, nullptr, nullptr);
        });
        const double tNativeUpdate = nativeUpdate.cpu;
        std::printf("\nUPDATE all native SQLite:      %8.3f s   (wall %.3f s)\n", tNativeUpdate, nativeUpdate.wall);
        Cost dbfUpdate = once([&] {
            sql::SqlSession s(folder);
            s.execute("UPDATE \"t.dbf\" SET AMOUNT = AMOUNT + 1");
        });
        std::printf("UPDATE all dBASE via SQL:      %8.3f s   (wall %.3f s)  %.2fx native (target 3x)\n", dbfUpdate.cpu,
                    dbfUpdate.wall, dbfUpdate.cpu / tNativeUpdate);
        engineFloor(folder, "T.DBF", 2);
        {
            sql::SqlSession s(folder);
            auto c = s.openQuery("SELECT COUNT(*), SUM(AMOUNT) FROM \"t.dbf\"");
            std::printf("  after: [%s], native [%s]\n", firstRow(*c).c_str(), nativeFirstRow(native, nativeSum).c_str());
        }

        sqlite3_exec(native,
                     "DROP TABLE IF EXISTS t2; CREATE TABLE t2(id INTEGER PRIMARY KEY, name TEXT, amount NUMERIC, "
                     "born TEXT, ok INTEGER, note TEXT)",
                     nullptr, nullptr, nullptr);
        Cost nativeInsert = once([&] {
            sqlite3_exec(native, "INSERT INTO t2 SELECT * FROM t", nullptr, nullptr, nullptr);
        });
        std::printf("\nINSERT all native SQLite:      %8.3f s   (wall %.3f s)\n", nativeInsert.cpu, nativeInsert.wall);
        Cost dbfInsert = insertAll(folder, "T.DBF", "T2.DBF", "INSERT INTO \"t2.dbf\" SELECT * FROM \"t.dbf\"");
        std::printf("INSERT all dBASE via SQL:      %8.3f s   (wall %.3f s)  %.2fx native\n", dbfInsert.cpu,
                    dbfInsert.wall, dbfInsert.cpu / nativeInsert.cpu);
        sqlite3_exec(native, "DROP TABLE t2", nullptr, nullptr, nullptr);
        sqlite3_close(native);
        singlePosts(folder, "T.DBF", 2, 200);

        std::printf("\nKeyed Paradox table:\n");
        makeParadox(folder, rows);
        double tPx = best(3, [&] {
            sql::SqlSession s(folder);
            auto c = s.openQuery("SELECT COUNT(*), SUM(AMOUNT) FROM p");
            sum = firstRow(*c);
        });
        std::printf("COUNT/SUM Paradox via SQL:     %8.3f s   [%s]  %.2fx native dBASE-row table\n", tPx, sum.c_str(),
                    tPx / tNative);
        {
            sql::SqlSession s(folder);
            size_t seen = 0;
            double t1 = cpuSeconds();
            auto c = s.openQuery("SELECT * FROM p WHERE ID = :id", {{"id", Value(int64_t(5))}});
            countRows(*c);
            double first = (cpuSeconds() - t1);
            double mean = meanLookup(s, "SELECT * FROM p WHERE ID = :id", "id", 1, rows, 2000, seen);
            std::printf("Paradox WHERE ID = :id (key):  first %.3f s, then %.1f us each (%zu rows in 2000)\n", first,
                        mean * 1e6, seen);
            mean = meanLookup(s, "SELECT COUNT(*) FROM p WHERE ID BETWEEN :id AND :id + 99", "id", 1, rows, 500, seen);
            std::printf("Paradox key range of 100:      %.1f us each\n", mean * 1e6);
            t1 = cpuSeconds();
            c = s.openQuery("SELECT * FROM p WHERE GRP = :g", {{"g", Value(int64_t(7))}});
            countRows(*c);
            first = (cpuSeconds() - t1);
            mean = meanLookup(s, "SELECT * FROM p WHERE GRP = :g", "g", 0, rows / 20, 2000, seen);
            std::printf("detail Paradox WHERE GRP = :g: first %.3f s (builds the index), then %.1f us each (%zu rows in 2000)\n",
                        first, mean * 1e6, seen);
        }
        Cost pxUpdate = once([&] {
            sql::SqlSession s(folder);
            s.execute("UPDATE p SET AMOUNT = AMOUNT + 1");
        });
        std::printf("UPDATE all Paradox via SQL:    %8.3f s   (wall %.3f s)  %.2fx native (target 3x)\n", pxUpdate.cpu,
                    pxUpdate.wall, pxUpdate.cpu / tNativeUpdate);
        engineFloor(folder, "P.DB", 2);
        Cost pxInsert = insertAll(folder, "P.DB", "P2.DB", "INSERT INTO \"p2.db\" SELECT * FROM p");
        std::printf("INSERT all Paradox via SQL:    %8.3f s   (wall %.3f s)  %.2fx native\n", pxInsert.cpu, pxInsert.wall,
                    pxInsert.cpu / nativeInsert.cpu);
        singlePosts(folder, "P.DB", 2, 200);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
