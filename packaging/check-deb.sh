#!/usr/bin/env bash
# Builds the .deb with CPack and checks it: its files and their modes, its
# documentation, its maintainer scripts, and an install, a reinstall, an
# upgrade, a removal and a purge with dpkg in a throw-away root (scripts run
# outside a chroot with DPKG_ROOT set, as an image builder would run them).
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
expect_file -rwxr-xr-x /usr/libexec/orvano/orvano-agent
expect_file -rwxr-xr-x /usr/bin/orvanoctl
expect_file -rw-r--r-- /lib/systemd/system/orvano-helper.service
expect_file -rw-r--r-- /lib/systemd/system/orvano-agent.service
expect_file -rw-r--r-- /usr/lib/systemd/user/orvano-watch.service
expect_file -rwxr-xr-x /usr/bin/orvano-session
expect_file -rw-r--r-- /usr/lib/systemd/user/orvano-session.service
expect_file -rw-r--r-- /usr/share/man/man1/orvanoctl.1.gz
expect_file -rw-r--r-- /usr/share/man/man8/orvano-helper.8.gz
expect_file -rw-r--r-- /usr/share/man/man1/orvano-session.1.gz
expect_file -rw-r--r-- /usr/share/man/man8/orvano-agent.8.gz
expect_file -rwxr-xr-x /usr/bin/orvano
expect_file -rw-r--r-- /usr/share/man/man1/orvano.1.gz
expect_file -rw-r--r-- /usr/share/applications/org.orvano.Orvano.desktop
expect_file -rw-r--r-- /usr/share/metainfo/org.orvano.Orvano.metainfo.xml
expect_file -rw-r--r-- /usr/share/bash-completion/completions/orvanoctl
expect_file -rw-r--r-- /usr/share/icons/hicolor/scalable/apps/org.orvano.Orvano.svg
expect_file -rw-r--r-- /usr/share/icons/hicolor/symbolic/apps/org.orvano.Orvano-symbolic.svg
expect_file -rw-r--r-- /usr/share/doc/orvano/copyright
expect_file -rw-r--r-- /usr/share/doc/orvano/changelog.Debian.gz
expect_file -rw-r--r-- /usr/share/dbus-1/system.d/org.orvano.Agent1.conf
expect_file -rw-r--r-- /usr/share/dbus-1/interfaces/org.orvano.Agent1.xml
expect_file -rw-r--r-- /usr/share/polkit-1/actions/org.orvano.policy

# Documentation: the pages are gzip'ed man pages with a NAME section, the
# changelog's newest entry is this very version, the copyright file is
# machine-readable, and the description has a body below its summary.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -x "$deb" "$work/tree"
for page in usr/share/man/man1/orvanoctl.1.gz usr/share/man/man8/orvano-helper.8.gz \
    usr/share/man/man1/orvano-session.1.gz usr/share/man/man8/orvano-agent.8.gz \
    usr/share/man/man1/orvano.1.gz; do
    gzip -t "$work/tree/$page" || fail "$page is not gzip"
    zcat "$work/tree/$page" | grep -q '^\.SH NAME' || fail "$page has no NAME section"
done
[[ $(zcat "$work/tree/usr/share/doc/orvano/changelog.Debian.gz" | head -n1) == "orvano ($version) "* ]] ||
    fail "the changelog's newest entry is not $version"
head -n1 "$work/tree/usr/share/doc/orvano/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
(($(dpkg-deb -f "$deb" Description | wc -l) > 3)) || fail "the description has no body"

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
agent_link="$root/etc/systemd/system/multi-user.target.wants/orvano-agent.service"

# A later version of the same package: the revision bumped, nothing else.
bumped_version="${version%-*}-$((${version##*-} + 1))"
mkdir -p "$work/bumped"
dpkg-deb -R "$deb" "$work/bumped/tree"
sed -i "s/^Version: .*/Version: $bumped_version/" "$work/bumped/tree/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/bumped/tree" "$work/bumped/orvano.deb" >/dev/null ||
    fail "could not build the bumped package"

installed() {  # installed VERSION WHEN [AGENT_LINK: yes (default) or no]
    [[ "$(dpkg-query --root="$root" -W -f='${Status} ${Version}' orvano)" == "install ok installed $1" ]] ||
        fail "$1 is not installed $2"
    for path in usr/libexec/orvano/orvano-helper usr/libexec/orvano/orvano-agent usr/bin/orvanoctl \
        lib/systemd/system/orvano-agent.service lib/systemd/system/orvano-helper.service usr/lib/systemd/user/orvano-watch.service \
        usr/share/man/man1/orvanoctl.1.gz usr/share/man/man8/orvano-helper.8.gz \
        usr/share/bash-completion/completions/orvanoctl usr/share/doc/orvano/copyright \
        usr/share/doc/orvano/changelog.Debian.gz; do
        [[ -e "$root/$path" ]] || fail "$path not installed $2"
    done
    if command -v systemctl >/dev/null; then
        [[ -L "$link" ]] || fail "the service is not enabled for boot $2"
        if [[ ${3:-yes} == yes ]]; then
            [[ -L "$agent_link" ]] || fail "the agent is not enabled for boot $2"
        else
            [[ ! -L "$agent_link" ]] || fail "the agent is enabled for boot again $2"
        fi
    fi
}

run_dpkg --install "$deb"
installed "$version" "after dpkg --install"
run_dpkg --install "$deb"
installed "$version" "after installing the same version again"
# An owner who disabled the agent keeps it disabled through an upgrade.
agent_enabled=yes
if command -v systemctl >/dev/null; then
    systemctl --root="$root" disable orvano-agent.service >/dev/null 2>&1 ||
        fail "could not disable the agent in the scratch root"
    agent_enabled=no
fi
run_dpkg --install "$work/bumped/orvano.deb"
installed "$bumped_version" "after the upgrade to $bumped_version" "$agent_enabled"

run_dpkg --remove orvano
[[ ! -e "$link" && ! -L "$link" ]] || fail "the service is still enabled after removal"
[[ ! -L "$agent_link" ]] || fail "the agent is still enabled after removal"
# Removal keeps the machine's settings and records (/var/lib/orvano); purging
# takes them too.
left=$(find "$root" \( -path '*/orvano*' -o -name 'orvano*' \) -not -path '*/var/lib/dpkg/*' \
    -not -path '*/var/lib/orvano*')
[[ -z "$left" ]] || fail "left behind after removal: $left"
run_dpkg --purge orvano
[[ ! -e "$root/var/lib/orvano" ]] || fail "/var/lib/orvano left behind after purge"
[[ -z "$(dpkg-query --root="$root" -W -f='${Status}' orvano 2>/dev/null)" ]] ||
    dpkg-query --root="$root" -W -f='${Status}' orvano | grep -q 'not-installed' ||
    fail "orvano is still known to dpkg after purge"
echo "ok: package built, installed, reinstalled, upgraded, removed and purged cleanly"
