#!/usr/bin/env bash
# systemd-analyze verify on both units, installed (cmake --install) into a
# throw-away root that also holds this system's own units, so dependencies
# such as multi-user.target resolve and ExecStart= finds the executables.
# Usage: verify-units.sh BUILD_DIR
set -euo pipefail

build=$1
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed"
    exit 0
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# A merged /usr, like Debian 12: /lib/systemd/system is /usr/lib/systemd/system.
mkdir -p "$root/usr/lib/systemd" "$root/run/user"
ln -s usr/lib "$root/lib"
for kind in system user; do
    if [[ -d /usr/lib/systemd/$kind ]]; then
        cp -a "/usr/lib/systemd/$kind" "$root/usr/lib/systemd/"
    fi
done
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

status=0
# Any line about our units fails the check, warnings included (a misspelt
# setting is only a warning); the copied system units may be noisy here.
check() {  # LABEL ARGS...
    local label=$1
    shift
    local output
    if ! output=$(systemd-analyze "$@" 2>&1); then
        echo "FAIL: $label" >&2
        echo "$output" | grep -v 'is not a symlink, ignoring' >&2
        status=1
    elif echo "$output" | grep -q 'orvano-'; then
        echo "FAIL: $label" >&2
        echo "$output" | grep 'orvano-' >&2
        status=1
    else
        echo "ok: $label"
    fi
}
check "orvano-helper.service" verify --man=no --root="$root" \
    /lib/systemd/system/orvano-helper.service
# A user manager's verify takes no --root: the unit is checked as a copy whose
# ExecStart= names the installed client inside the throw-away root.
mkdir -p "$root/check"
sed "s#^ExecStart=/usr/bin/orvanoctl#ExecStart=$root/usr/bin/orvanoctl#" \
    "$root/usr/lib/systemd/user/orvano-watch.service" >"$root/check/orvano-watch.service"
grep -q "^ExecStart=$root/usr/bin/orvanoctl watch$" "$root/check/orvano-watch.service" ||
    { echo "FAIL: orvano-watch.service does not run /usr/bin/orvanoctl watch" >&2; exit 1; }
XDG_RUNTIME_DIR="$root/run/user" check "orvano-watch.service" --user verify --man=no \
    "$root/check/orvano-watch.service"
sed "s#^ExecStart=/usr/bin/orvano-session#ExecStart=$root/usr/bin/orvano-session#" \
    "$root/usr/lib/systemd/user/orvano-session.service" >"$root/check/orvano-session.service"
XDG_RUNTIME_DIR="$root/run/user" check "orvano-session.service" --user verify --man=no \
    "$root/check/orvano-session.service"
exit $status
