#!/usr/bin/env bash
# Configures and builds Kalvio into build/ (or $KALVIO_BUILD_DIR), after installing what building
# needs. The tests are built as well when their packages are there (scripts/test.sh installs them).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KALVIO_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/deps.sh" run
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)"
