#!/usr/bin/env bash
# The resources of Setup.exe: the icon group MAINICON (German, 1031) with a
# single 32 x 34 image at 32 bits per pixel; the application manifest (type
# 24, number 1) that asks for version 6 of the common controls, declares the
# program aware of the screen density, asks for the administrator's rights
# and names the supported Windows versions (7 to 11); and no version
# information. Windows reads these settings only under their exact
# namespaces and ignores them silently otherwise, so the namespaces count.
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

# Run with the administrator's rights, never with UI access.
trust = "urn:schemas-microsoft-com:asm.v3", "urn:schemas-microsoft-com:asm.v2"
levels = [e.attrib for ns in trust
          for e in root.findall("{%s}trustInfo/{%s}security/{%s}requestedPrivileges/{%s}requestedExecutionLevel"
                                % (ns, ns, ns, ns))]
if levels != [{"level": "requireAdministrator", "uiAccess": "false"}]:
    problems.append("execution level is %s, not requireAdministrator without UI access" % levels)

# Supported versions: Windows 7, 8, 8.1, and 10 and 11 (one identifier).
compat = "{urn:schemas-microsoft-com:compatibility.v1}"
os_ids = {e.get("Id", "").lower() for e in root.findall(
    "%scompatibility/%sapplication/%ssupportedOS" % (compat, compat, compat))}
for ident, name in [("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "Windows 7"),
                    ("{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "Windows 8"),
                    ("{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "Windows 8.1"),
                    ("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "Windows 10 and 11")]:
    if ident not in os_ids:
        problems.append("supportedOS does not name %s %s" % (name, ident))

aware = [e.text.strip().lower() for e in root.iter() if e.tag.endswith("}dpiAware") and e.text]
if not aware or aware[0] not in ("true", "true/pm", "per monitor"):
    problems.append("not declared aware of the screen density (dpiAware)")

for p in problems:
    print("FAIL: manifest: " + p)
sys.exit(1 if problems else 0)
PY

# No version information.
if grep -q -- '--type=16 ' <<<"$list"; then fail "a version resource is present"; fi

[ $status -eq 0 ] && echo "ok: MAINICON (1031, one 32x34x32 image), manifest with common controls 6.0.0.0, requireAdministrator, Windows 7 to 11, no version resource"
exit $status
