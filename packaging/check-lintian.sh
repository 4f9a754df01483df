#!/usr/bin/env bash
# Builds the .deb with CPack and runs lintian on it: no error is allowed, and
# every warning's tag must be explained in packaging/lintian-notes.md.
# Usage: check-lintian.sh BUILD_DIR NOTES
set -euo pipefail

build=$1
notes=$2
command -v lintian >/dev/null || { echo "SKIP lintian is not installed (scripts/setup)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; echo "FAIL: cpack did not build the package" >&2; exit 1; }
deb=$(ls "$work"/out/orvano_*.deb)

# lintian's own exit status depends on its --fail-on setting; the tags decide here.
# Its temporary files (mldbm-elf-*, which it does not always remove) go in our
# folder, removed on exit.
TMPDIR=$work lintian --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" \
    2>"$work/lintian.err" || true
cat "$work/lintian.log"

failed=0
if grep -q '^E: ' "$work/lintian.log"; then
    echo "FAIL: lintian reports errors" >&2
    failed=1
fi
# "W: orvano: tag-name [where]" -> tag-name
while read -r tag; do
    if ! grep -qF -- "\`$tag\`" "$notes"; then
        echo "FAIL: warning $tag is not explained in $notes" >&2
        failed=1
    fi
done < <(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$work/lintian.log" | sort -u)
# lintian that could not look at the package at all says so on stderr.
if [[ ! -s "$work/lintian.log" ]] && grep -qi 'error\|fail' "$work/lintian.err"; then
    cat "$work/lintian.err" >&2
    echo "FAIL: lintian did not run" >&2
    failed=1
fi
((failed == 0)) && echo "ok: lintian reports no errors and only explained warnings"
exit "$failed"
