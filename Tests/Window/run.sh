#!/bin/bash
# run.sh ORVANO HELPER AGENT ORVANOCTL OUT: the window test inside its own X
# server and session bus, against the real agent and a dry-run helper on a
# private system bus (agent_bus.py). The X server picks a free display and
# names it on a pipe once it accepts clients (-displayfd), so a slow start or
# a display left by another run cannot make the window miss it.
#
# The agent trusts root without asking polkit, and a person's window is never
# root: run as root, the test's programs run as nobody, so every change goes
# through polkit as it would on a desktop.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$5
for tool in Xvfb xwininfo dbus-run-session dbus-daemon umockdev-run setpriv \
  /usr/libexec/at-spi-bus-launcher /usr/bin/import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi, dbusmock' 2>/dev/null || { echo "SKIP: pyatspi or dbusmock is missing"; exit 77; }

# umockdev-run preloads its own library; an address-sanitizer build of the
# agent would otherwise refuse to start because its runtime is not first.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

work=$(mktemp -d /tmp/orvano-window-XXXXXX)
server=
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
as_user=()
if [[ $(id -u) == 0 ]]; then
  chown nobody:nogroup "$work"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
mkfifo "$work/display"
# -displayfd takes the first display whose abstract socket it can bind (it
# writes no lock file): that socket must stay on (no -nolisten local), or a
# second X server on this machine takes the same number and replaces the
# first one's socket in /tmp, and the test's clients reach the wrong server
# or none. No reset when the last client leaves (-noreset): the accessibility
# launchers come and go before the window connects, and a server resetting
# then turns it away.
Xvfb -displayfd 3 -screen 0 1500x1000x24 -nolisten tcp -noreset 3>"$work/display" &
server=$!
display=
read -r -t 60 display <"$work/display" || true
[[ -n $display ]] || { echo "FAIL: Xvfb named no display within 60 s"; exit 1; }
status=0
cd "$work"
DISPLAY=:$display "${as_user[@]}" dbus-run-session -- /usr/bin/python3 \
  "$here/window_test.py" "$1" "$2" "$3" "$4" "$work" "$work/screenshots" || status=$?
mkdir -p "$out"
cp "$work"/screenshots/*.png "$out"/ 2>/dev/null || true
if ((status != 0)); then
  for log in "$work"/window.log "$work"/system/agent.log "$work"/system/helper.log; do
    [[ -s $log ]] && { echo "== $log"; tail -n 60 "$log"; }
  done
fi
exit "$status"
