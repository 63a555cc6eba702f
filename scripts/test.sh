#!/usr/bin/env bash
# Builds Kalvio and runs every test (GUI tests on the offscreen platform). The corpus of real
# table files comes from KALVIO_CORPUS (default: ../shared/corpus beside the clone); without it
# the tests that read it are skipped, and how many per test program is listed at the end.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KALVIO_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/deps.sh" test
# Under CI a compiler warning fails the build.
if [ -n "${CI:-}" ]; then "$ROOT/scripts/build.sh" -DKALVIO_WERROR=ON; else "$ROOT/scripts/build.sh" -DKALVIO_WERROR=OFF; fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
cd "$BUILD"
rc=0
ctest --output-on-failure --timeout 900 || rc=$?
# What was skipped, per test program (the only reason a test may skip: no corpus).
log="$BUILD/Testing/Temporary/LastTest.log"
if [ -f "$log" ]; then
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 }
       /no corpus at / { n[name]++; why[name] = $0; sub(/.*no corpus at/, "no corpus at", why[name]) }
       END { for (t in n) printf "übersprungen in %s: %d (%s)\n", t, n[t], why[t] }' "$log" | sort
fi
exit "$rc"
