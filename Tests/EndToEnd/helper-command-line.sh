#!/usr/bin/env bash
# The built helper's command line: --help and --version print and exit 0
# without starting (no socket appears), and an unknown option costs one
# warning line on standard error while the helper starts as before.
# Usage: helper-command-line.sh HELPER
set -uo pipefail

helper=$1
folder=$(mktemp -d /tmp/orvano-cli-XXXXXX)
socket=$folder/helper.sock
helper_pid=""
failures=0

cleanup() {
  if [[ -n $helper_pid ]] && kill -0 "$helper_pid" 2>/dev/null; then
    kill -KILL "$helper_pid" 2>/dev/null
    wait "$helper_pid" 2>/dev/null
  fi
  rm -rf "$folder"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# ---- --help and --version: print, exit 0, start nothing -------------------
# Each case: the arguments (one word per entry, split on spaces) and the
# first line expected on standard output.
cases=(
  "--help|Usage: orvano-helper [--dry-run] [--socket PATH]"
  "-h|Usage: orvano-helper [--dry-run] [--socket PATH]"
  "--dry-run --help|Usage: orvano-helper [--dry-run] [--socket PATH]"
  "--version|orvano-helper "
  "--bogus --version|orvano-helper "
)
for entry in "${cases[@]}"; do
  read -ra arguments <<<"${entry%%|*}"
  first=${entry#*|}
  # A helper that started by mistake would sit in its loop: the time-out ends it.
  out=$(timeout 5 "$helper" "${arguments[@]}" --socket "$socket" 2>"$folder/stderr")
  status=$?
  [[ $status -eq 0 ]] || fail "${arguments[*]}: exit status $status"
  [[ $(head -n1 <<<"$out") == "$first"* ]] || fail "${arguments[*]}: printed \"$out\""
  [[ ! -s $folder/stderr ]] || fail "${arguments[*]}: wrote to stderr: $(<"$folder/stderr")"
  [[ ! -e $socket ]] || fail "${arguments[*]}: the helper started (the socket exists)"
  echo "ok: ${arguments[*]}"
done

# ---- An unknown option: one warning line, then the usual start -------------
"$helper" --dry-run --verbose --socket "$socket" 2>"$folder/stderr" &
helper_pid=$!
for _ in $(seq 100); do
  [[ -S $socket ]] && break
  kill -0 "$helper_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -S $socket ]]; then
  kill -TERM "$helper_pid"
  wait "$helper_pid"
  status=$?
  helper_pid=""
  [[ $status -eq 0 ]] || fail "--verbose: exit status $status after SIGTERM"
  [[ "$(<"$folder/stderr")" == "orvano-helper: ignoring unknown argument --verbose" ]] ||
    fail "--verbose: stderr was \"$(<"$folder/stderr")\""
  echo "ok: --verbose warned once and started"
else
  fail "--verbose: the helper did not start; stderr: $(<"$folder/stderr")"
fi

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
