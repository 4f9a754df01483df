# shellcheck shell=bash
# Sourced by systemd.sh: a container booted by a real systemd (systemd-nspawn)
# from an overlay of this machine's own root. The layers live on a tmpfs:
#   host/    a read-only bind mount of /, the lower layer
#   upper/   everything the container changes (a package installed in it, its
#            journal, the emulated laptops' attribute files)
#   work/    overlayfs' own
#   merged/  the container's root
# The overlay lasts across power-offs, so a second boot of merged/ is a reboot
# of the same machine. The sourcing script runs in a mount namespace of its
# own: whatever happens, these mounts never reach the rest of the machine.
# Needs fail (common.sh).

container_dir=""   # the tmpfs
container_root=""  # its merged/
container_log=""   # the container's console and nspawn's messages
container_pidfile=""
nspawn_pid=""
container_pid=""   # the container's systemd, for nsenter
container_name=""

# container_prepare LOGFILE PIDFILE: mounts the layers and makes merged/ a
# machine of its own: its own machine id, and none of this machine's enabled
# services (they are not under test and some would reach the network).
container_prepare() {
  container_log=$1
  container_pidfile=$2
  container_dir=$(mktemp -d /tmp/orvano-container-XXXXXX)
  container_name=orvano-test-${container_dir##*-}
  mount -t tmpfs -o mode=0755 orvano-test "$container_dir" || return 1
  mkdir "$container_dir/host" "$container_dir/upper" "$container_dir/work" "$container_dir/merged"
  mount --bind / "$container_dir/host" || return 1
  # Read-only: nothing done through this path can change the machine.
  mount -o remount,bind,ro "$container_dir/host" || return 1
  mount -t overlay overlay \
    -o "lowerdir=$container_dir/host,upperdir=$container_dir/upper,workdir=$container_dir/work" \
    "$container_dir/merged" || return 1
  container_root=$container_dir/merged
  systemd-id128 new >"$container_root/etc/machine-id"
  rm -f "$container_root"/etc/systemd/system/*.wants/*
}

# container_watchdog FOLDER: a process outside the script's process tree that
# cleans up when the script is gone without doing so (a test runner's SIGKILL
# on timeout): it waits for the container to go (killing it after a minute),
# removes the mounts in order and then the folder, and removes FOLDER (the
# script's own, where nothing is mounted).
container_watchdog() {
  # shellcheck disable=SC2016 # the watchdog's own script
  setsid -f bash -c '
    while kill -0 "$1" 2>/dev/null; do sleep 1; done
    pid=$(cat "$2" 2>/dev/null)
    # nspawn, told by its parent death signal, powers the container off;
    # killed when that takes more than a minute.
    for _ in $(seq 300); do
      [[ -n $pid && $(cat "/proc/$pid/comm" 2>/dev/null) == systemd ]] || break
      sleep 0.2
    done
    if [[ -n $pid && $(cat "/proc/$pid/comm" 2>/dev/null) == systemd ]]; then
      kill -KILL "$pid"
      while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
    fi
    for mount in "$3/merged" "$3/host" "$3"; do
      if mountpoint -q "$mount"; then umount "$mount" || umount -l "$mount"; fi
    done
    if [[ -d $3 ]] && ! mountpoint -q "$3"; then rmdir "$3"; fi
    rm -rf "$4"' orvano-container-watchdog "$$" "$container_pidfile" "$container_dir" "$1" \
    </dev/null >/dev/null 2>&1
}

# in_container SECONDS COMMAND...: runs COMMAND in the container with a clean
# environment, killed after SECONDS.
in_container() {
  local seconds=$1
  shift
  timeout -k 5 "$seconds" nsenter -t "$container_pid" -a \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"
}

# container_boot: boots merged/ and waits up to 60 s for its systemd to be up
# ("running", or "degraded" when a unit failed: the caller checks its own).
container_boot() {
  local state=""
  # A SIGTERM when the script dies makes nspawn power the container off.
  setpriv --pdeathsig TERM -- systemd-nspawn -q -D "$container_root" -M "$container_name" \
    --register=no --keep-unit --link-journal=no --private-network -b --console=pipe \
    </dev/null >>"$container_log" 2>&1 &
  nspawn_pid=$!
  container_pid=""
  local end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    if ! kill -0 "$nspawn_pid" 2>/dev/null; then
      break
    fi
    if [[ -z $container_pid ]]; then
      container_pid=$(pgrep -P "$nspawn_pid" -x systemd | head -n1)
      [[ -n $container_pid ]] && echo "$container_pid" >"$container_pidfile"
    fi
    if [[ -n $container_pid ]]; then
      state=$(in_container 10 systemctl is-system-running 2>/dev/null)
      if [[ $state == running || $state == degraded ]]; then
        return 0
      fi
    fi
    sleep 0.5
  done
  echo "the container did not boot within 60 s (state \"$state\"); its console:" >&2
  tail -n 30 "$container_log" >&2
  return 1
}

# container_poweroff: powers the container off and waits up to 90 s for
# nspawn to exit; kills it when it does not.
container_poweroff() {
  [[ -n $nspawn_pid ]] || return 0
  in_container 10 systemctl poweroff >/dev/null 2>&1
  local end=$((SECONDS + 90))
  while kill -0 "$nspawn_pid" 2>/dev/null && ((SECONDS < end)); do
    sleep 0.2
  done
  local status=0
  if kill -0 "$nspawn_pid" 2>/dev/null; then
    fail "the container did not power off within 90 s; killed"
    container_kill
    status=1
  fi
  wait "$nspawn_pid" 2>/dev/null
  nspawn_pid=""
  container_pid=""
  return $status
}

container_kill() {
  [[ -n $container_pid ]] && kill -KILL "$container_pid" 2>/dev/null
  [[ -n $nspawn_pid ]] && kill -KILL "$nspawn_pid" 2>/dev/null
  [[ -n $nspawn_pid ]] && wait "$nspawn_pid" 2>/dev/null
  nspawn_pid=""
  container_pid=""
}

# container_cleanup: on every way out. The container is powered off (killed
# when it does not go), then the mounts are removed in order, and the folder
# is removed only once nothing is mounted on or in it: never a recursive
# removal while / is bound below it.
container_cleanup() {
  if [[ -n $nspawn_pid ]] && kill -0 "$nspawn_pid" 2>/dev/null; then
    container_poweroff >/dev/null 2>&1 || container_kill
  fi
  [[ -n $container_dir ]] || return 0
  local mount
  for mount in "$container_dir/merged" "$container_dir/host" "$container_dir"; do
    if mountpoint -q "$mount"; then
      umount "$mount" 2>/dev/null || umount -l "$mount"
    fi
  done
  if ! mountpoint -q "$container_dir"; then
    rmdir "$container_dir"
  fi
  container_dir=""
}
