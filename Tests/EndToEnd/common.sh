# shellcheck shell=bash
# Sourced by the end-to-end scripts: the failure count, a temporary folder,
# and the built helper started on a socket in it and ended on any way out.
# The sourcing script sets `helper` first, and `ctl` when orvanoctl is there
# to tell when the helper answers.

: "${helper:?set by the sourcing script}"
helper_pid=""
failures=0
fail_prefix=""  # a script that runs several times over says which run failed
owned_folder=""

# temp_folder NAME: a new $folder, removed on exit, with $socket in it.
temp_folder() {
  folder=$(mktemp -d "/tmp/orvano-$1-XXXXXX")
  owned_folder=$folder
  socket=$folder/helper.sock
  helper_log=$folder/helper.stderr
}

# stop_running PID...: ends those of the processes that are still running.
stop_running() {
  local pid
  for pid in "$@"; do
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
}

cleanup() {
  stop_running "$helper_pid"
  if [[ -n $owned_folder ]]; then
    rm -rf "$owned_folder"
  fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $fail_prefix$*" >&2
  failures=$((failures + 1))
}

contains() {  # contains NAME TEXT PIECE
  if [[ $2 != *"$3"* ]]; then
    fail "$1: expected to contain \"$3\", got: $2"
  else
    echo "ok: $1"
  fi
}

# Whether the helper is up: it answers orvanoctl, or without orvanoctl its
# socket is there.
helper_answers() {
  if [[ -n ${ctl:-} ]]; then
    "$ctl" status --socket "$socket" >/dev/null 2>&1
  else
    [[ -S $socket ]]
  fi
}

# start_helper ARGUMENTS...: starts the helper with them on $socket, its
# standard error added to $helper_log, and waits up to 10 s for it to answer;
# when it does not, shows what it said and ends the script.
# shellcheck disable=SC2120 # the real helper (emulated laptops) takes none
start_helper() {
  "$helper" "$@" --socket "$socket" 2>>"$helper_log" &
  helper_pid=$!
  for _ in $(seq 100); do
    if helper_answers; then
      return 0
    fi
    if ! kill -0 "$helper_pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "FAIL: ${fail_prefix}the helper did not answer on $socket; its stderr:" >&2
  cat "$helper_log" >&2
  exit 1
}

# stop_helper SIGNAL: sends it and waits; after SIGTERM the helper must exit 0.
stop_helper() {
  kill -"$1" "$helper_pid"
  wait "$helper_pid"
  local status=$?
  helper_pid=""
  if [[ $1 == TERM && $status -ne 0 ]]; then
    fail "the helper exited $status after SIGTERM, expected 0"
  fi
}

# finish PASSED: the script's last word, its exit status 1 when a check failed.
finish() {
  if ((failures)); then
    echo "$fail_prefix$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1"
}
