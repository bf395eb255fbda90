#!/usr/bin/env bash
# The profile (scripts/profile.sh) runs and prints its table on a short run:
# two traced rounds (after the warm-up) of Setup.exe's start-up and of its
# installation run (4 files of 1 MB) beside their floors, in a build tree of
# its own under the tree of the tested Setup.exe; every step of both tables
# has a figure for both programs, and the traced runs were complete.
# Usage: profile.sh path/to/bin/Setup.exe
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
python3 "$src/bench/profile.py" --self-check
tree=$(cd "$(dirname "$1")/.." && pwd)/profile-check
out=$(mktemp)
trap 'rm -f "$out"' EXIT
BUILD_DIR=$tree PROFILE_ROUNDS=2 PROFILE_MB=1 bash "$src/scripts/profile.sh" >"$out" 2>&1 ||
  { cat "$out"; echo "profile.sh failed"; exit 1; }
cat "$out"
fail() { echo "check.profile: $*"; exit 1; }
grep -q "failed" "$out" && fail "some runs failed"
for title in "Start-up, from CreateProcess" "The installation run, from the go"; do
  grep -q "^$title.*2 rounds traced" "$out" || fail "no table of 2 rounds: $title"
done
# Each step's row: a figure for each program, a difference and its interval.
row='^\| [^|]+ \| [0-9.]+ ms \([0-9]+–[0-9]+\) \| [0-9.]+ ms \([0-9]+–[0-9]+\) \| [+-][0-9.]+ ms \| [+-][0-9.]+ to [+-][0-9.]+ \|$'
steps=$(grep -cE "$row" "$out" || true)
want=$(python3 -c "import sys; sys.path.insert(0, '$src/bench'); import profile; print(len(profile.STARTUP) + len(profile.INSTALL))")
[ "$steps" = "$want" ] || fail "$steps step rows, $want steps"
# The whole, traced and without the trace, twice; the run's whole is more than nothing.
[ "$(grep -cE '^\| (\*\*the whole, traced\*\*|the whole, the same runs without the trace)' "$out")" = 4 ] ||
  fail "the totals are missing"
grep -E '^\| \*\*the whole, traced\*\*' "$out" | grep -qvE '\| 0\.0 ms \|' || fail "a whole of 0 ms"
echo "check.profile: the table has all $want steps"
