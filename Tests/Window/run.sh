#!/bin/sh
# run.sh ORVANO OUT: the window test inside its own X server and session bus.
set -eu
here=$(dirname "$0")
for tool in xvfb-run dbus-run-session dbus-daemon /usr/libexec/at-spi-bus-launcher /usr/bin/import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi, dbusmock' 2>/dev/null || { echo "SKIP: pyatspi or dbusmock is missing"; exit 77; }
cd "$here"
exec xvfb-run -a -s '-screen 0 1280x900x24' dbus-run-session -- /usr/bin/python3 window_test.py "$1" "$2"
