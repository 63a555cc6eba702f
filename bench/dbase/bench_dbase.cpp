// dBASE engine figures on generated dBASE III tables of 1,000 and 1,000,000 records with the six
// fields ID N(10,0), NAME C(20), AMOUNT N(12,2), BORN D, OK L, NOTE C(40) (record length 92):
// open, read every record (all six fields decoded), read random records, append.
//
//   bench_dbase [folder]       (default: /tmp/kalvio-bench-dbase; the tables are rewritten)
#include "anchor_dbf.h"
#include "bench_clock.h"
#include "engine/dbase/dbase.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::bench;

namespace {

// Writes the table's bytes directly (deterministic rows); returns the sum of AMOUNT in cents.
int64_t generate(const fs::path& file, uint32_t rows)
{
    const int reclen = kAnchorRecordLength;
    FILE* f = startAnchorTable(file, rows);
    static const char* first[] = {"Anna", "Bernd", "Clara", "Dieter", "Eva", "Frank", "Greta", "Hans", "Ilse", "Jürgen"};
    static const char* last[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker"};
    std::mt19937_64 rng(42);
    int64_t sum = 0;
    std::vector<char> buf(size_t(reclen) * 4096);
    size_t used = 0;
    char tmp[64];
    for (uint32_t i = 0; i < rows; ++i) {
        char* r = buf.data() + used;
        std::memset(r, ' ', size_t(reclen));
        std::snprintf(tmp, sizeof tmp, "%10u", i + 1);
        std::memcpy(r + 1, tmp, 10);
        std::string name = std::string(first[rng() % 10]) + " " + last[rng() % 8];
        const std::string enc = cp1252(name);
        std::memcpy(r + 11, enc.data(), std::min<size_t>(enc.size(), 20));
        int64_t cents = int64_t(rng() % 200000000) - 50000000;  // -500000.00 .. 1499999.99
        sum += cents;
        std::snprintf(tmp, sizeof tmp, "%12.2f", double(cents) / 100.0);
        std::memcpy(r + 31, tmp, 12);
        if (rng() % 10 == 0) {
            // blank date
        } else {
            std::snprintf(tmp, sizeof tmp, "%04d%02d%02d", int(1930 + rng() % 80), int(1 + rng() % 12), int(1 + rng() % 28));
            std::memcpy(r + 43, tmp, 8);
        }
        r[51] = (rng() & 1) ? 'T' : 'F';
        std::snprintf(tmp, sizeof tmp, "Bemerkung %u zu Datensatz %u", unsigned(rng() % 100000), i + 1);
        std::memcpy(r + 52, tmp, std::min<size_t>(std::strlen(tmp), 40));
        used += size_t(reclen);
        if (used == buf.size()) {
            std::fwrite(buf.data(), 1, used, f);
            used = 0;
        }
    }
    std::fwrite(buf.data(), 1, used, f);
    std::fputc(0x1A, f);
    std::fclose(f);
    return sum;
}

int64_t centsOf(const Value& v)
{
    const std::string& t = v.asDecimal().text;
    int64_t whole = 0, frac = 0;
    bool neg = false;
    size_t i = 0;
    if (t[0] == '-') { neg = true; ++i; }
    for (; i < t.size() && t[i] != '.'; ++i) whole = whole * 10 + (t[i] - '0');
    int digits = 0;
    if (i < t.size()) for (++i; i < t.size(); ++i, ++digits) frac = frac * 10 + (t[i] - '0');
    if (digits == 1) frac *= 10;
    int64_t c = whole * 100 + frac;
    return neg ? -c : c;
}

double timeOpen(const fs::path& folder, const std::string& name, int repeat)
{
    auto a = Clock::now();
    for (int i = 0; i < repeat; ++i) {
        auto t = openTable(folder, name);
        (void)t->fields();
    }
    return seconds(a, Clock::now()) / repeat;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/kalvio-bench-dbase");
    fs::create_directories(folder);
    try {
        auto g0 = Clock::now();
        int64_t sumSmall = generate(folder / "SMALL.DBF", 1000);
        int64_t sumBig = generate(folder / "BIG.DBF", 1000000);
        std::printf("generated 1,000 and 1,000,000 records in %.2f s (BIG.DBF %ju bytes)\n", seconds(g0, Clock::now()),
                    uintmax_t(fs::file_size(folder / "BIG.DBF")));
        (void)sumSmall;

        // Open: header and field descriptors only.
        timeOpen(folder, "BIG.DBF", 50);
        double openSmall = timeOpen(folder, "SMALL.DBF", 2000);
        double openBig = timeOpen(folder, "BIG.DBF", 2000);
        std::printf("open:            1,000 records %8.1f us   1,000,000 records %8.1f us   ratio %.2f\n",
                    openSmall * 1e6, openBig * 1e6, openBig / openSmall);

        // The first recordCount(): one pass over the deletion flags.
        {
            double bestCount = 1e9;
            for (int run = 0; run < 3; ++run) {
                auto t = openTable(folder, "BIG.DBF");
                double c0 = cpuSeconds();
                (void)t->recordCount();
                bestCount = std::min(bestCount, cpuSeconds() - c0);
            }
            std::printf("first count:     %.1f ms CPU (pass over the deletion flags of 1,000,000 records)\n", bestCount * 1e3);
        }

        // Read every record, all six fields decoded; best of three runs (warm page cache).
        double best = 1e9, bestCpu = 1e9;
        for (int run = 0; run < 3; ++run) {
            auto t = openTable(folder, "BIG.DBF");
            auto a = Clock::now();
            double c0 = cpuSeconds();
            uint64_t n = t->recordCount();
            Record r;
            int64_t sum = 0;
            uint64_t nonNull = 0;
            for (uint64_t i = 0; i < n; ++i) {
                t->readRecord(i, r);
                sum += centsOf(r[2]);
                nonNull += !r[3].isNull();
            }
            double s = seconds(a, Clock::now());
            best = std::min(best, s);
            bestCpu = std::min(bestCpu, cpuSeconds() - c0);
            if (sum != sumBig || n != 1000000)
                std::printf("WRONG: count %ju, sum %jd, expected %jd\n", uintmax_t(n), intmax_t(sum), intmax_t(sumBig));
            if (run == 2)
                std::printf("read all:        %ju records, SUM(AMOUNT) = %jd.%02jd (exact), %ju dates\n", uintmax_t(n),
                            intmax_t(sum / 100), intmax_t((sum < 0 ? -sum : sum) % 100), uintmax_t(nonNull));
        }
        std::printf("read all:        wall %.3f s = %.2f million records/s; CPU %.3f s = %.2f million records/s "
                    "(first recordCount() included)\n", best, 1.0 / best, bestCpu, 1.0 / bestCpu);

        // Random records.
        {
            auto t = openTable(folder, "BIG.DBF");
            uint64_t n = t->recordCount();
            std::mt19937_64 rng(7);
            Record r;
            const int k = 200000;
            auto a = Clock::now();
            for (int i = 0; i < k; ++i)
                t->readRecord(rng() % n, r);
            double s = seconds(a, Clock::now());
            std::printf("random record:   %.2f us per record (%d reads)\n", s / k * 1e6, k);
        }

        // Append.
        for (const char* name : {"SMALL.DBF", "BIG.DBF"}) {
            auto t = openTable(folder, name);
            Record r;
            t->readRecord(0, r);
            const int k = 100000;
            auto a = Clock::now();
            for (int i = 0; i < k; ++i) {
                r[0] = Value(int64_t(2000000 + i));
                t->insertRecord(r);
            }
            t->flush();
            double s = seconds(a, Clock::now());
            std::printf("append (%s): %.2f us per record (%d appends, count now %ju)\n", name, s / k * 1e6, k,
                        uintmax_t(t->recordCount()));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
