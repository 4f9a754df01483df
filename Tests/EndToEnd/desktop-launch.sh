#!/usr/bin/env bash
# desktop-launch.sh DESKTOP_FILE: the window started from its desktop entry
# (gio launch, as a desktop's launcher does) under an X server of its own and
# a session bus of its own; succeeds when a top-level window titled "Orvano"
# is mapped within 30 s, and prints the program that owns it. The window is
# stopped by the process id its X window names. Runs where the package is
# installed (systemd.sh runs it in its container).
set -uo pipefail
entry=$1
for tool in Xvfb xwininfo xprop gio dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
work=$(mktemp -d /tmp/orvano-launch-XXXXXX)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
display=
read -r -t 30 display <"$work/display" || true
[[ -n $display ]] || { echo "FAIL: Xvfb named no display within 30 s"; exit 1; }
export DISPLAY=:$display GSK_RENDERER=cairo GTK_A11Y=none HOME=$work XDG_CONFIG_HOME=$work/config

# In the session: launch, wait for the window, say whose it is, stop it.
# shellcheck disable=SC2016 # expanded by the inner shell
dbus-run-session -- bash -c '
  gio launch "$1" || { echo "FAIL: gio launch $1 failed"; exit 1; }
  for _ in $(seq 150); do
    window=$(xwininfo -root -tree | awk "/\"Orvano\": \(/ { print \$1; exit }")
    [[ -n $window ]] && break
    sleep 0.2
  done
  [[ -n $window ]] || { echo "FAIL: no window titled Orvano within 30 s"; exit 1; }
  pid=$(xprop -id "$window" _NET_WM_PID | awk "{ print \$NF }")
  echo "ok: window $window of $(readlink "/proc/$pid/exe") (process $pid)"
  kill "$pid"
' launch "$entry"
