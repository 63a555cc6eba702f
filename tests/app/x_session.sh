# Sourced by the window tests that need a real X server: checks the tools (and those named in
# X_TOOLS), runs the calling script again inside Xvfb with its own D-Bus session, and there
# starts an AT-SPI bus (its pid in BUS) with Qt's accessibility on and the xcb platform.
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher $X_TOOLS; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || { echo "missing $tool (scripts/test.sh installs it)"; exit 1; }
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "missing python3-pyatspi (scripts/test.sh installs it)"; exit 1; }
if [ -z "$KALVIO_X_INNER" ]; then
  export KALVIO_X_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- sh "$0" "$@"
fi
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_QPA_PLATFORM=xcb
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
BUS=$!
sleep 1
