#!/usr/bin/env bash
# desktop-launch.sh DESKTOP_FILE [LIMIT]: the window started from its desktop
# entry (gio launch, as a desktop's launcher does) under an X server of its
# own and a session bus of its own; succeeds when a top-level window titled
# "Orvano" is mapped within 30 s, and prints the program that owns it. With
# LIMIT, it then reads the window through accessibility (AT-SPI) as a screen
# reader would: names the pages' tabs, moves the limit slider to LIMIT, and
# waits until the agent's Limit says so. The window is stopped by the process
# id its X window names. Runs where the package is installed (systemd.sh runs
# it in its container, as root, whom the agent trusts).
set -uo pipefail

# ---- Inside the session bus ----------------------------------------------------
if [[ ${1:-} == --in-session ]]; then
  entry=$2
  limit=$3
  a11y=
  if [[ -n $limit ]]; then
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    a11y=$!
  fi
  gio launch "$entry" || { echo "FAIL: gio launch $entry failed"; exit 1; }
  window=
  for _ in $(seq 150); do
    window=$(xwininfo -root -tree | awk '/"Orvano": \(/ { print $1; exit }')
    [[ -n $window ]] && break
    sleep 0.2
  done
  [[ -n $window ]] || { echo "FAIL: no window titled Orvano within 30 s"; exit 1; }
  pid=$(xprop -id "$window" _NET_WM_PID | awk '{ print $NF }')
  echo "ok: window $window of $(readlink "/proc/$pid/exe") (process $pid)"
  status=0
  if [[ -n $limit ]]; then
    /usr/bin/python3 - "$limit" <<'PY' || status=1
import sys
import time

import pyatspi

limit = int(sys.argv[1])


def nodes(role, name=None):
    desktop = pyatspi.Registry.getDesktop(0)
    queue = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    queue = [app for app in queue if app is not None and app.name == 'orvano']
    found = []
    while queue:
        node = queue.pop(0)
        if node is None:
            continue
        if node.getRoleName() == role and (name is None or node.name == name):
            found.append(node)
        queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
    return found


slider = None
deadline = time.time() + 30
while slider is None and time.time() < deadline:
    try:  # the tree changes under us while the window starts
        sliders = nodes('slider', 'Charge limit')
        if sliders and sliders[0].getState().contains(pyatspi.STATE_SENSITIVE):
            slider = sliders[0]
    except Exception:
        pass
    time.sleep(0.2)
if slider is None:
    print('FAIL: no usable limit slider within 30 s (is the agent there?)')
    sys.exit(1)
# Each page has a tab in the title's two switchers (wide, narrow) and in the bar.
print('ok: pages ' + ', '.join(sorted({tab.name for tab in nodes('page tab')})))
slider.queryValue().currentValue = limit
print(f'ok: the slider moved to {limit}')
PY
    for _ in $(seq 50); do
      [[ $(busctl get-property org.orvano.Agent1 /org/orvano/Agent1 org.orvano.Agent1 Limit 2>/dev/null) == "x $limit" ]] &&
        break
      sleep 0.2
    done
  fi
  kill "$pid"
  [[ -n $a11y ]] && kill "$a11y"
  exit $status
fi

# ---- Outside: the X server and the session bus -------------------------------------
entry=$1
limit=${2:-}
for tool in Xvfb xwininfo xprop gio dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
if [[ -n $limit ]]; then
  if [[ ! -x /usr/libexec/at-spi-bus-launcher ]] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: AT-SPI or pyatspi is missing"
    exit 77
  fi
fi
work=$(mktemp -d /tmp/orvano-launch-XXXXXX)
server=
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
# -displayfd takes the first display whose abstract socket it can bind (it
# writes no lock file): that socket stays on, or another X server in the same
# network namespace could take the same number and replace our socket in /tmp.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
server=$!
display=
read -r -t 30 display <"$work/display" || true
[[ -n $display ]] || { echo "FAIL: Xvfb named no display within 30 s"; exit 1; }
export DISPLAY=:$display GSK_RENDERER=cairo HOME=$work XDG_CONFIG_HOME=$work/config
if [[ -n $limit ]]; then
  export GTK_A11Y=atspi NO_AT_BRIDGE=0
else
  export GTK_A11Y=none
fi
dbus-run-session -- bash "${BASH_SOURCE[0]}" --in-session "$entry" "$limit"
