#!/usr/bin/env bash
# Two builds of the same sources, in two fresh trees at different paths,
# at different times and in different time zones, give byte-identical
# Setup.exe files: no time stamp, path or other accident of the build gets
# into the file. Builds only Setup.exe, so it takes well under a minute.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {  # build TREE, then TZ for the build
  local tree=$work/$1
  mkdir -p "$tree"
  tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
  TZ=$2 cmake -S "$tree" -B "$tree/out" -G "Unix Makefiles" -DSETUP_TESTS=OFF >/dev/null
  TZ=$2 cmake --build "$tree/out" --target Setup -j"$(nproc)" >/dev/null
}
build one UTC
build second-tree Asia/Tokyo  # some seconds later

a=$work/one/out/bin/Setup.exe
b=$work/second-tree/out/bin/Setup.exe
# The PE header's time stamp (4 bytes at 8 past the "PE\0\0" signature).
pe_stamp() {
  local pe; pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx4 -j$((pe + 8)) -N4 "$1" | tr -d ' '
}
status=0
if [ "$(pe_stamp "$a")" != 00000000 ]; then
  echo "FAIL: the PE header carries a time stamp: 0x$(pe_stamp "$a")"
  status=1
fi
if ! cmp "$a" "$b"; then
  echo "FAIL: two builds of the same sources differ"
  cmp -l "$a" "$b" | head -20
  status=1
fi
[ $status = 0 ] && echo "two builds are byte-identical ($(stat -c %s "$a") bytes)"
exit $status
