#!/usr/bin/env bash
# The Debian package under a real systemd: a container booted from an overlay
# of this machine's own root (systemd-container.sh), the package installed in
# it with dpkg, its units run by the container's systemd with all their
# sandboxing, the battery emulated with umockdev (a drop-in gives umockdev's
# preload to both services). Each step has a deadline:
#   1. a package one version lower installs; both units run; their journals
#      show no denial;
#   2. on a laptop of each control family, `orvanoctl set --limit 60` holds the
#      battery the way the family's method does, `--limit 80` hands it back;
#   3. the helper killed with SIGKILL: ExecStopPost hands the found thresholds
#      back, systemd restarts the helper, the agent holds again;
#   4. a reboot: the shutdown hands back, the limit holds from boot with nobody
#      logged in;
#   5. the upgrade to this build's package keeps holding; its window starts
#      from its desktop entry under an X server and its slider reaches the
#      agent;
#   6. the D-Bus API against the real polkitd, root's and an allowed user's
#      changes taken at once while another user keeps password questions
#      open, the administrator's policy from boot, the metrics served by node
#      exporter, none written through a folder another account swapped for a
#      link;
#   7. a stopped and disabled agent stays stopped whoever calls its name:
#      busctl, orvanoctl, the tray, the window;
#   8. eight 30 MiB calls at once leave the agent small and its top-up in
#      force; the top-up survives the agent's SIGKILL and systemd's restart;
#   9. removal hands back; purge leaves no state.
# Usage: systemd.sh BUILD_DIR
# Needs root, systemd-nspawn and overlayfs; exits 77 (skipped) without them.
set -uo pipefail

skip() {
  echo "SKIP: $*"
  exit 77
}

# The mounts are made in a mount namespace of this script's own, so none of
# them outlives it, however it ends.
if [[ ${ORVANO_SYSTEMD_TEST_NAMESPACE:-} != 1 ]]; then
  ((EUID == 0)) || skip "booting a container needs root"
  for tool in systemd-nspawn umockdev-run unshare setpriv nsenter cpack; do
    command -v "$tool" >/dev/null ||
      skip "$tool is missing (scripts/setup installs systemd-container and umockdev)"
  done
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace can be made here"
  ORVANO_SYSTEMD_TEST_NAMESPACE=1 exec unshare --mount --propagation private -- \
    bash "${BASH_SOURCE[0]}" "$@"
fi

build=$(realpath "$1")
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
data=$(realpath "$here/../Data/power_supply/families")
helper=/usr/libexec/orvano/orvano-helper  # for common.sh; the container's systemd starts it
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$here/common.sh"
# shellcheck source-path=SCRIPTDIR source=systemd-container.sh
source "$here/systemd-container.sh"
temp_folder systemd
trap 'container_cleanup; cleanup' EXIT
trap 'exit 143' TERM INT

# ---- Steps and their durations ------------------------------------------------
step_name=""
step_started=$SECONDS
timings=""
step() {
  if [[ -n $step_name ]]; then
    timings+=$(printf '%4d s  %s' $((SECONDS - step_started)) "$step_name")$'\n'
  fi
  step_name=$1
  step_started=$SECONDS
  [[ -z $1 ]] || echo "== $1"
}

# check WHAT FAILURE COMMAND...: "ok: WHAT" when COMMAND succeeds, else a
# failure saying FAILURE.
check() {
  local what=$1 failure=$2
  shift 2
  if "$@"; then
    echo "ok: $what"
  else
    fail "$failure"
  fi
}

# wait_until SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds;
# false when SECONDS pass first.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# ---- In the container -------------------------------------------------------------
units=(orvano-helper.service orvano-agent.service)

show_journals() {
  echo "--- the units' journal (last 40 lines):" >&2
  in_container 30 journalctl -b --no-pager -n 40 -u orvano-helper.service -u orvano-agent.service >&2
}

# expect_active WHEN: both units run.
expect_active() {
  local unit state restarts bad=0
  for unit in "${units[@]}"; do
    state=$(in_container 10 systemctl is-active "$unit")
    if [[ $state != active ]]; then
      fail "$1: $unit is \"$state\", expected active"
      bad=1
    fi
  done
  # Nothing here should make the agent fail: systemd would restart it unseen.
  restarts=$(in_container 10 systemctl show -p NRestarts --value orvano-agent.service)
  if [[ $restarts != 0 ]]; then
    fail "$1: orvano-agent.service was restarted $restarts times"
    bad=1
  fi
  if ((bad)); then
    show_journals
  else
    echo "ok: $1: both units active"
  fi
}

# expect_clean_journals WHEN: nothing in this boot's journal of either unit
# says that the sandbox refused something (a system call filtered with EPERM,
# a path made read-only or inaccessible).
expect_clean_journals() {
  local denials
  denials=$(in_container 30 journalctl -b --no-pager -o cat -u orvano-helper.service \
    -u orvano-agent.service |
    grep -E 'SECCOMP|Permission denied|Operation not permitted|Read-only file system')
  if [[ -n $denials ]]; then
    fail "$1: the units' journal shows denials:"$'\n'"$denials"
  else
    echo "ok: $1: no seccomp or permission denials in the journal"
  fi
}

# ctl WHAT ARGUMENTS...: orvanoctl as root in the container, which must succeed.
ctl() {
  local what=$1 out
  shift
  if out=$(in_container 30 orvanoctl "$@" 2>&1); then
    echo "ok: $what"
  else
    fail "$what: orvanoctl $* exited $?: $out"
  fi
}

expect_installed() {  # expect_installed VERSION WHEN
  local status
  # shellcheck disable=SC2016 # dpkg-query's own fields
  status=$(in_container 10 dpkg-query -W -f='${Status} ${Version}' orvano 2>&1)
  if [[ $status == "install ok installed $1" ]]; then
    echo "ok: $2: orvano $1 installed"
  else
    fail "$2: dpkg says \"$status\", expected orvano $1 installed"
  fi
}

# dpkg_in_container WHAT ARGUMENTS...: dpkg in the container, within 3 minutes.
dpkg_in_container() {
  local what=$1
  shift
  if ! in_container 180 dpkg "$@" >"$folder/dpkg.log" 2>&1; then
    cat "$folder/dpkg.log" >&2
    fail "$what: dpkg $* failed"
    show_journals
    return 1
  fi
}

# agent_property USER NAME: the agent's property NAME as USER reads it with
# busctl (which asks the bus to start the service, as it comes).
agent_property() {
  in_container 30 runuser -u "$1" -- busctl get-property org.orvano.Agent1 /org/orvano/Agent1 \
    org.orvano.Agent1 "$2" 2>&1
}

# ---- Emulated laptops --------------------------------------------------------------
# Each family: its name (and testbed folder), the recorded power_supply tree it
# starts from, the attributes changed for this test (charged to 65 %, plugged
# in), the attributes while held at 60 % (the battery stops at its present
# charge: charge_behaviour inhibits; an end threshold moves down to the charge,
# a start threshold to at least 5 below it), and as found (handed back).
families=(
  "behaviour|thinkpad|capacity=65 energy_now=33150000 status=Charging|charge_behaviour=inhibit-charge charge_control_start_threshold=75 charge_control_end_threshold=80|charge_behaviour=auto charge_control_start_threshold=75 charge_control_end_threshold=80"
  "end|asus|capacity=65 energy_now=32500000|charge_control_end_threshold=65|charge_control_end_threshold=100"
  "start-end|start-end|energy_now=32500000|charge_control_start_threshold=60 charge_control_end_threshold=65|charge_control_start_threshold=95 charge_control_end_threshold=100"
)
testbeds_inside=/var/lib/orvano-test  # outside /run: it lasts across reboots
laptop=""
held=""
normal=""

# make_testbed NAME TREE CHANGES: a umockdev description of the recorded tree
# with the battery's CHANGES, made into a testbed folder in the container.
make_testbed() {
  local name=$1 tree=$data/$2 changes=$3 device=$folder/$1.umockdev entry attribute value change
  for entry in "$tree"/*; do
    printf 'P: /devices/platform/orvano-test/power_supply/%s\nE: SUBSYSTEM=power_supply\n' "${entry##*/}"
    for attribute in "$entry"/*; do
      value=$(<"$attribute")
      if [[ $(<"$entry/type") == Battery ]]; then
        for change in $changes; do
          [[ ${change%%=*} == "${attribute##*/}" ]] && value=${change#*=}
        done
      fi
      printf 'A: %s=%s\\n\n' "${attribute##*/}" "$value"
    done
    echo
  done >"$device"
  # shellcheck disable=SC2016 # expanded by the shell umockdev-run starts
  umockdev-run -d "$device" -- sh -c 'cp -a "$UMOCKDEV_DIR"/. "$1"' sh \
    "$container_root$testbeds_inside/$name" || {
    fail "umockdev could not make the $name testbed"
    exit 1
  }
}

battery_file() {
  echo "$container_root$testbeds_inside/$laptop/sys/class/power_supply/BAT0/$1"
}

# The attribute's value; for a list of choices, the one in brackets.
battery_value() {
  local text
  text=$(<"$(battery_file "$1")") || return 1
  if [[ $text =~ \[([^]]*)\] ]]; then
    echo "${BASH_REMATCH[1]}"
  else
    echo "$text"
  fi
}

battery_is() {  # battery_is "ATTRIBUTE=VALUE ..."
  local pair
  for pair in $1; do
    [[ $(battery_value "${pair%%=*}") == "${pair#*=}" ]] || return 1
  done
}

battery_shows() {  # the present values of the attributes named in "ATTRIBUTE=VALUE ..."
  local pair text=""
  for pair in $1; do
    text+="${text:+ }${pair%%=*}=$(battery_value "${pair%%=*}")"
  done
  echo "$text"
}

# expect_battery WHAT SECONDS "ATTRIBUTE=VALUE ...": the battery shows those
# values within SECONDS.
expect_battery() {
  if wait_until "$2" battery_is "$3"; then
    echo "ok: $1: $3"
    return 0
  fi
  fail "$1: expected $3 within $2 s; the battery shows $(battery_shows "$3")"
  show_journals
  return 1
}

# The driver's part, which a plain file cannot play: charge_behaviour lists
# every choice with the selected one in brackets.
behaviour_as_driver() {
  local file choice text=""
  file=$(battery_file charge_behaviour)
  [[ -e $file ]] || return 0
  local selected
  selected=$(battery_value charge_behaviour)
  for choice in auto inhibit-charge force-discharge; do
    [[ $choice == "$selected" ]] && choice="[$choice]"
    text+="${text:+ }$choice"
  done
  echo "$text" >"$file"
}

# use_laptop NAME: both services on that emulated laptop from their next start.
use_laptop() {
  IFS='|' read -r laptop _ _ held normal <<<"$(printf '%s\n' "${families[@]}" | grep "^$1|")"
  local unit folder_inside=$testbeds_inside/$1
  in_container 60 systemctl stop "${units[@]}"
  for unit in "${units[@]}"; do
    mkdir -p "$container_root/etc/systemd/system/$unit.d"
    {
      echo "# The test's emulated laptop."
      echo "[Service]"
      echo "Environment=LD_PRELOAD=$preload UMOCKDEV_DIR=$folder_inside"
      # The helper writes the attributes, which are files here, and both
      # listen for uevents on a socket umockdev makes in the testbed.
      echo "ReadWritePaths=$testbeds_inside"
    } >"$container_root/etc/systemd/system/$unit.d/umockdev.conf"
  done
  in_container 30 systemctl daemon-reload
  in_container 60 systemctl start "${units[@]}" || fail "$1: the units did not start"
}

# ---- The package, and one a version lower -----------------------------------------
step "build the package and one a version lower"
if ! cpack --config "$build/CPackConfig.cmake" -B "$folder/current" >"$folder/cpack.log" 2>&1; then
  cat "$folder/cpack.log" >&2
  fail "cpack did not build the package"
  exit 1
fi
deb=$(echo "$folder"/current/orvano_*.deb)
version=$(dpkg-deb -f "$deb" Version)
if ! cpack --config "$build/CPackConfig.cmake" -B "$folder/lower" \
  -D CPACK_DEBIAN_PACKAGE_VERSION="${version%-*}~older" >"$folder/cpack.log" 2>&1; then
  cat "$folder/cpack.log" >&2
  fail "cpack did not build the lower version"
  exit 1
fi
lower_deb=$(echo "$folder"/lower/orvano_*.deb)
lower_version=$(dpkg-deb -f "$lower_deb" Version)
dpkg --compare-versions "$lower_version" lt "$version" ||
  fail "the lower package's version $lower_version is not below $version"
echo "ok: orvano $version and $lower_version"

preload=$(ldconfig -p | awk '$1 == "libumockdev-preload.so.0" { print $NF; exit }')
[[ -n $preload ]] || skip "umockdev's preload library is missing (scripts/setup installs umockdev)"

# ---- A container from this machine's root ---------------------------------------
step "boot a container from an overlay of this machine"
container_prepare "$folder/console.log" "$folder/container.pid" ||
  skip "no overlay of / on a tmpfs can be mounted here"
container_watchdog "$folder"
# dpkg's man-db trigger rebuilds the manual's index, 20 s a run: not under test.
rm -f "$container_root/var/lib/man-db/auto-update"
mkdir -p "$container_root$testbeds_inside"
cp "$lower_deb" "$container_root$testbeds_inside/lower.deb"
cp "$deb" "$container_root$testbeds_inside/current.deb"
for family in "${families[@]}"; do
  IFS='|' read -r name tree changes _ <<<"$family"
  make_testbed "$name" "$tree" "$changes"
done
# Nothing of ours is in the container yet: a failure here is this machine's.
container_boot || skip "systemd-nspawn cannot boot a container here"
echo "ok: the container runs systemd"
# A machine without Orvano, whatever this one has.
if in_container 10 dpkg-query -W orvano >/dev/null 2>&1; then
  dpkg_in_container "purge this machine's Orvano in the container" --purge orvano || exit 1
fi
rm -rf "$container_root/var/lib/orvano" "$container_root/etc/orvano"

step "install $lower_version"
dpkg_in_container "install $lower_version" -i "$testbeds_inside/lower.deb" || exit 1
expect_installed "$lower_version" "after dpkg -i"
expect_active "installed on a machine without a battery"
expect_clean_journals "installed"

for family in "${families[@]}"; do
  name=${family%%|*}
  step "$name: set --limit 60 holds, --limit 80 hands back"
  use_laptop "$name"
  expect_active "$name"
  ctl "$name: set --limit 60" set --limit 60
  expect_battery "$name: held at 60 %" 15 "$held"
  behaviour_as_driver
  ctl "$name: set --limit 80" set --limit 80
  expect_battery "$name: handed back below 80 %" 15 "$normal"
  behaviour_as_driver
done
# The thresholds laptop stays: its found values are what a hand-back restores.

step "SIGKILL: ExecStopPost hands back, systemd restarts the helper, the agent holds again"
helper_restarted() {
  [[ $(in_container 10 systemctl show -p NRestarts --value orvano-helper.service) == 1 &&
    $(in_container 10 systemctl is-active orvano-helper.service) == active ]]
}
ctl "set --limit 60" set --limit 60
if expect_battery "held at 60 %" 15 "$held"; then
  # Sampled from before the kill: the hand-back lasts from the kill until the
  # restarted helper takes the agent's settings (RestartSec=2 and more).
  (
    while :; do
      battery_shows "$normal"
      sleep 0.05
    done
  ) >"$folder/samples" 2>/dev/null &
  sampler=$!
  in_container 10 systemctl kill -s KILL orvano-helper.service ||
    fail "systemctl kill -s KILL orvano-helper failed"
  if wait_until 30 helper_restarted; then
    echo "ok: systemd restarted the helper"
  else
    fail "systemd did not restart the helper within 30 s"
  fi
  wait_until 60 battery_is "$held"
  held_again=$?
  kill "$sampler"
  wait "$sampler" 2>/dev/null
  if grep -qxF "$normal" "$folder/samples"; then
    echo "ok: ExecStopPost handed back $normal"
  else
    fail "the found values $normal were never seen after the SIGKILL; seen: $(sort -u "$folder/samples" | tr '\n' ';')"
  fi
  if ((held_again == 0)); then
    echo "ok: the agent holds again through the restarted helper: $held"
  else
    fail "the battery was not held again within 60 s of the restart: $(battery_shows "$held")"
    show_journals
  fi
  expect_active "after the SIGKILL"
fi
expect_clean_journals "first boot"

step "reboot: the shutdown hands back, the limit holds from boot"
container_poweroff
expect_battery "powered off: the shutdown handed back" 1 "$normal"
container_boot || {
  fail "the container did not boot again"
  exit 1
}
if expect_battery "held from boot" 60 "$held"; then
  sessions=$(in_container 10 loginctl list-sessions --no-legend)
  check "nobody is logged in" "a login session exists, the hold from boot is not shown: $sessions" \
    test -z "$sessions"
fi
expect_active "after the reboot"

step "upgrade from $lower_version to $version"
before=$(in_container 10 systemctl show -p MainPID --value orvano-helper.service)
dpkg_in_container "upgrade to $version" -i "$testbeds_inside/current.deb" || exit 1
expect_installed "$version" "after the upgrade"
expect_active "after the upgrade"
after=$(in_container 10 systemctl show -p MainPID --value orvano-helper.service)
check "the helper runs the upgraded executable" "the upgrade did not restart the helper (MainPID $before)" \
  test "$after" != "$before"
expect_battery "held after the upgrade" 30 "$held"
expect_clean_journals "second boot"

step "the window starts from its desktop entry; its slider reaches the agent"
# Under an X server of its own in the container, as root (whom the agent
# trusts), read and driven through accessibility; desktop-launch.sh stops it.
cp "$here/desktop-launch.sh" "$container_root$testbeds_inside/desktop-launch.sh"
out=$(in_container 90 bash "$testbeds_inside/desktop-launch.sh" \
  /usr/share/applications/org.orvano.Orvano.desktop 70 2>&1)
launched=$?
if ((launched == 77)); then
  echo "not run: $out"
else
  if ((launched == 0)) && grep -q "of /usr/bin/orvano " <<<"$out"; then
    grep '^ok:' <<<"$out"
  else
    fail "the installed window did not start from its desktop entry (exit $launched): $out"
  fi
  contains "the window shows its four pages" "$out" "ok: pages Battery, Chargers, History, Usage"
  limit=$(in_container 30 busctl get-property org.orvano.Agent1 /org/orvano/Agent1 \
    org.orvano.Agent1 Limit 2>&1)
  check "the window's slider set the agent's limit: $limit" \
    "after the slider moved to 70 the agent's Limit is \"$limit\"" test "$limit" == "x 70"
  ctl "set --limit 60 again" set --limit 60
  expect_battery "held at 60 % again" 15 "$held"
fi

# ---- What later work adds -------------------------------------------------------
step "the D-Bus API against the real polkitd"
allowed=orvano-allowed
other=orvano-other
in_container 30 useradd --no-create-home "$allowed"
in_container 30 useradd --no-create-home "$other"
rules=$container_root/etc/polkit-1/rules.d/60-orvano-test.rules
mkdir -p "${rules%/*}"
cat >"$rules" <<RULES
// The test's administrator lets one user change Orvano's settings.
polkit.addRule(function(action, subject) {
  if (action.id == "org.orvano.change-settings" && subject.user == "$allowed") {
      return polkit.Result.YES;
  }
});
RULES
in_container 30 systemctl restart polkit.service || fail "polkit did not restart"
if out=$(in_container 30 runuser -u "$allowed" -- orvanoctl set --limit 70 2>&1); then
  echo "ok: $allowed may set --limit 70"
else
  fail "$allowed was refused set --limit 70 (exit $?): $out"
fi
# At 65 % a limit of 70 charges: the found values.
expect_battery "$allowed's limit 70 in force" 15 "$normal"
if out=$(in_container 30 runuser -u "$other" -- orvanoctl set --limit 50 2>&1); then
  fail "$other was let set --limit 50: $out"
else
  echo "ok: $other is refused set --limit 50 (exit $?)"
fi
sleep 2
check "the refused change changed nothing" \
  "the battery changed after a refused set: $(battery_shows "$normal")" battery_is "$normal"
limit=$(in_container 30 runuser -u "$other" -- busctl get-property org.orvano.Agent1 \
  /org/orvano/Agent1 org.orvano.Agent1 Limit 2>&1)
check "anyone reads Limit: $limit" "$other reads Limit as \"$limit\", expected \"x 70\"" \
  test "$limit" == "x 70"

step "one user's unanswered password questions hold up no one else"
# $other, whom polkit would let in with an administrator's password, runs an
# authentication agent that never answers and asks 64 times with the
# interactive flag: the agent keeps a few of those questions open for them
# and refuses the rest. Meanwhile root and $allowed change the limit at once,
# not after polkit's 60 s wait.
cp "$here/prompt-holder.py" "$container_root$testbeds_inside/prompt-holder.py"
mkfifo "$folder/holder.in"
in_container 120 runuser -u "$other" -- /usr/bin/python3 "$testbeds_inside/prompt-holder.py" 64 \
  <"$folder/holder.in" >"$folder/holder.out" 2>&1 &
holder=$!
exec {holder_input}>"$folder/holder.in"
holding() { grep -q '^holding ' "$folder/holder.out"; }
holder_done() { ! kill -0 "$holder" 2>/dev/null; }
wait_until 60 eval 'holding || holder_done'
if holding; then
  held_questions=$(sed -n 's/^holding \([0-9]*\) .*/\1/p' "$folder/holder.out")
  check "$other $(<"$folder/holder.out")" "$other holds $held_questions questions, more than a few" \
    test "$held_questions" -le 3
  # timed_ctl WHAT USER ARGUMENTS...: orvanoctl as USER, answered within 10 s.
  timed_ctl() {
    local what=$1 user=$2 started out
    shift 2
    started=$(date +%s%N)
    if out=$(in_container 10 runuser -u "$user" -- orvanoctl "$@" 2>&1); then
      echo "ok: $what, in $((($(date +%s%N) - started) / 1000000)) ms"
    else
      fail "$what: orvanoctl $* as $user exited $? while $other holds questions: $out"
    fi
  }
  timed_ctl "root sets --limit 60 meanwhile" root set --limit 60
  expect_battery "root's limit 60 in force" 15 "$held"
  timed_ctl "$allowed sets --limit 70 meanwhile" "$allowed" set --limit 70
  expect_battery "$allowed's limit 70 in force" 15 "$normal"
else
  fail "$other held no password question: $(<"$folder/holder.out")"
fi
exec {holder_input}>&-
wait "$holder"
holder_status=$?
check "the holder ended when told (exit $holder_status)" \
  "the holder ended with $holder_status: $(<"$folder/holder.out")" test "$holder_status" == 0
limit=$(agent_property root Limit)
check "none of $other's questions changed the limit: $limit" \
  "after $other's questions the agent's Limit is \"$limit\"" test "$limit" == "x 70"
rm -f "$rules"
in_container 30 systemctl restart polkit.service
ctl "set --limit 60 again" set --limit 60
expect_battery "held at 60 % again" 15 "$held"
expect_active "after the unanswered questions"

step "the administrator's policy: a locked limit from boot"
# The user's limit charges at 65 %; the policy's locked 50 holds from boot.
ctl "set --limit 70" set --limit 70
expect_battery "the user's limit 70" 15 "$normal"
policy_folder_made=0
[[ -d $container_root/etc/orvano ]] || policy_folder_made=1
mkdir -p "$container_root/etc/orvano"
echo '{"limit": 50, "locked": ["limit"]}' >"$container_root/etc/orvano/policy.json"
container_poweroff
container_boot || {
  fail "the container did not boot with a policy"
  exit 1
}
expect_battery "the policy's locked limit 50 holds from boot" 60 "$held"
if out=$(in_container 30 orvanoctl set --limit 90 2>&1); then
  fail "set --limit 90 was taken although the policy locks the limit: $out"
else
  contains "set --limit 90 refused (exit $?)" "$out" "policy"
fi
sleep 2
check "the refused set changed nothing" \
  "the battery changed after a refused set: $(battery_shows "$held")" battery_is "$held"
rm "$container_root/etc/orvano/policy.json"
((policy_folder_made)) && rmdir "$container_root/etc/orvano"
expect_battery "without the policy, the user's limit 70 again" 15 "$normal"
ctl "set --limit 60 again" set --limit 60
expect_battery "held at 60 % again" 15 "$held"
expect_active "with a policy"

step "metrics served by node exporter"
metrics_folder=/var/lib/orvano/metrics
if [[ ! -x $container_root/usr/bin/prometheus-node-exporter ]]; then
  fail "prometheus-node-exporter is not installed (scripts/setup installs it)"
else
  wait_until 90 test -s "$container_root$metrics_folder/orvano.prom" ||
    fail "the agent wrote no $metrics_folder/orvano.prom within 90 s"
  # In the container's own network, on its loopback only, pointed at the
  # agent's folder as the README says.
  in_container 30 systemd-run --quiet --unit=orvano-test-node-exporter \
    /usr/bin/prometheus-node-exporter --web.listen-address=127.0.0.1:9100 \
    --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$metrics_folder" || fail "node exporter did not start"
  if wait_until 30 in_container 10 curl -fsS -o /dev/null http://127.0.0.1:9100/metrics; then
    scrape=$(in_container 30 curl -fsS http://127.0.0.1:9100/metrics)
    check "node exporter serves orvano_ metrics" \
      "node exporter serves no orvano_ metric; the file: $(<"$container_root$metrics_folder/orvano.prom")" \
      grep -q '^orvano_' <<<"$scrape"
    check "node_textfile_scrape_error 0" \
      "node exporter could not read the textfile: $(grep '^node_textfile_scrape_error' <<<"$scrape")" \
      grep -qx 'node_textfile_scrape_error 0' <<<"$scrape"
  else
    fail "node exporter did not answer on 127.0.0.1:9100 within 30 s"
  fi
  in_container 30 systemctl stop orvano-test-node-exporter.service
fi

step "a metrics folder swapped for a link: nothing written through it"
# Another account owns the folder above the policy's metricsFolder and makes
# that a link to /etc; the administrator's drop-in lets the agent write there,
# which systemd resolves through the link.
in_container 30 install -d -o "$other" /var/lib/orvano-test-exporter
in_container 30 runuser -u "$other" -- ln -s /etc /var/lib/orvano-test-exporter/node-exporter
mkdir -p "$container_root/etc/orvano"
echo '{"metricsFolder": "/var/lib/orvano-test-exporter/node-exporter"}' \
  >"$container_root/etc/orvano/policy.json"
dropin=$container_root/etc/systemd/system/orvano-agent.service.d/metrics.conf
printf '[Service]\nReadWritePaths=-/var/lib/orvano-test-exporter/node-exporter\n' >"$dropin"
in_container 30 systemctl daemon-reload
in_container 60 systemctl restart orvano-agent.service
said_why() {
  in_container 10 journalctl -b --no-pager -o cat -u orvano-agent.service |
    grep -q "Couldn't write the metrics, so none are written: .*node-exporter"
}
check "the agent says once why it writes no metrics" \
  "the journal does not say why no metrics are written" wait_until 60 said_why
check "no orvano.prom through the link" "the agent wrote $(ls "$container_root"/etc/*orvano* 2>&1)" \
  test ! -e "$container_root/etc/orvano.prom"
lines=$(in_container 10 journalctl -b --no-pager -o cat -u orvano-agent.service |
  grep -c "Couldn't write the metrics")
check "told once: $lines line" "told $lines times" test "$lines" == 1
rm -f "$dropin" "$container_root/etc/orvano/policy.json"
((policy_folder_made)) && rmdir "$container_root/etc/orvano"
rm -rf "$container_root/var/lib/orvano-test-exporter"
in_container 30 systemctl daemon-reload
in_container 60 systemctl restart orvano-agent.service
expect_battery "held at 60 % again" 30 "$held"

step "a stopped and disabled agent stays stopped"
in_container 60 systemctl disable --now orvano-agent.service ||
  fail "systemctl disable --now orvano-agent failed"
out=$(agent_property "$other" Limit)
echo "ok: $other reads Limit: $out"
out=$(in_container 30 runuser -u "$other" -- busctl call org.orvano.Agent1 /org/orvano/Agent1 \
  org.orvano.Agent1 StartTopUp 2>&1)
echo "ok: $other calls StartTopUp: $out"
out=$(in_container 30 busctl call org.orvano.Agent1 /org/orvano/Agent1 org.orvano.Agent1 \
  SetMode s desk 2>&1)
echo "ok: root calls SetMode: $out"
out=$(in_container 30 runuser -u "$other" -- orvanoctl set --limit 50 2>&1)
contains "orvanoctl says how to start the agent" "$out" "sudo systemctl start orvano-agent"
out=$(in_container 30 orvanoctl status 2>&1)
contains "orvanoctl status says the agent is not running" "$out" "not running"
# The tray, in a session bus of its own, for a few seconds: it looks for the
# agent on the system bus as it starts and each round.
out=$(in_container 30 runuser -u "$other" -- dbus-run-session -- \
  timeout -s INT 5 /usr/bin/orvano-session --interval 1 2>&1)
tray=$?
# 124: still running when the 5 s were up.
check "the tray ran for 5 s beside the stopped agent" "the tray ended with $tray: $out" \
  test "$tray" == 124
# The window, from its desktop entry, until it is mapped.
out=$(in_container 90 bash "$testbeds_inside/desktop-launch.sh" \
  /usr/share/applications/org.orvano.Orvano.desktop 2>&1)
launched=$?
if ((launched == 77)); then
  echo "not run: $out"
elif ((launched == 0)); then
  window=$(grep -m1 '^ok: window' <<<"$out")
  echo "ok: the window started without the agent: ${window#ok: }"
else
  fail "the window did not start without the agent (exit $launched): $out"
fi
sleep 2
state=$(in_container 10 systemctl is-active orvano-agent.service)
check "the agent stays inactive: $state" \
  "a call started the disabled agent: it is \"$state\"" test "$state" == inactive
in_container 60 systemctl enable --now orvano-agent.service ||
  fail "systemctl enable --now orvano-agent failed"
expect_battery "held at 60 % once started again" 30 "$held"
expect_active "started again"

step "eight 30 MiB AddSchedule calls at once, while a top-up is in force"
ctl "top-up" top-up
session_is_topup() {
  [[ $(agent_property root Session) == 's "topUp"' ]]
}
check "the agent runs a top-up" "no top-up: Session is $(agent_property root Session)" \
  wait_until 15 session_is_topup
# Each a valid rule but for an "id" of 30 MiB, from $other, each on a
# connection of its own; the bus daemon takes messages up to 32 MiB.
cp "$here/api-flood.py" "$container_root$testbeds_inside/api-flood.py"
out=$(in_container 120 runuser -u "$other" -- /usr/bin/python3 "$testbeds_inside/api-flood.py" 8 30 2>&1)
flooded=$?
check "all eight refused: $(sort -u <<<"$out" | tr '\n' ' ')" \
  "the flood was not refused whole (exit $flooded): $out" test "$flooded" == 0
agent_memory() {  # agent_memory FIELD: the agent's /proc status line FIELD, in kB
  local pid
  pid=$(in_container 10 systemctl show -p MainPID --value orvano-agent.service)
  # shellcheck disable=SC2016 # awk's own fields
  in_container 10 awk -v field="$1:" '$1 == field { print $2 }' "/proc/$pid/status"
}
resident=$(agent_memory VmRSS)
check "the agent is resident in $resident kB after the flood (at most $(agent_memory VmHWM) kB)" \
  "after the flood the agent is resident in ${resident:-?} kB, over 32 MiB" \
  test "${resident:-999999}" -lt $((32 * 1024))
expect_active "after the flood"
check "the top-up is still in force after the flood" \
  "after the flood Session is $(agent_property root Session)" session_is_topup

step "a top-up survives the agent's SIGKILL"
in_container 10 systemctl kill -s KILL orvano-agent.service ||
  fail "systemctl kill -s KILL orvano-agent failed"
agent_restarted() {
  [[ $(in_container 10 systemctl show -p NRestarts --value orvano-agent.service) == 1 &&
    $(in_container 10 systemctl is-active orvano-agent.service) == active ]]
}
check "systemd restarted the agent" "systemd did not restart the agent within 30 s" \
  wait_until 30 agent_restarted
check "the top-up is still in force" \
  "after the restart Session is $(agent_property root Session)" wait_until 15 session_is_topup
out=$(in_container 30 orvanoctl status 2>&1)
contains "orvanoctl status shows the top-up" "$out" "top-up"
resumed() {
  in_container 10 journalctl -b --no-pager -o cat -u orvano-agent.service |
    grep -q "Resuming the top-up"
}
check "the journal says the top-up was resumed" "no \"Resuming the top-up\" in the journal" resumed
ctl "cancel the top-up" cancel
expect_clean_journals "before removal"

# ---- Removal and purge ------------------------------------------------------------
step "removal hands back and keeps the settings"
expect_battery "held before the removal" 15 "$held"
dpkg_in_container "remove orvano" --remove orvano
expect_battery "removal handed back" 10 "$normal"
for unit in "${units[@]}"; do
  state=$(in_container 10 systemctl is-active "$unit")
  [[ $state == inactive ]] || fail "after removal $unit is \"$state\", expected inactive"
  [[ ! -L $container_root/etc/systemd/system/multi-user.target.wants/$unit ]] ||
    fail "after removal $unit is still enabled for boot"
  rm -r "$container_root/etc/systemd/system/$unit.d"  # the test's drop-in
done
check "removal kept the settings" "removal took /var/lib/orvano/settings.json" \
  test -f "$container_root/var/lib/orvano/settings.json"

step "purge leaves no state"
dpkg_in_container "purge orvano" --purge orvano
check "/var/lib/orvano is gone" "purge left /var/lib/orvano: $(ls -A "$container_root/var/lib/orvano" 2>&1)" \
  test ! -e "$container_root/var/lib/orvano"
# What the container changed is its upper layer: nothing there may be Orvano's
# but dpkg's own records and the test's folder. A file this machine has that
# the purge removed is a whiteout there (a character device), not a leftover.
left=$(find "$container_dir/upper" -iname '*orvano*' -not -type c -not -path '*/var/lib/orvano-test*' \
  -not -path '*/var/lib/dpkg/*' -not -path '*/var/log/*' | sed "s#^$container_dir/upper##")
check "nothing of Orvano is left" "purge left: $left" test -z "$left"
expect_clean_journals "after the purge"

step "power off"
container_poweroff
step ""
echo "durations:"
printf '%s' "$timings"
finish "the package under a real systemd: all checks passed"
