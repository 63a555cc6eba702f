// Moving through a data set of 1,000,000 records: next() from the first to the last record,
// with and without reading a field of each, and jumps to random positions. Prints the cost per
// move. Tables: one held in memory (the data set's own cost), and, when the engines can make
// them, a dBASE file and a keyed Paradox file of the same size in a temporary folder.
//
//   bench_data [records]        (default 1000000)
#include "support/memory_table.h"
#include "data/tabledataset.h"
#include "engine/tables/tables.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

using namespace kalvio;
using namespace kalvio::data;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<FieldDef> benchFields()
{
    std::vector<FieldDef> f(3);
    f[0].name = "NR";
    f[0].type = FieldType::Long;
    f[1].name = "NAME";
    f[1].type = FieldType::Alpha;
    f[1].size = 20;
    f[2].name = "BETRAG";
    f[2].type = FieldType::Number;
    return f;
}

Record benchRecord(uint64_t i)
{
    return {Value(int64_t(i)), Value("Name " + std::to_string(i % 1000)), Value(double(i) / 4)};
}

double nsPer(Clock::duration d, uint64_t n)
{
    return n ? std::chrono::duration<double, std::nano>(d).count() / double(n) : 0;
}

void run(const char* what, TableDataSet& ds)
{
    auto t0 = Clock::now();
    ds.open();
    auto tOpen = Clock::now() - t0;
    uint64_t n = ds.recordCount();
    std::printf("%s: %llu records, open %.2f ms\n", what, (unsigned long long)n,
                std::chrono::duration<double, std::milli>(tOpen).count());

    // next() alone: the moves a navigator or a grid makes.
    ds.first();
    uint64_t moves = 0;
    t0 = Clock::now();
    while (!ds.eof()) {
        ds.next();
        ++moves;
    }
    auto d = Clock::now() - t0;
    std::printf("  next, no field read:     %8.1f ns per move (%llu moves)\n", nsPer(d, moves), (unsigned long long)moves);

    // next() and reading the key field of every record (each record read from the table).
    ds.first();
    moves = 0;
    int64_t sum = 0;
    Field& nr = ds.field(0);
    t0 = Clock::now();
    while (!ds.eof()) {
        sum += nr.value().asInt();
        ds.next();
        ++moves;
    }
    d = Clock::now() - t0;
    std::printf("  next + read a field:     %8.1f ns per move (checksum %lld)\n", nsPer(d, moves), (long long)sum);

    // Jumps to random positions, as a grid's scroll bar does.
    std::mt19937_64 rng(42);
    const uint64_t jumps = std::min<uint64_t>(n, 200000);
    std::vector<int64_t> targets(jumps);
    for (auto& t : targets)
        t = int64_t(rng() % n);
    t0 = Clock::now();
    for (int64_t t : targets)
        ds.moveTo(t);
    d = Clock::now() - t0;
    std::printf("  random jump:             %8.1f ns per move (%llu jumps)\n", nsPer(d, jumps), (unsigned long long)jumps);
    sum = 0;
    t0 = Clock::now();
    for (int64_t t : targets) {
        ds.moveTo(t);
        sum += nr.value().asInt();
    }
    d = Clock::now() - t0;
    std::printf("  random jump + read:      %8.1f ns per move (checksum %lld)\n", nsPer(d, jumps), (long long)sum);
    ds.close();
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;

    {
        auto mem = std::make_shared<testing::MemoryTable>(benchFields(), 1);
        mem->reserve(n);
        for (uint64_t i = 0; i < n; ++i)
            mem->rows().push_back(benchRecord(i));
        TableDataSet ds;
        ds.setTableOpener([mem](const std::string&, const std::string&, const OpenOptions&) {
            return std::make_unique<testing::SharedTable>(mem);
        });
        run("in-memory table (keyed)", ds);
    }

    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("kalvio-bench-data-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"BENCH.DBF", "BENCH.DB"}) {
        try {
            auto fields = benchFields();
            if (std::string(name) == "BENCH.DB")
                fields[0].key = true;
            auto t0 = Clock::now();
            {
                auto t = createTable(dir, name, fields);
                for (uint64_t i = 0; i < n; ++i)
                    t->insertRecord(benchRecord(i));
                t->flush();
            }
            std::printf("\n%s: created with %llu records in %.1f s\n", name, (unsigned long long)n,
                        std::chrono::duration<double>(Clock::now() - t0).count());
            TableDataSet ds;
            ds.setDatabaseName(dir.string());
            ds.setTableName(name);
            run(name, ds);
        } catch (const std::exception& e) {
            std::printf("\n%s: skipped (%s)\n", name, e.what());
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
