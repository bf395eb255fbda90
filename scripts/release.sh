#!/usr/bin/env bash
# Makes a release from a distribution folder: builds a Setup.exe that
# carries the size and SHA-256 of every file of DIST that it installs or
# starts (the four files and every file of the driver package; see
# scripts/release-data.sh), signs it when a key is configured (the settings
# of scripts/sign.sh, from the environment; without them it stays
# unsigned), and writes OUT: that Setup.exe beside a copy of those files.
# Same sources, same DIST and same settings give the same bytes.
#
# OUT must not exist (or be an empty folder), and its parent folder must.
# Nothing is written to OUT until everything is done: a missing file in
# DIST, a failed build or signing, or a DIST that changed while it was
# copied ends the command with a message and exit 1, and OUT stays as it was.
# Usage: release.sh DIST OUT
set -euo pipefail
me=release.sh
die() { echo "$me: $*" >&2; exit 1; }
[ $# = 2 ] || die "usage: release.sh DIST OUT (signed when SIGN_PFX or SIGN_PKCS11_MODULE is set, see docs/release.md)"
top=$(cd "$(dirname "$0")/.." && pwd)
dist=$1
out=${2%/}
[ -d "$dist" ] || die "$dist: no such folder"
dist=$(cd "$dist" && pwd)
parent=$(dirname "$out")
[ -d "$parent" ] || die "$parent: no such folder (the folder that is to hold OUT)"
if [ -e "$out" ] && { [ ! -d "$out" ] || [ -n "$(ls -A "$out")" ]; }; then
  die "$out exists already and is not an empty folder: nothing written"
fi

umask 022
work=$(mktemp -d)
stage=""
cleanup() { rm -rf "$work"; [ -z "$stage" ] || rm -rf "$stage"; }
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

data=$work/release.txt
bash "$top/scripts/release-data.sh" "$dist" >"$data" || die "$dist is not a complete distribution folder: nothing written"
echo "$me: $(wc -l <"$data") files of $dist"

bash "$top/scripts/setup.sh" >&2
cmake -S "$top" -B "$work/build" -G "Unix Makefiles" -DSETUP_TESTS=OFF -DSETUP_RELEASE_DATA="$data" >/dev/null ||
  die "the build could not be configured: nothing written"
cmake --build "$work/build" --target Setup -j"$(nproc)" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; die "Setup.exe could not be built: nothing written"; }

# The release beside OUT, so that it takes OUT's name in one step at the end.
stage=$(mktemp -d "$parent/.release.XXXXXX")
chmod 755 "$stage"
while IFS= read -r line; do
  name=${line#* * }
  name=${name//\\//}
  mkdir -p "$stage/$(dirname "$name")"
  cp "$dist/$name" "$stage/$name"
done <"$data"
cp "$work/build/bin/Setup.exe" "$stage/Setup.exe"
if [ -n "${SIGN_PFX:-}${SIGN_PKCS11_MODULE:-}" ]; then
  bash "$top/scripts/sign.sh" "$stage/Setup.exe" || die "Setup.exe could not be signed: nothing written"
fi
# What was copied is what the data says: DIST did not change meanwhile.
(bash "$top/scripts/release-data.sh" "$stage" | cmp -s - "$data") ||
  die "$dist changed while it was copied: nothing written; make the release again"

[ ! -d "$out" ] || rmdir "$out"
mv -T "$stage" "$out"
stage=""
echo "$me: $out/Setup.exe ($(stat -c %s "$out/Setup.exe") bytes$([ -z "${SIGN_PFX:-}${SIGN_PKCS11_MODULE:-}" ] && echo ", unsigned" || echo ", signed")) and the files it checks"
