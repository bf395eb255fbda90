#!/usr/bin/env bash
# Makes the README's pictures again: docs/window.png, docs/announcement.png,
# docs/report.png and docs/progress.png. Run it when the window or a
# message changes.
#
# Builds Setup.exe and walks through three installations under Wine on a
# virtual display (scripts/walk.sh), each from a distribution folder
# C:\Installation in the prefix BUILD_DIR/wineprefix (default build) and
# with no C:\Torvex before it: one from a complete folder (the window, the
# announcement), one from a folder without Torvex_Settings.dat (the failure
# report), one with a Torvex.exe of 2 GB (the window during the run; then
# it is closed, which cancels the run). The pictures are stored without
# metadata (no date), so an unchanged window gives the same file; the one
# during the run shows the bar wherever the copy was at that moment.
#
# It ends the prefix's wine server when done: run it while no test run uses
# that prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
docs=$PWD/docs
bash scripts/build.sh >/dev/null
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
. scripts/wine-env.sh
. scripts/walk.sh
trap wine_env_stop EXIT
wine_env_start "$BUILD_DIR" xvfb

# A neutral folder name, so the pictures show no path of the build machine.
dist="$WINEPREFIX/drive_c/Installation"
target="$WINEPREFIX/drive_c/Torvex"
unset STANDIN_RECORD

# walk NAME: a walk-through from a fresh copy of the sample folder in $dist
# (prepared further by the caller's function prepare, if any), its
# screenshots in BUILD_DIR/screenshots/docs/NAME.
walk() {
  rm -rf "$dist" "$target"
  cp -r "$BUILD_DIR/sample-dist" "$dist"
  rm -f "$dist/MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64/ran.txt"
  [ "$(type -t prepare)" != function ] || prepare
  cd "$dist"
  walk_through "$BUILD_DIR/screenshots/docs/$1"   # sets $shots
  cd - >/dev/null
  rm -rf "$dist" "$target"
}
# keep NAME: the screenshot NAME.png of the last walk, made small, as docs/NAME.png.
keep() {
  [ -s "$shots/$1.png" ] || { echo "screenshots.sh: no picture of the $1" >&2; exit 1; }
  convert "$shots/$1.png" -strip -define png:compression-level=9 "$docs/$1.png"
  echo "docs/$1.png: $(stat -c %s "$docs/$1.png") bytes"
}

walk complete
keep window
keep announcement

prepare() { rm "$dist/Torvex_Settings.dat"; }
walk missing-file
keep report

prepare() { truncate -s 2G "$dist/Torvex.exe"; }
WALK_PROGRESS=1 walk long-run
keep progress
