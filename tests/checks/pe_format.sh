#!/usr/bin/env bash
# Setup.exe is a 32-bit x86 program for the Windows GUI subsystem.
# Usage: pe_format.sh path/to/Setup.exe
set -euo pipefail
exe=${1:?usage: pe_format.sh Setup.exe}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

status=0
fail() { echo "FAIL: $*"; status=1; }

headers=$("$objdump" -p "$exe")
"$objdump" -f "$exe" | grep -q 'file format pei-i386' || fail "$exe is not a 32-bit x86 PE file"
grep -Eq '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$headers" || fail "optional header is not PE32"
grep -Eq '^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)' <<<"$headers" \
  || fail "subsystem is not Windows GUI: $(grep '^Subsystem' <<<"$headers")"
[ $status -eq 0 ] && echo "ok: 32-bit x86, Windows GUI subsystem"
exit $status
