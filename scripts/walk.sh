# Sourced by run.sh and screenshots.sh: walks through one installation on the
# X display (a virtual one: no window manager) as a person would, with real
# key presses (xdotool): Enter on the focused button, Enter on the
# announcement, Esc ("Abbrechen") on a failure report if one comes. It takes
# a screenshot of the window, the announcement and any report.
#
#   walk_through SHOTS_DIR [RUN_TIMEOUT]
#
# starts Setup.exe from the current directory under wine (the prefix set up
# by wine-env.sh), saves SHOTS_DIR/window.png, announcement.png and, if a
# report came, report.png, and sets walk_code to the program's exit code.
# With WALK_PROGRESS set, it saves the window during the run as progress.png
# instead (a distribution folder with a large file: the run must last a
# second or more) and then closes the window with Alt+F4, which cancels the run.
# Every wait has a deadline: RUN_TIMEOUT seconds (default 180) for the
# program as a whole, 20 s for each step.

step_timeout=20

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
announcement_gone() { ! x xdotool getwindowname "$announcement" >/dev/null 2>&1 || ! announcement_window; }
report_window() { report=$(window_matching '^Setup$' "$announcement"); }
running() { kill -0 "$pid" 2>/dev/null; }
ended_or_reported() { ! running || report_window; }
ended() { ! running; }
# shot WINDOW NAME: SHOTS_DIR/NAME.png, once the window has finished drawing.
shot() {
  sleep 0.5
  x import -window "$1" "$shots/$2.png" && echo "screenshot: $shots/$2.png"
}

walk_through() {
  shots=$1
  mkdir -p "$shots"
  rm -f "$shots"/{window,announcement,report}.png
  timeout "${2:-180}" wine Setup.exe &
  pid=$!
  main="" announcement="" report=""
  if until_true "$step_timeout" main_window; then
    shot "$main" window
    # The button holds the focus: Enter presses it, as a person would.
    x xdotool mousemove --window "$main" 10 10 key Return
    if until_true "$step_timeout" announcement_window; then
      shot "$announcement" announcement
      x xdotool key Return
      if [ -n "${WALK_PROGRESS:-}" ] && until_true "$step_timeout" announcement_gone; then
        shot "$main" progress
        x xdotool key alt+F4
      fi
      # Then either the program ends or it reports what failed.
      until_true "$step_timeout" ended_or_reported || true
      if [ -n "$report" ]; then
        shot "$report" report
        x xdotool key Escape
      fi
    else
      echo "walk: the announcement did not appear" >&2
    fi
  else
    echo "walk: the installer's window did not appear" >&2
  fi
  until_true "$step_timeout" ended || { echo "walk: Setup.exe did not end; stopping it" >&2; kill "$pid" 2>/dev/null || true; }
  walk_code=0
  wait "$pid" || walk_code=$?
}
