#!/bin/sh
# install_test.sh CMAKE BUILD_DIR VERSION: installs the build into a temporary prefix and checks
# what arrived. Missing validators are a failure: the test set-up installs them.
set -u
CMAKE=$1
BUILD=$2
VERSION=$3
ID=de.kalvio.Kalvio

PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kalvio-install.XXXXXX") || exit 1
trap 'rm -rf "$PREFIX"' EXIT
failures=0
fail() {
  echo "FEHLER: $*"
  failures=$((failures + 1))
}

if ! "$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$PREFIX.log" 2>&1; then
  cat "$PREFIX.log"
  rm -f "$PREFIX.log"
  echo "FEHLER: cmake --install schlug fehl"
  exit 1
fi
rm -f "$PREFIX.log"

# The files, each where the desktop and man look for it.
for f in bin/Kalvio bin/kalvio-tool; do
  [ -f "$PREFIX/$f" ] && [ -x "$PREFIX/$f" ] || fail "$f fehlt oder ist nicht ausführbar"
done
for f in share/applications/$ID.desktop share/metainfo/$ID.metainfo.xml share/mime/packages/kalvio-mime.xml \
         share/icons/hicolor/scalable/apps/$ID.svg share/man/man1/Kalvio.1 share/man/man1/kalvio-tool.1 \
         share/doc/Kalvio/LICENSE share/doc/Kalvio/README.md; do
  [ -s "$PREFIX/$f" ] || fail "$f fehlt"
done
# Each PNG has the size its folder names (width and height from the PNG header).
for size in 16 22 24 32 48 64 128 256; do
  png="$PREFIX/share/icons/hicolor/${size}x${size}/apps/$ID.png"
  if [ ! -s "$png" ]; then
    fail "Symbol ${size}x${size} fehlt"
    continue
  fi
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$dims" = "${size}x${size}" ] || fail "Symbol ${size}x${size} ist $dims groß"
done
# Only the two programs go to bin, and nothing of the build (libraries, test programs, headers).
extra=$(cd "$PREFIX" && find . -type f ! -path './share/*' ! -path ./bin/Kalvio ! -path ./bin/kalvio-tool)
[ -z "$extra" ] || fail "unerwartet installiert: $extra"

# The installed programs run and name the project's version (no display needed).
out=$(QT_QPA_PLATFORM=offscreen "$PREFIX/bin/Kalvio" --version 2>&1)
[ "$out" = "Kalvio $VERSION" ] || fail "Kalvio --version: '$out'"
out=$("$PREFIX/bin/kalvio-tool" --version 2>&1)
rc=$?
[ $rc -eq 0 ] && echo "$out" | grep -q -F "$VERSION" || fail "kalvio-tool --version (Rückgabe $rc): '$out'"

# The validators of the desktop entry, the metainfo and the manual pages.
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$PREFIX/share/applications/$ID.desktop" 2>&1) && [ -z "$out" ] ||
    fail "desktop-file-validate: $out"
else
  fail "desktop-file-validate fehlt (Paket desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net "$PREFIX/share/metainfo/$ID.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
  # The entry, the metainfo and the icon together, as a software centre reads them.
  out=$(appstreamcli validate-tree --no-net "$PREFIX" 2>&1) || fail "appstreamcli validate-tree: $out"
  grep -q "<release version=\"$VERSION\"" "$PREFIX/share/metainfo/$ID.metainfo.xml" ||
    fail "metainfo nennt keine Ausgabe $VERSION"
else
  fail "appstreamcli fehlt (Paket appstream)"
fi
command -v man >/dev/null || fail "man fehlt (Paket man-db)"
for page in Kalvio.1 kalvio-tool.1; do
  [ -f "$PREFIX/share/man/man1/$page" ] && command -v man >/dev/null || continue
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$PREFIX/share/man/man1/$page" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man $page: $out"
done

# The file type package builds into a MIME database that knows Paradox tables.
if command -v update-mime-database >/dev/null; then
  cp -r "$PREFIX/share/mime" "$PREFIX/mime-check"
  out=$(update-mime-database "$PREFIX/mime-check" 2>&1) || fail "update-mime-database: $out"
  [ -s "$PREFIX/mime-check/application/x-paradox.xml" ] || fail "MIME-Datenbank ohne application/x-paradox"
else
  fail "update-mime-database fehlt (Paket shared-mime-info)"
fi

if [ $failures -ne 0 ]; then
  echo "$failures Fehler"
  exit 1
fi
echo "Installation vollständig: $(cd "$PREFIX" && find . -type f | wc -l) Dateien"
