#!/usr/bin/env bash
# The resources of Setup.exe: the icon group MAINICON (German, 1031) with a
# single 32 x 34 image at 32 bits per pixel; the application manifest (type
# 24, number 1) that asks for version 6 of the common controls and declares
# the program aware of the screen density; and no version information.
# Usage: resources.sh path/to/Setup.exe
set -euo pipefail
exe=${1:?usage: resources.sh Setup.exe}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
fail() { echo "FAIL: $*"; status=1; }

list=$(wrestool -l "$exe" 2>&1 || true)

# Icon group and its one image.
grep -q -- "--type=14 --name='MAINICON' --language=1031 " <<<"$list" \
  || fail "no icon group MAINICON in language 1031"
[ "$(grep -c -- '--type=14 ' <<<"$list")" = 1 ] || fail "not exactly one icon group"
[ "$(grep -c -- '--type=3 ' <<<"$list")" = 1 ] || fail "not exactly one icon image"
wrestool -x --type=14 --name=MAINICON "$exe" >"$work/main.ico" 2>/dev/null || true
icons=$(icotool -l "$work/main.ico" 2>&1 || true)
[ "$(grep -c -- '--icon ' <<<"$icons")" = 1 ] || fail "MAINICON holds not exactly one image: $icons"
grep -q -- '--width=32 --height=34 --bit-depth=32 ' <<<"$icons" \
  || fail "MAINICON's image is not 32 x 34 at 32 bits: $icons"

# Manifest.
grep -q -- '--type=24 --name=1 ' <<<"$list" || fail "no manifest (type 24, number 1)"
wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest.xml" 2>/dev/null || true
[ -s "$work/manifest.xml" ] && python3 - "$work/manifest.xml" <<'PY' || status=1
import sys
import xml.etree.ElementTree as ET

asm = "{urn:schemas-microsoft-com:asm.v1}"
root = ET.parse(sys.argv[1]).getroot()
problems = []

me = root.find(asm + "assemblyIdentity")
if me is None or me.get("type") != "win32" or me.get("version") != "1.0.0.0" \
        or me.get("processorArchitecture") != "*" or not me.get("name"):
    problems.append("the program's own assembly identity is not win32 / 1.0.0.0 / *")

want = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "language": "*", "publicKeyToken": "6595b64144ccf1df"}
deps = [d.attrib for d in root.iter(asm + "assemblyIdentity")
        if d.get("name") == "Microsoft.Windows.Common-Controls"]
if len(deps) != 1:
    problems.append("no single dependency on the common controls")
elif {k: deps[0].get(k) for k in want} != want:
    problems.append("common controls dependency is %s, not %s" % (deps[0], want))

aware = [e.text.strip().lower() for e in root.iter() if e.tag.endswith("}dpiAware") and e.text]
if not aware or aware[0] not in ("true", "true/pm", "per monitor"):
    problems.append("not declared aware of the screen density (dpiAware)")

for p in problems:
    print("FAIL: manifest: " + p)
sys.exit(1 if problems else 0)
PY

# No version information.
if grep -q -- '--type=16 ' <<<"$list"; then fail "a version resource is present"; fi

[ $status -eq 0 ] && echo "ok: MAINICON (1031, one 32x34x32 image), manifest with common controls 6.0.0.0, no version resource"
exit $status
