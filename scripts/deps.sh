#!/usr/bin/env bash
# Installs the Debian packages Kalvio needs, when some are missing:
#   scripts/deps.sh run    building and running (compiler, CMake, Qt, SQLite, libpq)
#   scripts/deps.sh test   the same, and what the tests use as independent readers, writers and
#                          servers (GoogleTest, pxlib, dbf tools, Xvfb, AT-SPI, PostgreSQL, ...)
# Nothing missing: no package manager is called at all.
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  libsqlite3-dev libpq-dev
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3
  fonts-dejavu-core xvfb xauth matchbox-window-manager x11-apps imagemagick xdotool
  at-spi2-core python3-pyatspi dbus-x11
  pxlib-dev python3-dbf python3-dbfread libdbd-xbase-perl gdal-bin
  clang libclang-rt-14-dev
  desktop-file-utils appstream man-db groff-base
  postgresql pgdbf
)

case "${1:-run}" in
  run) wanted=("${RUN_PACKAGES[@]}") ;;
  test) wanted=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "Aufruf: scripts/deps.sh [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

echo "Installiere fehlende Pakete: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=300 update -q
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -q "${missing[@]}"
