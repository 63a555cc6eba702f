// Paradox benchmark: open, read all, read at random positions, key search and keyed inserts on
// generated tables of 1,000 and 1,000,000 records. Prints its figures; see README.md.
#include "engine/tables/tables.h"
#include "engine/value.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<FieldDef> fields()
{
    FieldDef key{"Nr", FieldType::Long};
    key.key = true;
    FieldDef name{"Name", FieldType::Alpha, 20};
    FieldDef amount{"Betrag", FieldType::Number};
    FieldDef date{"Datum", FieldType::Date};
    return {key, name, amount, date};
}

Record record(int64_t key)
{
    return {Value(key), Value("Kunde " + std::to_string(key)), Value(double(key) * 1.25),
            Value(Date{730000 + int32_t(key % 3000)})};
}

bool reuse = false;
bool insertsOnly = false;

void bench(const fs::path& dir, int64_t n)
{
    std::string name = "BENCH" + std::to_string(n) + ".DB";
    std::printf("\n== %lld records (%s)\n", (long long)n, name.c_str());
    // Even keys 0, 2, 4, ...: the inserts below use odd keys between them.
    auto t0 = Clock::now();
    if (reuse && fs::exists(dir / name)) {
        std::printf("(table kept from an earlier run)\n");
    } else {
        // One series of writes: the engine holds them in memory until flush().
        auto t = createTable(dir, name, fields());
        t->beginWrites();
        for (int64_t i = 0; i < n; ++i)
            t->insertRecord(record(2 * i));
        t->flush();
    }
    double gen = since(t0);
    if (!reuse)
        std::printf("generate (insert in key order, one series): %.2f s, %.1f us/record, file %.1f MB\n", gen, gen * 1e6 / double(n),
                double(fs::file_size(dir / name)) / 1e6);

    std::mt19937_64 rng(reuse ? std::random_device{}() : 1);
    auto t = openTable(dir, name);
    Record r;
    if (insertsOnly)
        goto inserts;
    {
    const int opens = 200;
    t0 = Clock::now();
    for (int i = 0; i < opens; ++i) {
        auto t = openTable(dir, name);
        if (t->recordCount() < uint64_t(n))
            std::abort();
    }
    std::printf("open + record count: %.1f us\n", since(t0) * 1e6 / opens);
    const int opens2 = n > 100000 ? 5 : 200;
    t0 = Clock::now();
    for (int i = 0; i < opens2; ++i) {
        auto t = openTable(dir, name);
        t->readRecord(0, r);
    }
    std::printf("open + first record (builds the block map): %.1f us\n", since(t0) * 1e6 / opens2);

    t0 = Clock::now();
    for (uint64_t i = 0; i < t->recordCount(); ++i)
        t->readRecord(i, r);
    double all = since(t0);
    std::printf("read all, each read alone (a lock and a look at the files per record): %.3f s, %.0f records/s\n",
                all, double(n) / all);
    // A scan holds one read scope around its reads, as SQL, the grid's pages and the tool do.
    t0 = Clock::now();
    {
        ReadLock scan(*t);
        for (uint64_t i = 0; i < t->recordCount(); ++i)
            t->readRecord(i, r);
    }
    all = since(t0);
    std::printf("read all in one read scope: %.3f s, %.0f records/s\n", all, double(n) / all);

    const int probes = 20000;
    t0 = Clock::now();
    for (int i = 0; i < probes; ++i)
        t->readRecord(rng() % uint64_t(n), r);
    std::printf("read at a random position: %.2f us\n", since(t0) * 1e6 / probes);

    t0 = Clock::now();
    int found = 0;
    for (int i = 0; i < probes; ++i)
        found += t->findKey(Value(int64_t(2 * (rng() % uint64_t(n))))).has_value();
    std::printf("key search (found %d of %d): %.2f us\n", found, probes, since(t0) * 1e6 / probes);

    // Every record read, a number changed and written back, as an UPDATE statement does: in one
    // series of writes (held in memory until flush()), and written through one by one.
    auto bump = [&](uint64_t i) {
        t->readRecord(i, r);
        r[2] = Value(r[2].toDouble().value_or(0) + 1);
        t->updateRecord(i, r);
    };
    t0 = Clock::now();
    t->beginWrites();
    for (uint64_t i = 0; i < uint64_t(n); ++i)
        bump(i);
    t->flush();
    double series = since(t0);
    const uint64_t each = std::min<uint64_t>(uint64_t(n), 20000);
    t0 = Clock::now();
    for (uint64_t i = 0; i < each; ++i)
        bump(i);
    double through = since(t0) / double(each);
    std::printf("update all, one series: %.3f s (%.2f us/record); written through: %.2f us/record\n", series,
                series * 1e6 / double(n), through * 1e6);
    }
inserts:
    t->readRecord(0, r); // the block map is built before the clock starts

    const int inserts = int(std::min<int64_t>(2000, n / 2));
    std::vector<int64_t> keys;
    std::unordered_set<int64_t> used;
    while (keys.size() < size_t(inserts)) {
        int64_t k = 2 * int64_t(rng() % uint64_t(n)) + 1;
        if (used.insert(k).second)
            keys.push_back(k);
    }
    int taken = 0;
    t0 = Clock::now();
    for (int64_t k : keys) {
        try {
            t->insertRecord(record(k));
            ++taken;
        } catch (const std::exception&) {
            // a key an earlier run (--reuse) inserted already
        }
    }
    std::printf("insert into the keyed table (random new keys, %d inserted): %.1f us\n", taken,
                since(t0) * 1e6 / inserts);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path dir;
    bool temp = true, smallOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--small-only")
            smallOnly = true;
        else if (a == "--reuse")
            reuse = true;
        else if (a == "--inserts-only")
            insertsOnly = true;
        else {
            dir = a;
            temp = false;
        }
    }
    if (temp) {
        std::string templ = (fs::temp_directory_path() / "kalvio_bench_px_XXXXXX").string();
        dir = mkdtemp(templ.data());
    }
    fs::create_directories(dir);
    if (!reuse)
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("BENCH", 0) == 0)
                fs::remove(e.path());
    try {
        bench(dir, 1000);
        if (!smallOnly)
            bench(dir, 1000000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (temp)
        fs::remove_all(dir);
    return 0;
}
