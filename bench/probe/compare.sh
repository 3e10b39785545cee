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
#      the addresses cost;
#   4. the routed IPv6 block fd80::/114's 16,382 answering addresses (all but its first and its
#      last), 1024 in flight, RequestSpacing 0, beside the same round over the IPv4 /18 of 3
#      (target: at most 1.1), and beside `fping -6 -c1 -i0 -r0` on the same addresses (target:
#      at most 1.5).
#      Measured on the 2-core machine shared with other builds (load 2.8 to 7), series of 7
#      pairs each, the median of the pairwise ratios of whole processes: IPv6 beside IPv4
#      x0.93 to x1.34 on the raw socket (ten series, their median x1.03, four above 1.1) and
#      x0.97 to x1.18 on the unprivileged one (ten, median x1.06, three above 1.1); CPU time
#      x1.04 to x1.26 (median x1.07) and x0.95 to x1.07 (median x1.05), nearly all of it the
#      kernel's now that answers are matched on address bytes (before: x1.09 and x1.09). Beside
#      fping -6 x0.43 raw, x0.63 unprivileged.
# Usage: bench/probe/compare.sh BUILD_DIR [--no-raw] [RUNS] [COUNT]   (as root; brings the lab up)
# --no-raw runs the prober without CAP_NET_RAW (the unprivileged ICMP socket); the peers keep it.
set -euo pipefail

readonly ROOT=$(cd "$(dirname "$0")/../.." && pwd)
readonly BUILD=${1:?usage: compare.sh BUILD_DIR [--no-raw] [RUNS] [COUNT]}
shift
NO_RAW=()
if [[ ${1:-} == --no-raw ]]; then NO_RAW=(--no-raw); shift; fi
readonly RUNS=${1:-5}
readonly COUNT=${2:-60000}  # under 65,536: a number answered rests until its time-out
readonly HARNESS=$BUILD/bench/probe/bench_probe_round
[[ -x $HARNESS ]] || { echo "build bench_probe_round first (-DOSTAVEL_BENCH=ON)" >&2; exit 2; }
OURS_LAB_OPTIONS=("${NO_RAW[@]}")
source "$ROOT/bench/lab_compare.sh"

# fping takes IPv6 addresses from a file: those the harness takes from fd80::/114.
routed6=$(mktemp)
chmod 644 "$routed6"
trap 'rm -f "$routed6"; "$LAB" down --release >/dev/null' EXIT
for ((host = 1; host < 16383; host++)); do printf 'fd80::%x\n' "$host"; done >"$routed6"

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
compare_ours "4. routed IPv6 /114 (16,382 answering) vs the IPv4 /18 of 3, 1024 in flight, spacing 0" \
  "$HARNESS --quiet --spacing 0 --in-flight 1024 --timeout 1000 fd80::/114" \
  "$HARNESS --quiet --spacing 0 --in-flight 1024 --timeout 1000 10.80.0.0/18"
compare "4b. routed IPv6 /114 (16,382 answering), 1024 in flight, spacing 0 vs fping -6 -c1 -i0 -r0" \
  "$HARNESS --quiet --spacing 0 --in-flight 1024 --timeout 1000 fd80::/114" \
  "fping -6 -q -c1 -i0 -r0 -f $routed6"
