#!/usr/bin/env bash
# The real helper without --dry-run (its end-to-end build) on laptops
# emulated with umockdev, driven by orvanoctl through apply, holding, restore,
# SIGTERM, and SIGKILL followed by a restart; the attribute files are checked
# after each step. umockdev's attributes are plain files: a write shows just
# the value written, so the script plays the kernel's part for
# charge_behaviour (the brackets) where a step depends on it.
# Usage: emulated-laptops.sh HELPER ORVANOCTL
set -uo pipefail
# umockdev-run preloads its own library; an address-sanitizer build of the
# helper would otherwise refuse to start because its runtime is not first.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

if [[ ${1:-} == --inside ]]; then
  inside=1
  shift
else
  inside=0
fi
helper=$1
ctl=$2
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# ---- Outside: one umockdev testbed per laptop --------------------------------
if ((!inside)); then
  if ! command -v umockdev-run >/dev/null; then
    echo "FAIL: umockdev-run is missing (scripts/setup installs umockdev)" >&2
    exit 1
  fi
  temp_folder umockdev
  adapter='P: /devices/LNXSYSTM:00/LNXSYBUS:00/ACPI0003:00/power_supply/AC
E: SUBSYSTEM=power_supply
A: type=Mains\n
A: online=1\n'
  # An MSI/Huawei-like laptop: start and end thresholds, 70 % charged.
  cat >"$folder/thresholds.umockdev" <<DEVICE
P: /devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/power_supply/BAT0
E: SUBSYSTEM=power_supply
A: type=Battery\n
A: present=1\n
A: status=Charging\n
A: capacity=70\n
A: charge_control_start_threshold=75\n
A: charge_control_end_threshold=80\n

$adapter
DEVICE
  # A ThinkPad-like laptop: charge_behaviour with force-discharge, 90 %.
  cat >"$folder/behaviour.umockdev" <<DEVICE
P: /devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/power_supply/BAT0
E: SUBSYSTEM=power_supply
A: type=Battery\n
A: present=1\n
A: status=Charging\n
A: capacity=90\n
A: charge_behaviour=[auto] inhibit-charge force-discharge\n
A: charge_control_end_threshold=100\n

$adapter
DEVICE
  status=0
  for laptop in thresholds behaviour; do
    echo "== $laptop"
    umockdev-run -d "$folder/$laptop.umockdev" -- \
      bash "$0" --inside "$helper" "$ctl" "$folder" "$laptop" || status=1
  done
  exit $status
fi

# ---- Inside the testbed ---------------------------------------------------------
# The folder is the outer run's: it removes it.
folder=$3
laptop=$4
fail_prefix="$laptop: "
socket=$folder/$laptop.sock
helper_log=$folder/$laptop-helper.stderr
state=$folder/$laptop-state/found.json
battery=/sys/class/power_supply/BAT0
export ORVANO_TEST_STATE_PATH=$state
export XDG_CONFIG_HOME=$folder/config

# expect NAME ATTRIBUTE VALUE: the attribute file holds exactly VALUE.
expect() {
  local value
  value=$(tr -d '\n' <"$battery/$2")
  if [[ $value == "$3" ]]; then
    echo "ok: $1: $2 = $3"
  else
    fail "$1: $2 is \"$value\", expected \"$3\""
  fi
}

expect_record() {  # expect_record NAME yes|no
  if [[ $2 == yes && ! -e $state ]]; then
    fail "$1: no hand-back record"
  elif [[ $2 == no && -e $state ]]; then
    fail "$1: a hand-back record is left: $(<"$state")"
  fi
}

ctl() {
  if ! "$ctl" "$@" --socket "$socket" >"$folder/out" 2>&1; then
    fail "orvanoctl $*: $(<"$folder/out")"
  fi
}

if [[ $laptop == thresholds ]]; then
  start_helper
  # Holding at 70 %: the start moves 5 below first, then the end to the charge.
  ctl apply --limit 60
  expect "apply holds" charge_control_start_threshold 65
  expect "apply holds" charge_control_end_threshold 70
  expect_record "apply holds" yes
  ctl status
  grep -q "can't run on battery while plugged in" "$folder/out" ||
    fail "status does not say that discharging is impossible: $(<"$folder/out")"

  ctl restore
  expect "restore" charge_control_start_threshold 75
  expect "restore" charge_control_end_threshold 80
  expect_record "restore" no

  ctl apply --limit 60
  stop_helper TERM
  expect "SIGTERM" charge_control_start_threshold 75
  expect "SIGTERM" charge_control_end_threshold 80
  expect_record "SIGTERM" no

  start_helper
  ctl apply --limit 60
  stop_helper KILL
  expect "SIGKILL leaves it held" charge_control_end_threshold 70
  expect_record "SIGKILL" yes
  start_helper
  expect "restart hands back" charge_control_start_threshold 75
  expect "restart hands back" charge_control_end_threshold 80
  expect_record "restart" no

  # Killed again, and the next start comes before the battery driver has
  # put its thresholds up: the record waits for them.
  ctl apply --limit 60
  stop_helper KILL
  # The testbed's own file: umockdev doesn't redirect removals.
  end_file=$(find "$UMOCKDEV_DIR" -path '*/BAT0/charge_control_end_threshold')
  mv "$end_file" "$folder/end_threshold"
  start_helper
  expect_record "restart before the driver" yes
  mv "$folder/end_threshold" "$end_file"
  ctl restore
  expect "the driver's thresholds appear" charge_control_start_threshold 75
  expect "the driver's thresholds appear" charge_control_end_threshold 80
  expect_record "the driver's thresholds appear" no
  # Started without control, it would take the thresholds on the uevent
  # umockdev doesn't send: a fresh start sees them.
  stop_helper TERM
  start_helper

  # Another program raises the end while the helper holds: that is the new
  # normal, handed back at the end.
  ctl apply --limit 60
  echo 72 >"$battery/charge_control_end_threshold"
  ctl apply --limit 60
  expect "held again" charge_control_end_threshold 70
  stop_helper TERM
  expect "the other program's end" charge_control_end_threshold 72
  expect "the other program's end" charge_control_start_threshold 65
else
  start_helper
  # Above the limit with discharge on: forced to run from the battery.
  ctl apply --limit 80 --discharge on
  expect "apply discharges" charge_behaviour force-discharge
  printf 'auto inhibit-charge [force-discharge]\n' >"$battery/charge_behaviour"  # the kernel
  ctl restore
  expect "restore" charge_behaviour auto
  printf '[auto] inhibit-charge force-discharge\n' >"$battery/charge_behaviour"

  ctl apply --limit 90
  expect "apply holds" charge_behaviour inhibit-charge
  stop_helper TERM
  expect "SIGTERM" charge_behaviour auto
  printf '[auto] inhibit-charge force-discharge\n' >"$battery/charge_behaviour"

  start_helper
  ctl apply --limit 90
  stop_helper KILL
  expect "SIGKILL leaves it held" charge_behaviour inhibit-charge
  printf 'auto [inhibit-charge] force-discharge\n' >"$battery/charge_behaviour"
  start_helper
  expect "restart hands back" charge_behaviour auto
  stop_helper TERM
  expect "thresholds are left alone" charge_control_end_threshold 100
  expect_record "charge_behaviour needs no record" no
fi

finish "$laptop: all checks passed"
