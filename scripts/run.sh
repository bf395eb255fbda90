#!/usr/bin/env bash
# Builds Setup.exe and starts it under Wine from the sample distribution
# folder. With a display the window appears there; without one it runs on a
# virtual display and a screenshot is saved to build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
. scripts/wine-env.sh
trap wine_env_stop EXIT
headless=0
[ -n "${DISPLAY:-}" ] || headless=1
wine_env_start "$BUILD_DIR"
cd "$BUILD_DIR/sample-dist"
if [ $headless = 0 ]; then
  wine Setup.exe
  echo "Setup.exe ended with exit code $?"
  exit 0
fi
shots="$BUILD_DIR/screenshots"
mkdir -p "$shots"
wine Setup.exe &
pid=$!
for _ in $(seq 1 100); do
  xdotool search --name "INSTALLATIOSSOFTWARE" >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 1
import -window root "$shots/window.png"
echo "screenshot: $shots/window.png"
wid=$(xdotool search --name "INSTALLATIOSSOFTWARE" | head -1)
xdotool windowclose "$wid" 2>/dev/null || kill $pid
wait $pid && echo "Setup.exe ended with exit code 0" || echo "Setup.exe ended with exit code $?"
