#!/usr/bin/env bash
# Builds Setup.exe and starts it under Wine from the sample distribution
# folder (build/sample-dist), in the private prefix build/wineprefix.
#
# With a display the window appears there and you press the button yourself.
# Without one it runs on a virtual display and walks through one installation
# as a person would (scripts/walk.sh), with real key presses (xdotool): Enter
# on the focused button, Enter on the announcement, Esc ("Abbrechen") on a
# failure report if one comes.
# It keeps screenshots of the window, the announcement and any report in
# build/screenshots/.
#
# Either way it then lists what landed in C:\Torvex of the prefix and whether
# the stand-in driver tool ran. Every wait has a deadline (RUN_TIMEOUT seconds
# for the program as a whole, 20 s for each step of the walk-through).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
. scripts/wine-env.sh
. scripts/walk.sh
trap wine_env_stop EXIT
headless=0
[ -n "${DISPLAY:-}" ] || headless=1
wine_env_start "$BUILD_DIR"

dist="$BUILD_DIR/sample-dist"
target="$WINEPREFIX/drive_c/Torvex"
tool_dir="$dist/MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64"
record="$tool_dir/ran.txt"   # where the stand-in tool notes each start

# What landed, each time from a clean start.
rm -rf "$target"
rm -f "$record"
unset STANDIN_RECORD

cd "$dist"
code=0
if [ $headless = 0 ]; then
  echo "Setup.exe is running; press \"Installation starten\" (or close the window)."
  timeout "${RUN_TIMEOUT:-3600}" wine Setup.exe || code=$?
else
  walk_through "$BUILD_DIR/screenshots" "${RUN_TIMEOUT:-180}"
  code=$walk_code
fi
echo "Setup.exe ended with exit code $code"

echo
echo "C:\\Torvex of the prefix ($target):"
if [ -d "$target" ]; then
  for f in "$target"/*; do
    [ -e "$f" ] || { echo "  (empty)"; break; }
    name=$(basename "$f")
    if cmp -s "$f" "$dist/$name"; then same="the same as in the distribution folder"; else same="DIFFERS from the distribution folder"; fi
    printf '  %-24s %8s bytes, %s\n' "$name" "$(stat -c %s "$f")" "$same"
  done
else
  echo "  (not there)"
fi
echo
# The tool runs on by itself after the installer ends: give it a moment.
until_true 10 test -s "$record" || true
if [ -s "$record" ]; then
  echo "The stand-in driver tool ran, in the current directory:"
  sed 's/\r$//; s/^/  /' "$record"
else
  echo "The stand-in driver tool did not run."
fi
