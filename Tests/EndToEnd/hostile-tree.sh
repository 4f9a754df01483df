#!/usr/bin/env bash
# The system agent while another user runs a hostile process tree: one
# process started with several MiB of arguments and a name of escape
# sequences, forking hundreds of children that share those arguments, and
# hundreds more under distinct names (escape sequences, newlines, bytes that
# are not UTF-8). Meanwhile the agent's loop keeps up (each new setting is in
# force within two seconds), SIGTERM is handled at once, its memory stays
# small, and its records stay valid JSON under their cap.
# Needs root (to start the tree as nobody); skipped (77) otherwise.
# Usage: hostile-tree.sh HELPER AGENT ORVANOCTL
set -uo pipefail

helper=$1
agent=$2
ctl=$3
if [[ $(id -u) -ne 0 ]] || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
  echo "SKIP: needs root, the user nobody and setpriv"
  exit 77
fi
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
temp_folder hostile-e2e
chmod 755 "$folder"
state=$folder/state
run=$folder/run
mkdir -m 755 "$state"
agent_pid=""
tree_pid=""
# The tree runs in its own process group: ending the group ends all of it.
end_tree() {
  if [[ -n $tree_pid ]]; then
    kill -KILL -- "-$tree_pid" 2>/dev/null
    wait "$tree_pid" 2>/dev/null
    tree_pid=""
  fi
}
trap 'end_tree; stop_running "$agent_pid"; cleanup' EXIT
export XDG_CONFIG_HOME=$folder/config

status() {
  "$ctl" status --socket "$socket" --state-dir "$state" --run-dir "$run" 2>&1
}

until_status() {  # until_status SECONDS NAME PIECE
  local deadline=$((SECONDS + $1)) out
  while :; do
    out=$(status)
    if [[ $out == *"$3"* ]]; then
      echo "ok: $2"
      return 0
    fi
    if ((SECONDS > deadline)); then
      fail "$2: status never showed \"$3\"; last: $out"
      return 1
    fi
    sleep 0.1
  done
}

# ---- The agent, sampling every second, with the dry-run helper ---------------
start_helper --dry-run
# A policy of its own, so the machine's /etc/orvano and node exporter's folder
# are never this test's.
printf '{"metricsFolder": "%s"}\n' "$folder/metrics" >"$folder/policy.json"
"$agent" --heartbeat 1 --state-dir "$state" --run-dir "$run" --socket "$socket" \
  --policy "$folder/policy.json" >"$folder/agent.out" 2>&1 &
agent_pid=$!
until_status 3 "the agent applies its limit" "Limit in force:   80%"

# ---- The hostile tree, as nobody ----------------------------------------------
# Every process waits on a FIFO that is never written, at most 120 s, so the
# tree ends by itself should this script be killed.
hold=$folder/hold
mkfifo -m 666 "$hold"
cat >"$folder/tree.sh" <<'TREE'
hold=$1
children=$2
names=$3
burn() { for ((i = 0; i < 3000; i++)); do :; done; }
wait_out() { exec 3<>"$hold"; read -r -t 120 -u 3; }
# Children of this process share its arguments (several MiB).
for ((n = 0; n < children; n++)); do
  (burn; wait_out) &
done
# Distinct names chosen to hurt: escapes, newlines, bytes that are not UTF-8.
for ((n = 0; n < names; n++)); do
  case $((n % 4)) in
    0) name=$'\e]0;owned\a\e[2J'$n ;;
    1) name=$'two\nlines'$n ;;
    2) name=$'\xff\xfe'$n ;;
    3) name="<b>markup</b>$n" ;;
  esac
  (exec -a "$name" bash -c "$(declare -f burn wait_out); hold=\$1; burn; wait_out" bash "$hold") &
done
wait_out
TREE
children=400
names=200
filler=$(head -c $((120 * 1024)) /dev/zero | tr '\0' A)
arguments=()
for _ in $(seq 48); do arguments+=("$filler"); done
# 48 arguments of 120 KiB (5.6 MiB) need a stack limit of four times that.
(
  ulimit -s 65536
  exec setsid setpriv --reuid nobody --regid nogroup --clear-groups \
    bash -c "exec -a \$'\\e]0;big\\a' bash \"\$0\" \"\$@\"" "$folder/tree.sh" "$hold" "$children" "$names" \
    "${arguments[@]}"
) &
tree_pid=$!
for _ in $(seq 100); do
  count=$(pgrep -c -u nobody -g "$tree_pid" 2>/dev/null)
  ((${count:-0} > children + names)) && break
  sleep 0.2
done
echo "ok: the hostile tree runs ($count processes of nobody's)"
big=$(pgrep -o -u nobody -g "$tree_pid")
cmdline_bytes=$(wc -c <"/proc/$big/cmdline")
((cmdline_bytes > 5 * 1024 * 1024)) || fail "the tree's command line is only $cmdline_bytes bytes"

# ---- The agent keeps up while it samples the tree ------------------------------
for limit in 55 65 75 60 70; do
  "$ctl" set --limit "$limit" --state-dir "$state" --run-dir "$run" >/dev/null 2>&1 ||
    fail "set --limit $limit"
  until_status 2 "limit $limit in force within 2 s while the tree is sampled" \
    "Limit in force:   $limit%"
  sleep 1
done
contains "the helper is still under control" "$(status)" "charging (charging to the limit)"
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$agent_pid/status")
# A sanitizer's shadow memory and quarantine multiply the figure: the bound
# holds for the programs the package ships.
if [[ -n ${ORVANO_SANITIZED:-} ]]; then
  echo "ok: the agent's resident memory is $rss KiB (a sanitizer build: not bounded here)"
else
  ((rss < 65536)) || fail "the agent uses $rss KiB"
  echo "ok: the agent's resident memory is $rss KiB"
fi

# ---- SIGTERM is handled at once -------------------------------------------------
kill -TERM "$agent_pid"
for _ in $(seq 30); do
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$agent_pid" 2>/dev/null; then
  fail "the agent did not end within 3 s of SIGTERM"
else
  wait "$agent_pid"
  agent_status=$?
  agent_pid=""
  [[ $agent_status -eq 0 ]] || fail "the agent exited $agent_status after SIGTERM"
  contains "the agent hands charging back" "$(<"$folder/agent.out")" \
    "Charging handed back to the system."
fi
end_tree

# ---- Its records: valid JSON, under their cap, nothing set aside ----------------
for file in "$state"/*.json; do
  [[ -e $file ]] || continue
  python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$file" ||
    fail "$(basename "$file") is not valid JSON"
  (($(stat -c %s "$file") < 8 * 1024 * 1024)) || fail "$(basename "$file") is over its cap"
done
unreadable=$(find "$state" -name '*.unreadable-*' | wc -l)
((unreadable == 0)) || fail "$unreadable record(s) set aside"
if cat "$state"/{energy,sleep,drains}.json 2>/dev/null | grep -q $'[\x01-\x1f]'; then
  fail "a record holds a control character"
fi

finish "hostile tree: passed"
