#!/usr/bin/env bash
# Builds Kalvio and starts it (needs a display: X11 or Wayland).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KALVIO_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Kein Bildschirm gefunden (weder DISPLAY noch WAYLAND_DISPLAY gesetzt): Kalvio ist gebaut und startet in einer grafischen Sitzung mit $BUILD/src/app/Kalvio." >&2
  exit 1
fi
exec "$BUILD/src/app/Kalvio" "$@"
