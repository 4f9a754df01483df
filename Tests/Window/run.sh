#!/bin/bash
# run.sh ORVANO OUT: the window test inside its own X server and session bus.
# The X server picks a free display and names it on a pipe once it accepts
# clients (-displayfd), so a slow start or a display left by another run
# cannot make the window miss it.
set -eu
here=$(dirname "$0")
for tool in Xvfb dbus-run-session dbus-daemon /usr/libexec/at-spi-bus-launcher /usr/bin/import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi, dbusmock' 2>/dev/null || { echo "SKIP: pyatspi or dbusmock is missing"; exit 77; }
cd "$here"

work=$(mktemp -d /tmp/orvano-window-XXXXXX)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" &
server=$!
display=
read -r -t 60 display <"$work/display" || true
[[ -n $display ]] || { echo "FAIL: Xvfb named no display within 60 s"; exit 1; }
DISPLAY=:$display dbus-run-session -- /usr/bin/python3 window_test.py "$1" "$2"
