#!/usr/bin/env bash
# Copies a generated CSV file of 1,000,000 records into a dBASE table with kalvio-tool, and the
# same file into SQLite with sqlite3's .import, each under /usr/bin/time -v (wall clock and peak
# memory). Usage: bench/csv/bench_csv.sh [BUILD_DIR] [FOLDER]   (see README.md)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
WORK="${2:-$(mktemp -d /tmp/kalvio-bench-csv-XXXXXX)}"
TOOL="$BUILD/tools/kalvio-tool"
cd "$WORK"
rm -f BIG.DBF PART.DBF big.sqlite

# The file is made once per folder. Six columns: integer, text (with a quoted comma now and then), decimal with two places, ISO
# date, logical word, and a German date.
[ -f big.csv ] || /usr/bin/python3 - <<'PY'
import random
r = random.Random(42)
names = ["Müller", "Schmidt", "Schneider, Anna", "Fischer", "Weber", "Meyer", "Wagner", "Becker"]
with open("big.csv", "w", encoding="utf-8", newline="") as f:
    f.write("ID,NAME,AMOUNT,BORN,OK,SEIT\r\n")
    for i in range(1, 1000001):
        name = names[r.randrange(len(names))] + " " + str(r.randrange(1000))
        if "," in name:
            name = '"' + name + '"'
        f.write("%d,%s,%d.%02d,%04d-%02d-%02d,%s,%02d.%02d.%04d\r\n" % (
            i, name, r.randrange(-10**7, 10**7), r.randrange(100),
            r.randrange(1900, 2025), r.randrange(1, 13), r.randrange(1, 29),
            "ja" if r.randrange(2) else "nein",
            r.randrange(1, 29), r.randrange(1, 13), r.randrange(1950, 2025)))
PY
ls -l big.csv

measure() {
    local label="$1"; shift
    /usr/bin/time -v "$@" 2> time.txt >/dev/null || { cat time.txt; exit 1; }
    printf '%-30s wall %s  CPU %s s user + %s s system  peak RSS %s kB\n' "$label" \
        "$(sed -n 's/.*Elapsed (wall clock) time.*: //p' time.txt)" \
        "$(sed -n 's/.*User time (seconds): //p' time.txt)" \
        "$(sed -n 's/.*System time (seconds): //p' time.txt)" \
        "$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)"
}

# The first 200,000 records as well: what grows with the number of records.
head -n 200001 big.csv > part.csv
rm -f PART.DBF
measure "kalvio-tool copy 200k -> .dbf" "$TOOL" copy part.csv PART.DBF
measure "kalvio-tool copy 1M -> .dbf" "$TOOL" copy big.csv BIG.DBF
"$TOOL" schema BIG.DBF
measure "sqlite3 .import" sqlite3 big.sqlite ".import --csv big.csv big"
echo "records: $(sqlite3 big.sqlite 'select count(*) from big') in SQLite, $(("$("$TOOL" dump BIG.DBF | wc -l)" - 1)) in BIG.DBF"
