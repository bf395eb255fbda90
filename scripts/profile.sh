#!/usr/bin/env bash
# Where start-up's and the installation run's time goes, step by step:
# Setup.exe beside its floors (bench/WindowFloor.cpp for start-up, the
# durable floor of bench/CopyFloor.cpp for the run), each run by the bench's
# driver under Wine with a trace of the calls that end a step
# (WINEDEBUG=+timestamp,+pid,+loaddll,+relay, the relay restricted to those
# calls), interleaved round by round; then the same runs without the trace,
# to say what the trace itself adds. bench/profile.py turns the traces into
# the table (also saved as BUILD_DIR/profile-table.md; the traces are kept
# beside it). docs/bench.md says what the steps are and how to read them.
#
# PROFILE_ROUNDS (default 41) rounds of each, after one warm-up round;
# PROFILE_MB (default 64) the size of each of the four files, as in the
# bench. BUILD_DIR (default build-bench) is built as scripts/bench.sh builds
# it; its own Wine prefix is used.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
ROUNDS=${PROFILE_ROUNDS:-41}
MB=${PROFILE_MB:-64}

bash scripts/setup.sh >/dev/null
cmake -S . -B "$BUILD_DIR" -G "Unix Makefiles" -DSETUP_BENCH=ON -DSETUP_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target Setup WindowFloor DurableFloor BenchDriver DriverToolStandin >/dev/null
BUILD_DIR=$(realpath "$BUILD_DIR")
bin=$BUILD_DIR/bin

# A distribution folder of its own: the programs, four files of MB MB
# (random) and the driver package with the stand-in tool.
dist=$BUILD_DIR/profile-dist
tool="$dist/MCP2221 Windows Driver 2014-10-09/Driver Installation Tool/x64"
mkdir -p "$tool"
cp "$bin"/{Setup,WindowFloor,DurableFloor}.exe "$dist/"
cp "$bin/DriverToolStandin.exe" "$tool/McphCdcDriverInstallationTool.exe"
for f in Torvex.exe MCP2221DLL-UM_x86.dll Torvex_Settings.dat Kudor_Settings.dat; do
  [ "$(stat -c %s "$dist/$f" 2>/dev/null || echo 0)" = $((MB << 20)) ] ||
    head -c $((MB << 20)) /dev/urandom >"$dist/$f"
done

. scripts/wine-env.sh
debug_key='HKCU\Software\Wine\Debug'
relay_off() {
  local v
  for v in RelayInclude RelayExclude RelayFromInclude RelayFromExclude; do
    wine reg delete "$debug_key" /v $v /f >/dev/null 2>&1 || true
  done
}
cleanup() {
  relay_off
  wine_env_stop
}
trap cleanup EXIT
wine_env_start "$BUILD_DIR" xvfb
relay_off
# The calls that end a step (bench/profile.py names them), the driver's own
# among them; nothing else is traced but the window procedures, which the
# relay channel always shows.
marks="kernel32.CreateProcessA;user32.WaitForInputIdle;user32.PostMessageA;kernel32.SetEvent"
marks+=";kernel32.GetExitCodeProcess;user32.LoadIconW;user32.LoadIconA;user32.RegisterClassW"
marks+=";user32.RegisterClassA;user32.CreateWindowExW;user32.CreateWindowExA;user32.SetWindowTextW"
marks+=";user32.SetWindowTextA;user32.ShowWindow;user32.PostQuitMessage;kernel32.CreateMutexW"
marks+=";kernel32.CreateFileW;kernel32.CopyFileW;kernel32.CreateDirectoryW;ntdll.NtSetInformationFile"
marks+=";kernel32.MoveFileExW;kernel32.DeleteFileW;shell32.ShellExecuteW;shell32.ShellExecuteExW"
wine reg add "$debug_key" /v RelayInclude /t REG_SZ /d "$marks" /f >/dev/null 2>&1
export STANDIN_RECORD='C:\standin-ran.txt'
d=$(winpath "$dist")
startup=("setup=$d\\Setup.exe" "windowfloor=$d\\WindowFloor.exe")
install=("setup=$d\\Setup.exe" "durablefloor=$d\\DurableFloor.exe")
plain=$BUILD_DIR/profile-plain.txt
SECONDS=0
echo "profile: $ROUNDS rounds of start-ups and of installation runs (4 × $MB MB), traced, then as many without the trace"
WINEDEBUG=+timestamp,+pid,+loaddll,+relay wine "$bin/BenchDriver.exe" startup "$ROUNDS" "${startup[@]}" \
  </dev/null >/dev/null 2>"$BUILD_DIR/profile-startup.trace" || echo "profile: some traced start-ups failed"
WINEDEBUG=+timestamp,+pid,+loaddll,+relay wine "$bin/BenchDriver.exe" install "$ROUNDS" "${install[@]}" \
  </dev/null >/dev/null 2>"$BUILD_DIR/profile-install.trace" || echo "profile: some traced installation runs failed"
wine "$bin/BenchDriver.exe" startup "$ROUNDS" "${startup[@]}" </dev/null >"$plain" ||
  echo "profile: some start-ups failed"
wine "$bin/BenchDriver.exe" install "$ROUNDS" "${install[@]}" </dev/null >>"$plain" ||
  echo "profile: some installation runs failed"
echo "profile: the runs took $SECONDS s"
python3 bench/profile.py "$BUILD_DIR/profile-startup.trace" "$BUILD_DIR/profile-install.trace" "$plain" |
  tee "$BUILD_DIR/profile-table.md"
