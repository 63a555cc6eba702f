#!/bin/sh
# Runs Kalvio under Xvfb with an AT-SPI bus and checks it with accessibility_check.py.
# Usage: accessibility_test.sh KALVIO CORPUS_DIR   (KALVIO_CORPUS in the environment wins)
# Exit 77 (skipped) only when the corpus folder is absent; missing tools are a failure.
KALVIO="$1"
CORPUS="${KALVIO_CORPUS:-$2}"
HERE="$(cd "$(dirname "$0")" && pwd)"
[ -d "$CORPUS" ] || { echo "no corpus at $CORPUS (set KALVIO_CORPUS)"; exit 77; }
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || { echo "missing $tool (scripts/test.sh installs it)"; exit 1; }
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "missing python3-pyatspi (scripts/test.sh installs it)"; exit 1; }
if [ -z "$KALVIO_A11Y_INNER" ]; then
  export KALVIO_A11Y_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- sh "$0" "$@"
fi
DIR="$(mktemp -d)"
trap 'rm -rf "$DIR"' EXIT
cp "$CORPUS/paradox/Rparadox/extdata/TypSammlung.DB" "$CORPUS/paradox/Rparadox/extdata/TypSammlung.MB" \
   "$CORPUS/paradox/preston/COLL.DB" "$DIR/" && chmod u+w "$DIR"/* || exit 1
cd "$DIR" || exit 1
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_QPA_PLATFORM=xcb
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
BUS=$!
sleep 1
"$KALVIO" >/dev/null 2>&1 &
APP=$!
/usr/bin/python3 "$HERE/accessibility_check.py"
RC=$?
kill "$APP" 2>/dev/null
kill "$BUS" 2>/dev/null
wait "$APP" 2>/dev/null
exit $RC
