#!/usr/bin/env bash
# Round trips beside fping's, on the routed /18's 16,382 answering addresses, 1024 at once, at
# spacing 0 and 1000 us (the default), each run beside `fping -C1 -i0` on the same addresses,
# RUNS times in turn: median, 99th percentile and maximum in microseconds, and the ratio of ours
# to fping's p99 and maximum in the same run (target: at most 1.5). Needs fping.
# Usage: bench/probe/round_trips.sh BUILD_DIR [--no-raw] [RUNS]   (as root; brings the lab up)
set -euo pipefail

readonly ROOT=$(cd "$(dirname "$0")/../.." && pwd)
readonly BUILD=${1:?usage: round_trips.sh BUILD_DIR [--no-raw] [RUNS]}
shift
NO_RAW=()
if [[ ${1:-} == --no-raw ]]; then NO_RAW=(--no-raw); shift; fi
readonly RUNS=${1:-5}
readonly HARNESS=$BUILD/bench/probe/bench_probe_round
[[ -x $HARNESS ]] || { echo "build bench_probe_round first (-DOSTAVEL_BENCH=ON)" >&2; exit 2; }
command -v fping >/dev/null || { echo "fping is missing (apt-get install fping)" >&2; exit 2; }
readonly LAB=$ROOT/scripts/lab
"$LAB" up --hold >/dev/null
trap '"$LAB" down --release >/dev/null' EXIT

# Microseconds, one a line, to "median p99 max".
stats() { sort -n | awk '{ v[NR] = $1 } END { printf "%d %d %d\n", v[int((NR - 1) * 0.5) + 1], v[int((NR - 1) * 0.99) + 1], v[NR] }'; }

for spacing in 0 1000; do
  for ((i = 0; i < RUNS; i++)); do
    read -r om op ox < <("$LAB" exec "${NO_RAW[@]}" "$HARNESS" --quiet --round-trips --spacing "$spacing" \
      --in-flight 1024 --timeout 1000 10.80.0.0/18 | stats)
    # fping -C prints "address : ms" on stderr; "-" for a lost one.
    read -r fm fp fx < <("$LAB" exec fping -C1 -i0 -t1000 -q -g 10.80.0.0/18 2>&1 | awk '$3 != "-" { printf "%d\n", $3 * 1000 + 0.5 }' | stats)
    awk -v s="$spacing" -v om="$om" -v op="$op" -v ox="$ox" -v fm="$fm" -v fp="$fp" -v fx="$fx" 'BEGIN {
      printf "spacing %4d: ours median %3d p99 %4d max %5d us | fping -C1 -i0 median %3d p99 %4d max %5d us | p99 x%.2f, max x%.2f\n",
        s, om, op, ox, fm, fp, fx, (fp > 0 ? op / fp : 0), (fx > 0 ? ox / fx : 0) }'
  done
done
