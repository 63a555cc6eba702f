// Writes the dBASE anchor table of the PostgreSQL benchmark (run.sh): the six anchor fields,
// deterministic rows with umlauts in names, blank dates and negative amounts.
//
//   bench_pg_anchor FILE [ROWS]     (default 1,000,000 rows)
#include "anchor_dbf.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace kalvio::bench;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Aufruf: bench_pg_anchor DATEI [DATENSÄTZE]\n");
        return 1;
    }
    const uint32_t rows = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1000000;
    FILE* f = startAnchorTable(argv[1], rows);
    static const char* names[] = {"Jürgen Weiß", "Anna Müller", "Ole Jensen", "Änne Groß", "Bernd Schäfer"};
    std::mt19937 rng(7);
    std::vector<char> r(kAnchorRecordLength);
    char tmp[64];
    for (uint32_t i = 0; i < rows; ++i) {
        std::memset(r.data(), ' ', r.size());
        std::snprintf(tmp, sizeof tmp, "%10u", i + 1);
        std::memcpy(&r[1], tmp, 10);
        std::string name = cp1252(names[rng() % 5]);
        std::memcpy(&r[11], name.data(), name.size());
        std::snprintf(tmp, sizeof tmp, "%12.2f", (double(rng() % 200000000) - 50000000.0) / 100.0);
        std::memcpy(&r[31], tmp, 12);
        if (rng() % 10) {
            std::snprintf(tmp, sizeof tmp, "%04u%02u%02u", 1930 + unsigned(rng() % 80), 1 + unsigned(rng() % 12),
                          1 + unsigned(rng() % 28));
            std::memcpy(&r[43], tmp, 8);
        }
        r[51] = (rng() & 1) ? 'T' : 'F';
        int n = std::snprintf(tmp, sizeof tmp, "Notiz %u", unsigned(rng() % 100000));
        std::memcpy(&r[52], tmp, size_t(n));
        std::fwrite(r.data(), 1, r.size(), f);
    }
    std::fputc(0x1A, f);
    std::fclose(f);
    return 0;
}
