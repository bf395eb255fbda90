#!/usr/bin/env bash
# The release command, scripts/release.sh, on a sample distribution folder
# made here: OUT holds the release's Setup.exe (carrying the size and SHA-256
# of every file, as scripts/release-data.sh describes the folder) beside
# byte-identical copies of exactly those files; a second run gives the same
# bytes; a release signed with a throwaway authority (signing/fixture.sh)
# verifies, and signs to the same bytes twice; and a DIST short of a file,
# or an OUT that is taken, ends the command with a message naming it, exit
# 1, and nothing written. The plain Setup.exe carries no release data.
# Usage: release.sh path/to/Setup.exe
set -euo pipefail
exe=$(realpath "${1:?usage: release.sh Setup.exe}")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
release=$top/scripts/release.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
ok() { echo "ok: $*"; }

# A distribution folder: the four files, the driver package (the tool, a
# file beside it, one in a folder of its own, one in the package's folder),
# and what a release leaves out (an old Setup.exe, a note).
dist=$work/dist
package="$dist/MCP2221 Windows Driver 2014-10-09"
x64="$package/Driver Installation Tool/x64"
mkdir -p "$x64/sub" "$package/Ä ü"
for f in Torvex.exe MCP2221DLL-UM_x86.dll Torvex_Settings.dat Kudor_Settings.dat; do
  head -c 200000 /dev/urandom >"$dist/$f"
done
cp "$exe" "$x64/McphCdcDriverInstallationTool.exe"
printf 'beside the tool\r\n' >"$x64/Notes.txt"
printf 'in a folder below\r\n' >"$x64/sub/data.bin"
printf 'driver information\r\n' >"$package/Ä ü/mchpcdc.inf"
cp "$exe" "$dist/Setup.exe"
printf 'left out\n' >"$dist/Liesmich.txt"
names=(Torvex.exe MCP2221DLL-UM_x86.dll Torvex_Settings.dat Kudor_Settings.dat
       "MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64/McphCdcDriverInstallationTool.exe"
       "MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64/Notes.txt"
       "MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64/sub/data.bin"
       "MCP2221 Windows Driver 2014-10-09/Ä ü/mchpcdc.inf")

unset_signing() { for v in $(compgen -e | grep -E '^SIGN_' || true); do unset "$v"; done; }
unset_signing
run() { bash "$release" "$@" >"$work/said" 2>&1; }
# The release data a Setup.exe carries (its resource RELEASE).
carried() { wrestool -x --raw --type=10 --name=RELEASE "$1" 2>/dev/null; }

# --- A release, and the same again ---------------------------------------------------

if run "$dist" "$work/out1"; then
  out=$work/out1
  expected=$(printf '%s\n' Setup.exe "${names[@]}" | LC_ALL=C sort)
  found=$(cd "$out" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  [ "$found" = "$expected" ] && ok "OUT holds Setup.exe and the ${#names[@]} files, nothing else" ||
    fail "OUT holds other files: $(diff <(echo "$expected") <(echo "$found") | tr '\n' ' ')"
  for n in "${names[@]}"; do cmp -s "$dist/$n" "$out/$n" || fail "$n is not copied byte for byte"; done
  if [ "$(carried "$out/Setup.exe")" = "$(bash "$top/scripts/release-data.sh" "$dist")" ]; then
    ok "its Setup.exe carries every file's size and SHA-256"
  else
    fail "its Setup.exe does not carry the release data of DIST"
  fi
  grep -q "$(sha256sum <"$dist/Torvex.exe" | cut -c1-64) 200000 Torvex.exe" <(carried "$out/Setup.exe") ||
    fail "the data does not name Torvex.exe with its size and digest"
  grep -q 'x64\\sub\\data.bin$' <(carried "$out/Setup.exe") || fail "the data does not name a file in a folder below"
  if run "$dist" "$work/out2" && diff -r "$work/out1" "$work/out2" >/dev/null; then
    ok "a second run gives the same bytes"
  else
    fail "a second run differs: $(diff -rq "$work/out1" "$work/out2" | head -3 | tr '\n' ' ')"
  fi
else
  fail "the release command failed: $(cat "$work/said")"
fi
[ -z "$(carried "$exe")" ] && ok "the plain Setup.exe carries no release data" || fail "the plain Setup.exe carries release data"

# --- Signed ----------------------------------------------------------------------------

. "$here/signing/fixture.sh"
make_test_pki "$work/pki"
signed() {
  (unset_signing
   export SIGN_PFX="$work/pki/signer.pfx" SIGN_PASSWORD="$PFX_PASSWORD" SOURCE_DATE_EPOCH=1700000000
   run "$dist" "$1")
}
if signed "$work/signed1"; then
  if osslsigncode verify -CAfile "$work/pki/root.pem" -in "$work/signed1/Setup.exe" >"$work/verified" 2>&1; then
    ok "a signed release verifies against the test authority"
  else
    fail "the signed release does not verify: $(tail -3 "$work/verified")"
  fi
  [ "$(carried "$work/signed1/Setup.exe")" = "$(carried "$work/out1/Setup.exe")" ] ||
    fail "the signed Setup.exe does not carry the release data"
  if signed "$work/signed2" && diff -r "$work/signed1" "$work/signed2" >/dev/null; then
    ok "two signed releases give the same bytes"
  else
    fail "two signed releases differ"
  fi
else
  fail "the signed release failed: $(cat "$work/said")"
fi

# --- Refused: nothing written ------------------------------------------------------------

for gone in Kudor_Settings.dat "MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64/McphCdcDriverInstallationTool.exe"; do
  cp -a "$dist" "$work/short"
  rm "$work/short/$gone"
  if run "$work/short" "$work/out-short"; then
    fail "a DIST without $gone made a release"
  elif ! grep -qF "$gone is missing" "$work/said"; then
    fail "a DIST without $gone: the message does not name it: $(cat "$work/said")"
  elif [ -e "$work/out-short" ] || [ -n "$(find "$work" -maxdepth 1 -name '.release.*')" ]; then
    fail "a DIST without $gone: something was written"
  else
    ok "a DIST without $(basename "$gone"): clear error, nothing written"
  fi
  rm -rf "$work/short"
done
mkdir "$work/taken"
echo keep >"$work/taken/mine.txt"
if run "$dist" "$work/taken"; then
  fail "an OUT that holds files was written to"
elif [ "$(ls -A "$work/taken")" != mine.txt ] || ! grep -q "exists already" "$work/said"; then
  fail "an OUT that holds files: not refused clearly, or changed: $(cat "$work/said")"
else
  ok "an OUT that holds files is refused and left as it was"
fi
exit $status
