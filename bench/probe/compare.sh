#!/usr/bin/env bash
# The prober beside its peers, inside the network lab (scripts/lab up first), each pair run
# in turn A B A B ... and timed as whole processes (wall seconds and peak memory from
# /usr/bin/time), the median of RUNS printed:
#   1. one request in flight, RequestSpacing 0, to an answering host (10.77.0.11), COUNT pings,
#      beside `ping -f -c COUNT` (flood: the next request as soon as the answer is in);
#   2. the lab's /24 at 1 s time-out, 256 in flight, default spacing (1000 us), beside
#      `fping -c1 -t1000 -i1 -r0 -g` on the same block;
#   3. the routed /18's 16,382 answering addresses, 1024 in flight, RequestSpacing 0, beside
#      `fping -c1 -i0 -r0` on the same block, and the harness with no target for the memory
#      the addresses cost.
# Usage: bench/probe/compare.sh BUILD_DIR [--no-raw] [RUNS] [COUNT]   (as root; brings the lab up)
# --no-raw runs the prober without CAP_NET_RAW (the unprivileged ICMP socket); the peers keep it.
set -euo pipefail

readonly ROOT=$(cd "$(dirname "$0")/../.." && pwd)
readonly BUILD=${1:?usage: compare.sh BUILD_DIR [--no-raw] [RUNS] [COUNT]}
shift
NO_RAW=()
if [[ ${1:-} == --no-raw ]]; then NO_RAW=(--no-raw); shift; fi
readonly RUNS=${1:-5}
readonly COUNT=${2:-20000}
readonly HARNESS=$BUILD/bench/probe/bench_probe_round
readonly LAB=$ROOT/scripts/lab
[[ -x $HARNESS ]] || { echo "build bench_probe_round first (-DOSTAVEL_BENCH=ON)" >&2; exit 2; }
command -v fping >/dev/null || { echo "fping is missing (scripts/setup)" >&2; exit 2; }
# The lab is shared: held for the whole comparison, so that no other run takes it down meanwhile.
"$LAB" up --hold >/dev/null
trap '"$LAB" down --release >/dev/null' EXIT

# run_timed LAB_OPTIONS... -- CMD... : prints "WALL_SECONDS PEAK_KB" of one run in the lab.
run_timed() {
  local options=()
  while [[ $1 != -- ]]; do options+=("$1"); shift; done
  shift
  local out
  out=$(mktemp)
  "$LAB" exec "${options[@]}" /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$out"  # after "Command exited with non-zero status" (fping: some unreachable)
  rm -f "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare NAME 'A' 'B' : A is the prober's harness command, B the peer's.
compare() {
  local name=$1 a=$2 b=$3 i walls_a=() walls_b=() peaks_a=() ratios=() ra rb
  for ((i = 0; i < RUNS; i++)); do
    read -r ra pa < <(run_timed "${NO_RAW[@]}" -- $a)
    read -r rb _ < <(run_timed -- $b)
    walls_a+=("$ra"); walls_b+=("$rb"); peaks_a+=("$pa")
    ratios+=("$(awk -v a="$ra" -v b="$rb" 'BEGIN { print (b > 0) ? a / b : 0 }')")
  done
  printf '%s\n  prober: median %s s, peak %s KB\n  peer:   median %s s\n  ratio prober/peer (pairwise median): %s\n' \
    "$name" "$(printf '%s\n' "${walls_a[@]}" | median)" "$(printf '%s\n' "${peaks_a[@]}" | median)" \
    "$(printf '%s\n' "${walls_b[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | median)"
}

compare "1. one in flight, spacing 0, $COUNT pings to 10.77.0.11 vs ping -f" \
  "$HARNESS --quiet --spacing 0 --in-flight 1 --timeout 1000 --repeat $COUNT 10.77.0.11" \
  "ping -q -n -f -c $COUNT 10.77.0.11"
compare "2. lab /24, 1 s time-out, 256 in flight, spacing 1000 us vs fping -c1 -t1000 -i1 -r0" \
  "$HARNESS --quiet --spacing 1000 --in-flight 256 --timeout 1000 10.77.0.0/24" \
  "fping -q -c1 -t1000 -i1 -r0 -g 10.77.0.0/24"
compare "3. routed /18 (16,382 answering), 1024 in flight, spacing 0 vs fping -c1 -i0 -r0" \
  "$HARNESS --quiet --spacing 0 --in-flight 1024 --timeout 1000 10.80.0.0/18" \
  "fping -q -c1 -i0 -r0 -g 10.80.0.0/18"
compare "3b. the harness with no target (memory floor) vs true" "$HARNESS --quiet /dev/null" "true"
