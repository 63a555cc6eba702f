#!/usr/bin/env bash
# PostgreSQL export benchmark (on demand, not part of the tests): the 1,000,000-record dBASE
# anchor table into a private PostgreSQL server three ways, in the same run on the same server:
#   kalvio-tool copy BIG.DBF postgresql://…?table=k        (binary COPY, streamed)
#   pgdbf BIG.DBF | psql                                   (Debian's converter, -s cp1252)
#   COPY c FROM 'BIG.csv' (FORMAT csv)                     (the server's own CSV load)
# Each is run RUNS times (default 3); the best wall time of each is printed.
#   bench/pg/run.sh [BUILD_DIR]        (default: build)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
RUNS="${RUNS:-3}"
TOOL="$BUILD/tools/kalvio-tool"
BIN="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
DIR="$(mktemp -d /tmp/kpgbench-XXXXXX)"
AS=""
if [ "$(id -u)" = 0 ]; then
  chown nobody:nogroup "$DIR"
  AS="setpriv --reuid=nobody --regid=nogroup --clear-groups"
fi
stop() { $AS "$BIN/pg_ctl" -D "$DIR/data" -m immediate -w stop >/dev/null 2>&1 || true; rm -rf "$DIR"; }
trap stop EXIT
$AS "$BIN/initdb" -D "$DIR/data" -U postgres -A trust -E UTF8 --no-locale >/dev/null
$AS "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/log" -w -o "-k $DIR -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c max_wal_size=4GB" start >/dev/null
URI="postgresql:///postgres?host=$DIR&user=postgres"
export PGOPTIONS="-c client_min_messages=warning"
PSQL=(psql -X -q -v ON_ERROR_STOP=1 -h "$DIR" -U postgres -d postgres)

"$BUILD/bench/pg/bench_pg_anchor" "$DIR/BIG.DBF"
chmod a+r "$DIR/BIG.DBF"

# The CSV holds the same values as the table kalvio-tool loads, written by the server itself.
"$TOOL" copy "$DIR/BIG.DBF" "$URI&table=k" >/dev/null 2>&1
"${PSQL[@]}" -c "COPY k TO '$DIR/BIG.csv' (FORMAT csv)"
"${PSQL[@]}" -c "CREATE TABLE c (LIKE k)"

now() { date +%s.%N; }
best() { sort -n | head -1; }
t_kalvio=(); t_pgdbf=(); t_csv=()
for i in $(seq "$RUNS"); do
  "${PSQL[@]}" -c "DROP TABLE IF EXISTS k; DROP TABLE IF EXISTS big; TRUNCATE c; CHECKPOINT"
  a=$(now); "$TOOL" copy "$DIR/BIG.DBF" "$URI&table=k" 2>/dev/null; b=$(now)
  t_kalvio+=("$(echo "$b - $a" | bc)")
  a=$(now);  pgdbf -s cp1252 "$DIR/BIG.DBF" | "${PSQL[@]}" >/dev/null; b=$(now)
  t_pgdbf+=("$(echo "$b - $a" | bc)")
  a=$(now); "${PSQL[@]}" -c "COPY c FROM '$DIR/BIG.csv' (FORMAT csv)"; b=$(now)
  t_csv+=("$(echo "$b - $a" | bc)")
done
rows=$("${PSQL[@]}" -At -c "SELECT (SELECT count(*) FROM k) || ' ' || (SELECT count(*) FROM big) || ' ' || (SELECT count(*) FROM c)")
k=$(printf '%s\n' "${t_kalvio[@]}" | best); p=$(printf '%s\n' "${t_pgdbf[@]}" | best); c=$(printf '%s\n' "${t_csv[@]}" | best)
echo "rows (kalvio pgdbf csv): $rows"
echo "kalvio-tool copy:     ${t_kalvio[*]}  best $k s"
echo "pgdbf | psql:         ${t_pgdbf[*]}  best $p s"
echo "COPY FROM csv:        ${t_csv[*]}  best $c s"
echo "kalvio / pgdbf: $(echo "scale=2; $k / $p" | bc)   kalvio / csv: $(echo "scale=2; $k / $c" | bc)"
