#!/usr/bin/env bash
# Runs the end-to-end tests again and again and counts the failures of each
# test, to find tests that depend on the machine's speed. Optionally keeps
# every core busy meanwhile with processes it starts and stops itself.
#
#   bash scripts/repeat.sh [-n RUNS] [--load] [CTEST ARGS...]
#
# e.g. `bash scripts/repeat.sh -n 10`, `bash scripts/repeat.sh -n 3 --load -R Install`.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=10 load=0
while [ $# -gt 0 ]; do
  case $1 in
    -n) runs=$2; shift 2 ;;
    --load) load=1; shift ;;
    *) break ;;
  esac
done

bash scripts/build.sh
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
. scripts/wine-env.sh
busy=()
stop() {
  [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
  wine_env_stop
}
trap stop EXIT
wine_env_start "$BUILD_DIR" xvfb

if [ $load = 1 ]; then
  for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    busy+=($!)
  done
  echo "repeat: ${#busy[@]} busy processes keep every core loaded"
fi

log=$BUILD_DIR/repeat.log
: >"$log"
cd "$BUILD_DIR"
for i in $(seq "$runs"); do
  start=$(date +%s)
  # Only the end-to-end tests: the unit tests and the checks of the file do
  # not depend on speed.
  ctest -E '^(unit_tests|check\.)' --output-on-failure -j1 "$@" >"$BUILD_DIR/repeat-$i.log" 2>&1 || true
  grep -E '^ *[0-9]+/[0-9]+ Test +#' "$BUILD_DIR/repeat-$i.log" | sed "s/^/run $i: /" >>"$log"
  summary=$(grep -E 'tests passed, [0-9]+ tests failed' "$BUILD_DIR/repeat-$i.log" || echo "no summary")
  echo "repeat: run $i of $runs: $summary ($(( $(date +%s) - start )) s)"
done

echo "repeat: failures per test over $runs runs:"
grep -E '\*\*\*(Failed|Timeout|Exception)|Not Run' "$log" \
  | sed -E 's/^run [0-9]+: *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/\1/' | sort | uniq -c | sort -rn || true
failed=$(grep -cE '\*\*\*(Failed|Timeout|Exception)|Not Run' "$log" || true)
echo "repeat: $failed failure(s) in all; each run's output is in $BUILD_DIR/repeat-N.log"
[ "$failed" = 0 ]
