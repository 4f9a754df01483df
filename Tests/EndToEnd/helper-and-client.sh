#!/usr/bin/env bash
# Starts the built helper with --dry-run on a socket in a temporary folder,
# drives it with orvanoctl (and once with a raw client), and stops it with
# SIGTERM. Usage: helper-and-client.sh HELPER ORVANOCTL
set -uo pipefail

helper=$1
ctl=$2
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
temp_folder e2e
# apply and watch keep the user's settings here, not in the runner's home.
export XDG_CONFIG_HOME=$folder/config
settings=$XDG_CONFIG_HOME/orvano/settings.json

# run EXPECTED_STATUS NAME ARGS...: runs orvanoctl, keeps its output in
# $out and $err, and checks its exit status.
run() {
  local expected=$1 name=$2
  shift 2
  # Another run folder: an agent running on this machine is not this test's.
  out=$("$ctl" "$@" --run-dir "$folder/run" 2>"$folder/stderr")
  local status=$?
  err=$(<"$folder/stderr")
  if [[ $status -ne $expected ]]; then
    fail "$name: exit status $status, expected $expected (stdout: $out; stderr: $err)"
    return 1
  fi
  echo "ok: $name"
}

# ---- Without a helper -----------------------------------------------------
run 3 "no helper: status" status --socket "$socket" && contains "no helper" "$err" "isn't running"
run 2 "usage error" statu --socket "$socket"

# ---- Start on simulated hardware ------------------------------------------
start_helper --dry-run
if [[ $(stat -c %a "$socket") != 666 ]]; then
  fail "socket mode is $(stat -c %a "$socket"), expected 666"
fi

run 0 "hello" hello --socket "$socket" && contains "hello" "$out" "Helper version:   0.3.1"
run 0 "status --json" status --json --socket "$socket" &&
  contains "status --json" "$out" '{"status":{"_0":{'
run 0 "apply" apply --limit 60 --sailing 2 --discharge on --magsafe-led on --socket "$socket" &&
  contains "apply" "$out" "Status:"
run 0 "heartbeat" heartbeat --socket "$socket"
run 0 "apply --top-up" apply --top-up --socket "$socket" && contains "top-up" "$out" "top-up"
run 0 "self-test" self-test --socket "$socket" && contains "self-test" "$out" "Charge inhibit:"
run 1 "second self-test within a minute" self-test --socket "$socket" &&
  contains "second self-test" "$err" "The self test just ran. Try again in a minute."
run 0 "restore" restore --socket "$socket" && contains "restore" "$out" "ok"

# Under --dry-run the helper admits any peer of its own user, not only
# orvanoctl; undecodable lines are answered and the connection is kept.
raw=$(python3 - "$socket" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(sys.argv[1])
s.sendall(b'not json\r\n{"status":{}}\n')
data = b""
while data.count(b"\n") < 2:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.write(data.decode())
PY
)
contains "raw client: undecodable line" "$raw" '{"error":{"_0":"Couldn'"'"'t read that request."}}'
contains "raw client: status after it" "$raw" $'\n{"status":{"_0":{'
contains "raw client: status after it" "$raw" '"version":"0.3.1"'

# ---- watch: applies, keeps the heartbeat, hands back on SIGINT ------------
# It saves the settings it was given, follows settings applied meanwhile by
# another orvanoctl, and a later watch without flags starts from them.
"$ctl" watch --interval 1 --limit 70 --socket "$socket" --run-dir "$folder/run" >"$folder/watch.out" 2>&1 &
watch_pid=$!
sleep 1.5
contains "watch saves its settings" "$(cat "$settings" 2>&1)" '"limit":70'
run 0 "apply while watching" apply --limit 65 --socket "$socket"
sleep 2
kill -INT "$watch_pid"
wait "$watch_pid"
watch_status=$?
watch_out=$(<"$folder/watch.out")
if [[ $watch_status -ne 0 ]]; then
  fail "watch: exit status $watch_status; output: $watch_out"
else
  echo "ok: watch"
fi
contains "watch" "$watch_out" "Watching the Orvano helper"
contains "watch" "$watch_out" "Limit 70%."
contains "watch follows apply" "$watch_out" "Settings changed: limit 70% to 65%."
contains "watch" "$watch_out" "Charging handed back to the system."

"$ctl" watch --interval 1 --socket "$socket" --run-dir "$folder/run" >"$folder/watch2.out" 2>&1 &
watch_pid=$!
sleep 1
kill -TERM "$watch_pid"
wait "$watch_pid"
contains "watch without flags" "$(<"$folder/watch2.out")" "Limit 65%, as last applied."
[[ -z $(find "$XDG_CONFIG_HOME" -name '*.tmp.*') ]] || fail "a temporary settings file was left"

# ---- uninstall under --dry-run: ok first, nothing deleted, still running ---
touch "$folder/marker"
run 0 "uninstall" uninstall --socket "$socket" && contains "uninstall" "$out" "ok"
sleep 1.5  # past the helper's 0.5 s delayed uninstall check
if ! kill -0 "$helper_pid" 2>/dev/null; then
  fail "the helper exited after uninstall under --dry-run"
fi
[[ -S $socket ]] || fail "the socket was removed by uninstall under --dry-run"
[[ -e $folder/marker && -x $helper ]] || fail "uninstall under --dry-run deleted a file"
run 0 "status after uninstall" status --socket "$socket" &&
  contains "status names the pending uninstall" "$out" "Orvano's helper is being removed"
run 1 "apply after uninstall" apply --limit 70 --socket "$socket" &&
  contains "the refusal says how to undo it" "$err" "start the helper again"

# ---- SIGTERM: exit 0, socket gone -------------------------------------------
stop_helper TERM
[[ ! -e $socket ]] || fail "the socket is still there after SIGTERM"
run 3 "status after SIGTERM" status --socket "$socket"

# ---- A socket path the helper cannot use: exit 1 and one line -------------
long_path=$folder/$(printf 'x%.0s' $(seq 110)).sock
timeout 10 "$helper" --dry-run --socket "$long_path" 2>"$folder/long.stderr"
long_status=$?
[[ $long_status -eq 1 ]] || fail "a too-long socket path gave exit status $long_status, expected 1"
contains "too-long socket path" "$(<"$folder/long.stderr")" "Orvano helper couldn't open its socket: "

finish "all end-to-end checks passed"
