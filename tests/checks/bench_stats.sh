#!/usr/bin/env bash
# The bench's statistics (bench/stats.py) on samples whose answers are known:
# quartiles, pairing by round, a bootstrap interval of the median that holds
# the true median and narrows with more rounds, the verdicts against a target.
# Usage: bench_stats.sh [path/to/Setup.exe, not used]
set -euo pipefail
python3 "$(dirname "$0")/../../bench/stats.py" --self-check
