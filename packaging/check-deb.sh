#!/usr/bin/env bash
# Builds the .deb with CPack and checks it: its files and their modes, its
# maintainer scripts, and an install and removal with dpkg into a throw-away
# root (scripts run outside a chroot with DPKG_ROOT set, as an image builder
# would run them).
# Usage: check-deb.sh BUILD_DIR
set -euo pipefail

build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
deb=$(ls "$work"/out/orvano_*.deb)

# Contents: path and mode of every file.
dpkg-deb -c "$deb" | awk '{print $1, $6}' | sed 's#^\(.\{10\}\) \./#\1 /#' >"$work/contents"
expect_file() {  # MODE PATH
    grep -qxF -- "$1 $2" "$work/contents" || { cat "$work/contents" >&2; fail "no $2 with mode $1"; }
}
expect_file -rwxr-xr-x /usr/libexec/orvano/orvano-helper
expect_file -rwxr-xr-x /usr/bin/orvanoctl
expect_file -rw-r--r-- /lib/systemd/system/orvano-helper.service
expect_file -rw-r--r-- /usr/lib/systemd/user/orvano-watch.service
expect_file -rwxr-xr-x /usr/bin/orvano-session
expect_file -rw-r--r-- /usr/lib/systemd/user/orvano-session.service

# Control data: the library packages, and the maintainer scripts.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libsystemd0 libplist3 libuuid1 libdate-tz3; do
    [[ ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
    [[ -x "$work/control/$script" ]] || fail "$script missing or not executable"
    sh -n "$work/control/$script" || fail "$script is not valid sh"
done
grep -q 'enable "$unit"' "$work/control/postinst" || fail "postinst does not enable the service"
grep -q 'restart "$unit"' "$work/control/postinst" || fail "postinst does not start the service"
grep -q 'stop "$unit"' "$work/control/prerm" || fail "prerm does not stop the service"
grep -q 'disable "$unit"' "$work/control/prerm" || fail "prerm does not disable the service"

# Install and remove in a throw-away root. The libraries are not in that root,
# hence --force-depends.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc/systemd/system"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
run_dpkg() {
    local prefix=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v fakeroot >/dev/null || { echo "SKIP dpkg --root: not root and no fakeroot"; exit 0; }
        prefix=(fakeroot)
    fi
    "${prefix[@]}" dpkg --root="$root" --force-script-chrootless --force-depends \
        --force-not-root --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }
}
link="$root/etc/systemd/system/multi-user.target.wants/orvano-helper.service"

run_dpkg --install "$deb"
[[ "$(dpkg-query --root="$root" -W -f='${Status}' orvano)" == "install ok installed" ]] ||
    fail "not installed after dpkg --install"
for path in usr/libexec/orvano/orvano-helper usr/bin/orvanoctl \
    lib/systemd/system/orvano-helper.service usr/lib/systemd/user/orvano-watch.service; do
    [[ -e "$root/$path" ]] || fail "$path not installed"
done
if command -v systemctl >/dev/null; then
    [[ -L "$link" ]] || fail "the service is not enabled for boot after install"
fi

run_dpkg --remove orvano
[[ ! -e "$link" && ! -L "$link" ]] || fail "the service is still enabled after removal"
left=$(find "$root" -type f \( -path '*/orvano*' -o -name 'orvano*' \) -not -path '*/var/lib/dpkg/*')
[[ -z "$left" ]] || fail "left behind: $left"
echo "ok: package built, installed and removed cleanly"
