#!/usr/bin/env bash
# Size and speed bench: builds Setup.exe, the floor programs, the NSIS peer
# and the measuring driver into BUILD_DIR (default: build-bench), then
# measures them under Wine on a private virtual display, interleaving the
# programs run by run, and prints the table of medians and ratios (also
# saved as BUILD_DIR/bench-table.md; the raw runs in BUILD_DIR/bench-runs.txt).
# BENCH_ROUNDS (default 251) start-ups and BENCH_INSTALL_ROUNDS (default 81)
# installation runs of each program, and BENCH_PROBE_ROUNDS (default 21)
# long runs of Setup.exe whose window is sent WM_NULL every 20 ms, after one
# warm-up round; any may be 0 to leave that part out. The release build of
# Setup.exe (scripts/release.sh's build, for the bench's folder) runs beside
# the plain one. The defaults bring the 95 % interval of the main
# ratios to about ±2.5 % at the spread of a lightly loaded machine, so that a
# 5 % difference shows, in some 12 minutes (docs/bench.md says how they were
# chosen). BENCH_BASELINE=FILE measures another Setup.exe (an earlier build)
# in the same rounds, and the table gives the ratios against it: a change's
# effect, measured under the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
ROUNDS=${BENCH_ROUNDS:-251}
INSTALL_ROUNDS=${BENCH_INSTALL_ROUNDS:-81}
PROBE_ROUNDS=${BENCH_PROBE_ROUNDS:-21}

bash scripts/setup.sh
if ! command -v makensis >/dev/null 2>&1; then
  echo "bench: installing nsis"
  as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends nsis >/dev/null \
    || { as_root apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
         as_root apt-get install -y -qq --no-install-recommends nsis >/dev/null; }
fi
cmake -S . -B "$BUILD_DIR" -G "Unix Makefiles" -DSETUP_BENCH=ON -DSETUP_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" >/dev/null
BUILD_DIR=$(realpath "$BUILD_DIR")
bin=$BUILD_DIR/bin

# The distribution folder: the programs side by side, four files of 64 MB
# (random, so nothing can be skipped or compressed) and the driver package
# with the stand-in tool.
dist=$BUILD_DIR/bench-dist
tool="$dist/MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64"
mkdir -p "$tool"
cp "$bin"/{Setup,Floor,FloorStyled,WindowFloor,CopyFloor,ToolFloor,DurableFloor,SequentialFloor,Peer}.exe "$dist/"
cp "$bin/HashFloor.exe" "$dist/"
cp "$bin/DriverToolStandin.exe" "$tool/McphCdcDriverInstallationTool.exe"
rm -f "$dist/SetupBase.exe"
[ -z "${BENCH_BASELINE:-}" ] || cp "$BENCH_BASELINE" "$dist/SetupBase.exe"
for f in Torvex.exe MCP2221DLL-UM_x86.dll Torvex_Settings.dat Kudor_Settings.dat; do
  [ "$(stat -c %s "$dist/$f" 2>/dev/null || echo 0)" = $((64 << 20)) ] ||
    head -c $((64 << 20)) /dev/urandom >"$dist/$f"
done

# The release build for that folder: the same Setup.exe with the folder's
# release data, so that it checks every file it copies and the driver
# package before the tool's start.
release_data=$BUILD_DIR/bench-release.txt
bash scripts/release-data.sh "$dist" >"$release_data.new"
cmp -s "$release_data.new" "$release_data" 2>/dev/null || mv "$release_data.new" "$release_data"
rm -f "$release_data.new"
cmake -S . -B "$BUILD_DIR" -DSETUP_BENCH_RELEASE_DATA="$release_data" >/dev/null
cmake --build "$BUILD_DIR" --target SetupRelease -j"$(nproc)" >/dev/null
cp "$bin/SetupRelease.exe" "$dist/"

. scripts/wine-env.sh
trap wine_env_stop EXIT
wine_env_start "$BUILD_DIR" xvfb
export STANDIN_RECORD='C:\standin-ran.txt'
d=$(winpath "$dist")
baseline=()
[ ! -f "$dist/SetupBase.exe" ] || baseline=("setupbase=$d\\SetupBase.exe")
runs=$BUILD_DIR/bench-runs.txt
: >"$runs"
if [ "$ROUNDS" -gt 0 ]; then
  echo "bench: $ROUNDS start-ups of each program, interleaved"
  SECONDS=0
  wine "$bin/BenchDriver.exe" startup "$ROUNDS" \
    "setup=$d\\Setup.exe" "floor=$d\\Floor.exe" "styled=$d\\FloorStyled.exe" \
    "windowfloor=$d\\WindowFloor.exe" "peer=$d\\Peer.exe" "setuprelease=$d\\SetupRelease.exe" "${baseline[@]}" \
    </dev/null >>"$runs" || echo "bench: some start-ups failed; the table has the others"
  echo "bench: the start-ups took $SECONDS s"
fi
if [ "$INSTALL_ROUNDS" -gt 0 ]; then
  echo "bench: $INSTALL_ROUNDS installation runs of each program, interleaved"
  SECONDS=0
  wine "$bin/BenchDriver.exe" install "$INSTALL_ROUNDS" \
    "setup=$d\\Setup.exe" "copyfloor=$d\\CopyFloor.exe" "toolfloor=$d\\ToolFloor.exe" \
    "durablefloor=$d\\DurableFloor.exe" "sequentialfloor=$d\\SequentialFloor.exe" \
    "peer=$d\\Peer.exe" "setuprelease=$d\\SetupRelease.exe" "hashfloor=$d\\HashFloor.exe" "${baseline[@]}" \
    </dev/null >>"$runs" || echo "bench: some installation runs failed; the table has the others"
  echo "bench: the installation runs took $SECONDS s"
fi
if [ "$PROBE_ROUNDS" -gt 0 ]; then
  # A run of several seconds: Setup.exe with a Torvex.exe of 1 GB (zeros,
  # sparse: quick to make and to read; written out whole all the same).
  probe=$BUILD_DIR/bench-probe
  mkdir -p "$probe/MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64"
  cp "$bin/Setup.exe" "$probe/"
  cp "$bin/DriverToolStandin.exe" "$probe/MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64/McphCdcDriverInstallationTool.exe"
  truncate -s 1G "$probe/Torvex.exe"
  for f in MCP2221DLL-UM_x86.dll Torvex_Settings.dat Kudor_Settings.dat; do cp "$dist/$f" "$probe/"; done
  echo "bench: $PROBE_ROUNDS runs of Setup.exe with a 1 GB file, its window sent WM_NULL every 20 ms"
  SECONDS=0
  wine "$bin/BenchDriver.exe" probe "$PROBE_ROUNDS" "setup=$(winpath "$probe")\\Setup.exe" \
    </dev/null >>"$runs" || echo "bench: some probed runs failed; the table has the others"
  echo "bench: the probed runs took $SECONDS s"
fi
BENCH_COMMIT=$(git describe --always --dirty 2>/dev/null || echo unknown) \
  python3 bench/report.py "$runs" "$dist" | tee "$BUILD_DIR/bench-table.md"
# What the release build's checks and its copy of the driver package cost,
# against the larger of the durable floor and the hash floor.
python3 bench/release_report.py "$runs" "$dist" | tee -a "$BUILD_DIR/bench-table.md"
