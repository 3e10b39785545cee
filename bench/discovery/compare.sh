#!/usr/bin/env bash
# Discover's sweep beside fping inside the network lab (scripts/lab up first), each pair run in
# turn A B A B ... and timed as whole processes, the median of RUNS printed: the lab's /24 at
# a 1 s time-out, until the last answering address is listed with its MAC, beside
# `fping -a -c1 -t1000 -i1 -r0 -g` on the same block.
# Usage: bench/discovery/compare.sh BUILD_DIR [--no-raw] [RUNS]   (as root; brings the lab up)
set -euo pipefail

readonly ROOT=$(cd "$(dirname "$0")/../.." && pwd)
readonly BUILD=${1:?usage: compare.sh BUILD_DIR [--no-raw] [RUNS]}
shift
NO_RAW=()
if [[ ${1:-} == --no-raw ]]; then NO_RAW=(--no-raw); shift; fi
readonly RUNS=${1:-5}
readonly HARNESS=$BUILD/bench/discovery/bench_discovery_sweep
[[ -x $HARNESS ]] || { echo "build bench_discovery_sweep first (-DOSTAVEL_BENCH=ON)" >&2; exit 2; }
OURS_LAB_OPTIONS=("${NO_RAW[@]}")
source "$ROOT/bench/lab_compare.sh"

compare "Discover of the lab /24, 1 s time-out vs fping -a -c1 -t1000 -i1 -r0 -g" \
  "$HARNESS --quiet 10.77.0.0/24" \
  "fping -a -q -c1 -t1000 -i1 -r0 -g 10.77.0.0/24"
