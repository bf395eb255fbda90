#!/usr/bin/env bash
# Shows the order in which an installation run creates, flushes, links,
# renames and deletes files in C:\Torvex: one run over an earlier
# installation, from the sample distribution folder, under strace. Each change
# must follow the flush (fsync) of the journal record that announces it. The
# program writes and flushes its files itself; the wine server creates, links,
# renames and deletes them, so both are traced: scripts/fstrace.py runs the
# program under strace with the prefix's wine server attached to the same
# strace, and turns the calls into operations on the folder in the order they
# completed (the recording the crash exploration in tests/explore shares).
#
# It uses BUILD_DIR's prefix (default build): run it while no other program
# (a test run) uses that prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
command -v strace >/dev/null && command -v xdotool >/dev/null ||
  { echo "trace.sh: needs strace and xdotool" >&2; exit 1; }
. scripts/wine-env.sh
trap wine_env_stop EXIT
wine_env_start "$BUILD_DIR" xvfb
fstrace=$PWD/scripts/fstrace.py

# An earlier installation to replace.
target="$WINEPREFIX/drive_c/Torvex"
rm -rf "$target"; mkdir -p "$target"
for f in Torvex.exe MCP2221DLL-UM_x86.dll Torvex_Settings.dat Kudor_Settings.dat; do echo "old $f" >"$target/$f"; done

until_window() {  # until_window PATTERN: the visible window's id, within 60 s
  local w i
  for i in $(seq 300); do
    w=$(timeout 10 xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}
cd "$BUILD_DIR/sample-dist"
python3 "$fstrace" "$target" -- wine Setup.exe >"$BUILD_DIR/trace.txt" &
pid=$!
main=$(until_window INSTALLATIOSSOFTWARE)
timeout 10 xdotool mousemove --window "$main" 10 10 key Return   # "Installation starten"
until_window '^Setup$' >/dev/null
timeout 10 xdotool key Return                                      # the announcement
code=0
timeout 120 tail --pid=$pid -f /dev/null || kill $pid
wait $pid || code=$?
echo "Setup.exe ended with exit code $code; its calls on C:\\Torvex, in order:"
cat "$BUILD_DIR/trace.txt"
