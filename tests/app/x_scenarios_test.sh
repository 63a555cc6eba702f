#!/bin/sh
# Real mouse and keys on Kalvio under Xvfb with a window manager: x_scenarios.py clicks and types
# with xdotool where AT-SPI says the controls are, and reads the table file with kalvio-tool after
# every step.
# Usage: x_scenarios_test.sh KALVIO KALVIO_TOOL CORPUS_DIR   (KALVIO_CORPUS in the environment wins)
# Exit 77 (skipped) only when the corpus folder is absent; missing tools are a failure.
KALVIO="$1"
TOOL="$2"
CORPUS="${KALVIO_CORPUS:-$3}"
HERE="$(cd "$(dirname "$0")" && pwd)"
[ -d "$CORPUS" ] || { echo "no corpus at $CORPUS (set KALVIO_CORPUS)"; exit 77; }
X_TOOLS="xdotool matchbox-window-manager"
. "$HERE/x_session.sh"
WORK="$(mktemp -d)"
trap 'kill $WM $BUS 2>/dev/null; rm -rf "$WORK"' EXIT
# Alt+F4 closes a window, as on the desktops users have.
printf '<alt>F4=close\n' > "$WORK/kbdconfig"
matchbox-window-manager -use_titlebar yes -kbdconfig "$WORK/kbdconfig" >/dev/null 2>&1 &
WM=$!
export KALVIO_NO_SYNC=1
/usr/bin/python3 "$HERE/x_scenarios.py" "$KALVIO" "$TOOL" "$CORPUS" "$WORK"
