#!/usr/bin/env bash
# The built helper's command line: --help and --version print and exit 0
# without starting (no socket appears), and an unknown option costs one
# warning line on standard error while the helper starts as before.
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

finish "all command-line checks passed"
