#!/usr/bin/env bash
# Builds Setup.exe and starts it under Wine from the sample distribution
# folder (build/sample-dist), in the private prefix build/wineprefix.
#
# With a display the window appears there and you press the button yourself.
# Without one it runs on a virtual display and walks through one installation
# as a person would, with real key presses (xdotool): Enter on the focused
# button, Enter on the announcement, Esc ("Abbrechen") on a failure report if
# one comes.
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
trap wine_env_stop EXIT
headless=0
[ -n "${DISPLAY:-}" ] || headless=1
wine_env_start "$BUILD_DIR"

dist="$BUILD_DIR/sample-dist"
target="$WINEPREFIX/drive_c/Torvex"
tool_dir="$dist/MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64"
record="$tool_dir/ran.txt"   # where the stand-in tool notes each start
step_timeout=20

# What landed, each time from a clean start.
rm -rf "$target"
rm -f "$record"
unset STANDIN_RECORD

# until_true SECONDS COMMAND...: polls COMMAND until it succeeds or time is up.
until_true() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
x() { timeout 10 "$@"; }  # an X tool that must not hang

# Prints the visible X window whose title matches the pattern $1, other than
# the window $2. Wine keeps a 1x1 window for the application itself: skipped.
window_matching() {
  local w WIDTH HEIGHT
  for w in $(x xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    [ "$w" != "${2:-}" ] || continue
    WIDTH=0 HEIGHT=0
    eval "$(x xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    if [ "$WIDTH" -gt 1 ] && [ "$HEIGHT" -gt 1 ]; then echo "$w"; return 0; fi
  done
  return 1
}
main_window() { main=$(window_matching INSTALLATIOSSOFTWARE); }
announcement_window() { announcement=$(window_matching '^Setup$'); }
report_window() { report=$(window_matching '^Setup$' "$announcement"); }
running() { kill -0 "$pid" 2>/dev/null; }
ended_or_reported() { ! running || report_window; }
ended() { ! running; }
shot() { x import -window "$1" "$shots/$2.png" && echo "screenshot: $shots/$2.png"; }

cd "$dist"
code=0
if [ $headless = 0 ]; then
  echo "Setup.exe is running; press \"Installation starten\" (or close the window)."
  timeout "${RUN_TIMEOUT:-3600}" wine Setup.exe || code=$?
else
  shots="$BUILD_DIR/screenshots"
  mkdir -p "$shots"
  rm -f "$shots"/*.png
  timeout "${RUN_TIMEOUT:-180}" wine Setup.exe &
  pid=$!
  main="" announcement="" report=""
  if until_true "$step_timeout" main_window; then
    sleep 0.5  # let it finish drawing before the picture is taken
    shot "$main" window
    # The button holds the focus: Enter presses it, as a person would.
    x xdotool mousemove --window "$main" 10 10 key Return
    if until_true "$step_timeout" announcement_window; then
      sleep 0.5
      shot "$announcement" announcement
      x xdotool key Return
      # Then either the program ends or it reports what failed.
      until_true "$step_timeout" ended_or_reported || true
      if [ -n "$report" ]; then
        sleep 0.5
        shot "$report" report
        x xdotool key Escape
      fi
    else
      echo "run.sh: the announcement did not appear" >&2
    fi
  else
    echo "run.sh: the installer's window did not appear" >&2
  fi
  until_true "$step_timeout" ended || { echo "run.sh: Setup.exe did not end; stopping it" >&2; kill "$pid" 2>/dev/null || true; }
  wait "$pid" || code=$?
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
