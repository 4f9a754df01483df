#!/usr/bin/env bash
# The built helper's command line: --help and --version print and exit 0
# without starting (no socket appears), and an unknown option costs one
# warning line on standard error while the helper starts as before. The
# socket path: a file that is not a socket is left untouched, a live helper
# keeps its socket and the newcomer exits 1, and a helper removes only its
# own socket when it ends. In a terminal the journal's lines show there too.
# Usage: helper-command-line.sh HELPER
set -uo pipefail

helper=$1
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
temp_folder cli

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
start_helper --dry-run --verbose
stop_helper TERM
if [[ "$(<"$helper_log")" == "orvano-helper: ignoring unknown argument --verbose" ]]; then
  echo "ok: --verbose warned once and started"
else
  fail "--verbose: stderr was \"$(<"$helper_log")\""
fi

# answers PATH: whether a helper answers a status request on PATH.
answers() {
  python3 - "$1" <<'PY' 2>/dev/null
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall(b'{"status":{}}\n')
sys.exit(0 if s.makefile().readline().startswith('{"status":') else 1)
PY
}

# refused NAME PATH CAUSE: the helper started on PATH exits 1 at once, its
# start-up line followed by CAUSE.
refused() {
  local out status
  out=$(timeout 5 "$helper" --dry-run --socket "$2" 2>&1)
  status=$?
  [[ $status -eq 1 ]] || fail "$1: exit status $status, expected 1"
  local expected="Orvano helper couldn't open its socket: $3"
  [[ $out == "$expected" ]] || fail "$1: said \"$out\""
  ((status == 1)) && [[ $out == "$expected" ]] && echo "ok: $1"
}

# ---- A file that is not a socket: untouched, and the helper says why --------
important=$folder/important.txt
echo "keep me" >"$important"
refused "a regular file on the path" "$important" \
  "$important is not a socket; the helper leaves it untouched."
[[ $(<"$important") == "keep me" && -f $important ]] || fail "the regular file was changed"
refused "a missing folder" "$folder/missing/helper.sock" "The folder $folder/missing does not exist."

# ---- A live helper keeps its socket; the second exits 1 ----------------------
start_helper --dry-run
refused "a second helper on a live socket" "$socket" "Another helper answers on $socket; it keeps serving."
if answers "$socket"; then
  echo "ok: the first helper still answers"
else
  fail "the first helper no longer answers after a second one tried its socket"
fi

# ---- At exit only its own socket goes ----------------------------------------
# The first helper's socket is deleted and a second starts on the path: when
# the first ends, the second's socket stays and answers.
first_pid=$helper_pid
rm "$socket"
start_helper --dry-run
second_pid=$helper_pid
helper_pid=$first_pid
stop_helper TERM
helper_pid=$second_pid
if [[ -S $socket ]] && answers "$socket"; then
  echo "ok: the first helper left the second one's socket"
else
  fail "the first helper removed the second helper's socket"
fi
stop_helper TERM
if [[ ! -e $socket ]]; then
  echo "ok: the second helper removed its own socket"
else
  fail "the second helper left its socket behind"
fi

# ---- In a terminal, the journal's lines show there too ---------------------
# (Above, with standard error not a terminal, it showed the warning only.)
if command -v script >/dev/null; then
  # shellcheck disable=SC2016 # expanded by the inner shell
  inner='"$0" --dry-run --socket "$1" & pid=$!
    for _ in $(seq 50); do [[ -S $1 ]] && break; sleep 0.1; done
    kill -TERM "$pid"; wait "$pid"'
  tty_out=$(timeout 20 script -qec "bash -c '$inner' '$helper' '$socket'" /dev/null | tr -d '\r')
  contains "a terminal shows the start" "$tty_out" "Orvano helper: "
  contains "a terminal shows the dry run's start" "$tty_out" "; dry run"
  contains "a terminal shows the exit" "$tty_out" "Orvano helper: SIGTERM; charging handed back; exiting"
else
  echo "SKIP: no script(1) to give the helper a terminal"
fi

finish "all command-line checks passed"
