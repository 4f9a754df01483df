#!/usr/bin/env bash
# The bash completion of orvanoctl, driven as bash would drive it: each case
# is the words on the line (the last one being completed, "" for a fresh
# word) and the completions expected, in order.
# Usage: check-completion.sh COMPLETION_FILE
set -uo pipefail

# shellcheck source=/dev/null
source "$1"
failures=0

expect() {  # expect "EXPECTED WORDS" WORD...
    local expected=$1
    shift
    COMP_WORDS=(orvanoctl "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _orvanoctl
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    expected=$(printf '%s\n' $expected | sort | xargs)
    if [[ $got != "$expected" ]]; then
        echo "FAIL: orvanoctl $*: got \"$got\", expected \"$expected\"" >&2
        failures=$((failures + 1))
    fi
}

expect "status settings self-test set schedule" s
expect "history health heartbeat hello help" h
expect "--help --version --socket" --
expect "--json --bar --socket --state-dir --run-dir --help" status --
expect "--charge-light --calibrate" apply --c
expect "on off" apply --charge-light ""
expect "on off" watch --magsafe-led ""
expect "off" set --discharge of
# --flag=value: bash splits the word at "=".
expect "on off" set --heat-protection = ""
expect "off" set --heat-protection = of
expect "--interval" watch --limit = 60 --int
expect "" apply --limit ""
expect "celsius fahrenheit" battery --unit ""
expect "add list remove enable disable" schedule ""
expect "--at --days --mode --state-dir --run-dir --help" schedule add --
expect "desk normal travel calibrate" schedule add --at 08:30 --mode ""
expect "mon-fri mon" schedule add --days mon
expect "--day --week --month --ascii --json --state-dir --run-dir --help" history --
expect "--hour --day --json --state-dir --run-dir --help" apps --
# An option's value is not taken for the command.
expect "--json --bar --socket --state-dir --run-dir --help" --socket /tmp/x status --
expect "apply apps alerts" --socket /tmp/x a
expect "schedule self-test set settings status" help s

if ((failures)); then
    exit 1
fi
echo "ok: completion"
