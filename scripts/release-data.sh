#!/usr/bin/env bash
# Writes the release data of a distribution folder to standard output: one
# line for each of the four files and for every file under the driver
# package folder, "<SHA-256> <size> <name>", the name relative to the folder
# with backslashes, sorted by name (bytewise). A release build of Setup.exe
# carries it and checks the distribution folder against it (src/Release.h).
# A missing file, or anything in the package that is neither a file nor a
# folder (a link), is an error: a message for each, and exit 1.
# Usage: release-data.sh DIST
set -euo pipefail
me=release-data.sh
[ $# = 1 ] || { echo "usage: $me DIST" >&2; exit 1; }
dist=$1
package="MCP2221 Windows Driver 2014-10-09"
tool="$package/Driver Installation Tool/x64/McphCdcDriverInstallationTool.exe"
files=(Torvex.exe MCP2221DLL-UM_x86.dll Torvex_Settings.dat Kudor_Settings.dat)

[ -d "$dist" ] || { echo "$me: $dist: no such folder" >&2; exit 1; }
status=0
for f in "${files[@]}" "$tool"; do
  if [ ! -f "$dist/$f" ] || [ -L "$dist/$f" ]; then
    echo "$me: $dist/$f is missing (or not a plain file)" >&2
    status=1
  fi
done
if [ -d "$dist/$package" ]; then
  while IFS= read -r -d '' odd; do
    echo "$me: $dist/$odd is neither a file nor a folder" >&2
    status=1
  done < <(cd "$dist" && find "$package" ! -type f ! -type d -print0)
  while IFS= read -r -d '' odd; do
    echo "$me: $dist/$odd: a name with a line break or a backslash cannot be carried" >&2
    status=1
  done < <(cd "$dist" && find "$package" \( -name $'*\n*' -o -name '*\\*' \) -print0)
fi
[ $status = 0 ] || exit 1

cd "$dist"
{ printf '%s\n' "${files[@]}"; find "$package" -type f; } | LC_ALL=C sort | while IFS= read -r f; do
  printf '%s %s %s\n' "$(sha256sum <"$f" | cut -c1-64)" "$(stat -c %s "$f")" "${f//\//\\}"
done
