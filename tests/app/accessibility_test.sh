#!/bin/sh
# Runs Kalvio under Xvfb with an AT-SPI bus and checks it with accessibility_check.py.
# Usage: accessibility_test.sh KALVIO CORPUS_DIR   (KALVIO_CORPUS in the environment wins)
# Exit 77 (skipped) only when the corpus folder is absent; missing tools are a failure.
KALVIO="$1"
CORPUS="${KALVIO_CORPUS:-$2}"
HERE="$(cd "$(dirname "$0")" && pwd)"
[ -d "$CORPUS" ] || { echo "no corpus at $CORPUS (set KALVIO_CORPUS)"; exit 77; }
. "$HERE/x_session.sh"
DIR="$(mktemp -d)"
trap 'rm -rf "$DIR"' EXIT
cp "$CORPUS/paradox/Rparadox/extdata/TypSammlung.DB" "$CORPUS/paradox/Rparadox/extdata/TypSammlung.MB" \
   "$CORPUS/paradox/preston/COLL.DB" "$DIR/" && chmod u+w "$DIR"/* || exit 1
cd "$DIR" || exit 1
"$KALVIO" >/dev/null 2>&1 &
APP=$!
/usr/bin/python3 "$HERE/accessibility_check.py"
RC=$?
kill "$APP" 2>/dev/null
kill "$BUS" 2>/dev/null
wait "$APP" 2>/dev/null
exit $RC
