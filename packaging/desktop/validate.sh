#!/usr/bin/env bash
# Checks what a desktop reads of Orvano, as desktops and software centres
# read it: the desktop entry (desktop-file-validate), the AppStream metainfo
# (appstreamcli, without the network) and the two icons (well-formed SVG,
# square, the symbolic one in one colour). Any warning fails too.
# Usage: validate.sh desktop FILE | metainfo FILE | icons SCALABLE SYMBOLIC
set -euo pipefail

kind=$1
shift
case $kind in
desktop)
    command -v desktop-file-validate >/dev/null ||
        { echo "SKIP desktop-file-validate is not installed (scripts/setup)"; exit 0; }
    out=$(desktop-file-validate "$1" 2>&1) || { echo "$out"; exit 1; }
    [[ -z $out ]] || { echo "$out"; echo "FAIL: desktop-file-validate warns" >&2; exit 1; }
    ;;
metainfo)
    command -v appstreamcli >/dev/null ||
        { echo "SKIP appstreamcli is not installed (scripts/setup)"; exit 0; }
    appstreamcli validate --no-net --strict --explain "$1"
    ;;
icons)
    /usr/bin/python3 - "$@" <<'PY'
import re
import sys
import xml.etree.ElementTree as ET

failed = False
for index, path in enumerate(sys.argv[1:]):
    root = ET.parse(path).getroot()
    if root.tag != '{http://www.w3.org/2000/svg}svg':
        print(f'FAIL: {path} is not SVG'); failed = True; continue
    box = root.get('viewBox', '').split()
    if len(box) != 4 or box[2] != box[3]:
        print(f'FAIL: {path} is not square ({box})'); failed = True
    if index == 1:
        colours = {e.get('fill') for e in root.iter() if e.get('fill') not in (None, 'none')}
        colours |= set(re.findall(r'#[0-9a-fA-F]{3,6}', open(path).read()))
        if len(colours) != 1 or box[2] != '16':
            print(f'FAIL: {path}: a symbolic icon is 16 by 16 in one colour, not {colours}')
            failed = True
print('FAIL' if failed else 'ok: the icons are square SVG, the symbolic one in one colour')
sys.exit(1 if failed else 0)
PY
    ;;
*)
    echo "usage: validate.sh desktop FILE | metainfo FILE | icons SCALABLE SYMBOLIC" >&2
    exit 2
    ;;
esac
echo "ok: $kind"
