#!/usr/bin/env bash
# The system agent with the built helper on simulated hardware, and no user
# process: settings stored with `orvanoctl set` are in force within a second
# and stay in force past the helper's 120 s heartbeat window; a restarted
# helper gets them again at once; stopping the agent hands charging back;
# apply and restore refuse to fight it; a watch started before it steps aside
# when it starts; a helper another client handed back is taken back.
# Usage: agent.sh HELPER AGENT ORVANOCTL
set -uo pipefail

helper=$1
agent=$2
ctl=$3
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
temp_folder agent-e2e
chmod 755 "$folder"
state=$folder/state
run=$folder/run
mkdir -m 755 "$state"
agent_pid=""
watch_pid=""
trap 'stop_running "$agent_pid" "$watch_pid"; cleanup' EXIT
# A user's own files, not the runner's.
export XDG_CONFIG_HOME=$folder/config
# The administrator's policy, and the metrics folder it names: never the
# runner's /etc/orvano or node exporter's folder.
policy=$folder/policy.json
mkdir -m 755 "$folder/metrics"
printf '{"metricsFolder": "%s"}\n' "$folder/metrics" >"$policy"

status() {
  "$ctl" status --socket "$socket" --state-dir "$state" --run-dir "$run" 2>&1
}

# until SECONDS NAME PIECE: polls status every 0.1 s until it shows PIECE.
until_status() {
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

set_settings() {
  "$ctl" set "$@" --state-dir "$state" --run-dir "$run" >"$folder/set.out" 2>&1 ||
    fail "set $*: $(<"$folder/set.out")"
}

# ---- The agent alone, then the helper: it applies once the socket appears --
"$agent" --state-dir "$state" --run-dir "$run" --socket "$socket" --policy "$policy" \
  >"$folder/agent.out" 2>&1 &
agent_pid=$!
sleep 0.3
kill -0 "$agent_pid" 2>/dev/null || { cat "$folder/agent.out" >&2; exit 1; }
start_helper --dry-run
until_status 2 "the agent applies when the helper appears" "Limit in force:   80%"

# ---- set: in force within a second, reaching the simulated hardware -------
# The simulated battery sits at 50 percent: a limit of 45 holds it.
set_settings --limit 45
until_status 1 "set --limit 45 holds the battery within a second" "holding (held at the limit, charging paused)"
set_settings --limit 60
until_status 1 "set --limit 60 in force within a second" "Limit in force:   60%"
contains "set keeps the other settings" "$("$ctl" settings --state-dir "$state")" "Heat protection:  on"
set_settings --heat-protection off
contains "set changes only what it is given" "$(cat "$state/settings.json")" '"limit":60'
[[ $(stat -c %a "$state/settings.json") == 644 ]] || fail "settings.json is not readable by all"

# ---- Metrics for node exporter, in the policy's folder ------------------------
metrics=$folder/metrics/orvano.prom
for _ in $(seq 20); do
  [[ -e $metrics ]] && break
  sleep 0.1
done
contains "the agent writes its metrics" "$(cat "$metrics" 2>&1)" "orvano_control_held 1"
if command -v promtool >/dev/null; then
  promtool check metrics <"$metrics" >"$folder/promtool.out" 2>&1 ||
    fail "promtool finds fault with the metrics: $(<"$folder/promtool.out")"
fi

# ---- Out of range: refused, nothing stored -----------------------------------
before=$(cat "$state/settings.json")
"$ctl" set --limit 101 --state-dir "$state" >/dev/null 2>"$folder/range.err"
[[ $? -eq 2 ]] || fail "set --limit 101 did not exit 2"
contains "range error names the range" "$(<"$folder/range.err")" "from 20 to 100"
[[ $(cat "$state/settings.json") == "$before" ]] || fail "an out-of-range value was stored"

# ---- Not root: says so, changes nothing ----------------------------------------
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  as_user=()
fi
if [[ ${#as_user[@]} -gt 0 || $(id -u) -ne 0 ]]; then
  "${as_user[@]}" "$ctl" set --limit 70 >/dev/null 2>"$folder/root.err"
  [[ $? -eq 5 ]] || fail "set as a user did not exit 5"
  contains "set as a user asks for the agent or root" "$(<"$folder/root.err")" "needs it (or root)"
fi

# ---- A user's watch leaves the helper to the agent ------------------------------
watch_out=$(timeout 10 "$ctl" watch --run-dir "$run" --socket "$socket" 2>&1)
[[ $? -eq 0 ]] || fail "watch with the agent running did not exit 0"
contains "watch steps aside" "$watch_out" "The Orvano agent keeps this machine's limit"

# ---- apply and restore refuse to fight the agent: exit 6, nothing sent ----------
for command in "apply --limit 90" restore; do
  # shellcheck disable=SC2086 # the command's words
  "$ctl" $command --run-dir "$run" --socket "$socket" >/dev/null 2>"$folder/refused.err"
  [[ $? -eq 6 ]] || fail "$command beside the agent did not exit 6"
done
contains "apply says what to do instead" "$(<"$folder/refused.err")" "sudo systemctl stop orvano-agent"
until_status 1 "the agent's limit still in force" "Limit in force:   60%"

# ---- Schedules from the command line reach the agent's folder -------------------
"$ctl" schedule add --at 08:30 --days mon-fri --mode desk --state-dir "$state" >"$folder/sched.out" 2>&1 ||
  fail "schedule add: $(<"$folder/sched.out")"
contains "schedule list" "$("$ctl" schedule list --state-dir "$state")" "08:30  Mon-Fri          desk       enabled"
contains "schedules.json keeps the rules' form" "$(cat "$state/schedules.json")" '"weekdays":[2,3,4,5,6]'

# ---- Past the helper's 120 s heartbeat window: still in force -------------------
if [[ -z ${ORVANO_SANITIZED:-} ]]; then
  echo "waiting 150 s past the heartbeat window..."
  sleep 150
  until_status 1 "limit still in force after 150 s" "Limit in force:   60%"
  contains "still controlling after 150 s" "$(status)" "charging (charging to the limit)"
fi

# ---- The helper restarts: the agent applies again at once ------------------------
stop_helper TERM
start_helper --dry-run
until_status 2 "a restarted helper gets the settings again" "charging (charging to the limit)"

# ---- Stopping the agent hands charging back ---------------------------------------
kill -TERM "$agent_pid"
wait "$agent_pid"
agent_status=$?
agent_pid=""
[[ $agent_status -eq 0 ]] || fail "the agent exited $agent_status after SIGTERM"
until_status 1 "stopping the agent hands charging back" "normal (charging normally, no limit held)"
contains "status says why" "$(status)" "No heartbeat: the Orvano agent is not running"
contains "the agent says so" "$(<"$folder/agent.out")" "Charging handed back to the system."
[[ ! -e $run/agent.json ]] || fail "the agent's record outlived it"

# ---- A watch running when the agent starts leaves the helper to it ---------------
"$ctl" watch --limit 70 --interval 1 --run-dir "$run" --socket "$socket" >"$folder/watch.out" 2>&1 &
watch_pid=$!
until_status 3 "the watch applies its own limit" "charging (charging to the limit)"
"$agent" --heartbeat 1 --state-dir "$state" --run-dir "$run" --socket "$socket" \
  --policy "$policy" >"$folder/agent.out" 2>&1 &
agent_pid=$!
for _ in $(seq 50); do
  kill -0 "$watch_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$watch_pid" 2>/dev/null; then
  fail "the watch kept driving the helper beside the agent"
  stop_running "$watch_pid"
else
  wait "$watch_pid"
  watch_status=$?
  [[ $watch_status -eq 0 ]] || fail "the watch exited $watch_status when the agent started"
  contains "the watch says why it stopped" "$(<"$folder/watch.out")" "The Orvano agent started"
  [[ $(<"$folder/watch.out") != *"handed back"* ]] || fail "the watch handed charging back"
fi
watch_pid=""
until_status 2 "the agent drives the helper" "Limit in force:   60%"

# ---- Another client hands charging back: the agent takes it back ------------------
# (a client that doesn't see the agent: another run folder)
"$ctl" restore --run-dir "$folder/elsewhere" --socket "$socket" >/dev/null 2>&1 ||
  fail "restore past the agent failed"
until_status 3 "the agent applies again after a hand-back" "charging (charging to the limit)"
contains "the agent says so" "$(<"$folder/agent.out")" "applying them again"

if ((failures)); then
  echo "the agent's output:" >&2
  cat "$folder/agent.out" >&2
fi
finish "all agent end-to-end checks passed"
