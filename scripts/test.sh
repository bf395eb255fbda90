#!/usr/bin/env bash
# Builds everything and runs every test under Wine on a private virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
. scripts/wine-env.sh
trap wine_env_stop EXIT
wine_env_start "$BUILD_DIR" xvfb
cd "$BUILD_DIR"
ctest --output-on-failure -j1 "$@"
