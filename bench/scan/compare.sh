#!/usr/bin/env bash
# One scan round from a settings file (bench_scan_file_round: the scan cycle over the prober,
# no window) beside fping on the same addresses, inside the network lab:
#   1. the lab's /24 (254 addresses, 8 answering), 1 s time-out, 256 at once, the default
#      RequestSpacing (1000 us), beside `fping -c1 -t1000 -i1 -r0`;
#   2. the routed /18's 16,382 answering addresses, 1024 at once, RequestSpacing 0, beside
#      `fping -c1 -i0 -r0`; and the harness with an empty list, for the memory the devices cost;
#   3. the routed IPv6 block fd80::/114's 16,382 answering addresses (all but its first and its
#      last), 1024 at once, RequestSpacing 0, beside the IPv4 round of 2 (target: at most 1.1),
#      and beside `fping -6 -c1 -i0 -r0` on the same addresses (target: at most 1.5).
#      Measured on the 2-core machine shared with other builds (load 3 to 8), three series of
#      7 pairs each, the median of the pairwise ratios of whole processes: IPv6 beside IPv4
#      x1.04, x1.04, x1.07 raw and x1.09, x1.04, x1.00 unprivileged; beside fping -6 x0.58 to
#      x0.65 raw and x0.72 to x0.81 unprivileged.
# Usage: bench/scan/compare.sh BUILD_DIR [--no-raw] [RUNS]   (as root; brings the lab up)
set -euo pipefail

readonly ROOT=$(cd "$(dirname "$0")/../.." && pwd)
readonly BUILD=${1:?usage: compare.sh BUILD_DIR [--no-raw] [RUNS]}
shift
OURS_LAB_OPTIONS=()
if [[ ${1:-} == --no-raw ]]; then OURS_LAB_OPTIONS=(--no-raw); shift; fi
readonly RUNS=${1:-5}
readonly HARNESS=$BUILD/bench/scan/bench_scan_file_round
[[ -x $HARNESS ]] || { echo "build bench_scan_file_round first (-DOSTAVEL_BENCH=ON)" >&2; exit 2; }
source "$ROOT/bench/lab_compare.sh"

work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"; "$LAB" down --release >/dev/null' EXIT

# settings_file FILE TIMEOUT_MS AT_ONCE SPACING_US < addresses
settings_file() {
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<Settings>\n  <Misc>\n'
    printf '    <PingTimeout>%s</PingTimeout>\n    <ScanInterval>1</ScanInterval>\n  </Misc>\n  <PingList>\n' "$2"
    awk '{ printf "    <Ping IP=\"%s\" Name=\"%s\"/>\n", $1, $1 }'
    printf '  </PingList>\n  <Options>\n    <SimultaneousPings>%s</SimultaneousPings>\n' "$3"
    printf '    <RequestSpacing>%s</RequestSpacing>\n  </Options>\n</Settings>\n' "$4"
  } >"$1"
}

seq 1 254 | sed 's/^/10.77.0./' >"$work/lan.txt"
for third in $(seq 0 63); do
  for fourth in $(seq 0 255); do echo "10.80.$third.$fourth"; done
done | sed -e '1d' -e '$d' >"$work/routed.txt"
for ((host = 1; host < 16383; host++)); do printf 'fd80::%x\n' "$host"; done >"$work/routed6.txt"
settings_file "$work/lan.xml" 1000 256 1000 <"$work/lan.txt"
settings_file "$work/routed.xml" 1000 1024 0 <"$work/routed.txt"
settings_file "$work/routed6.xml" 1000 1024 0 <"$work/routed6.txt"
settings_file "$work/empty.xml" 1000 1024 0 </dev/null

compare "1. lab /24, 1 s time-out, 256 at once, spacing 1000 us vs fping -c1 -t1000 -i1 -r0" \
  "$HARNESS $work/lan.xml --quiet" "fping -q -c1 -t1000 -i1 -r0 -f $work/lan.txt"
compare "2. routed /18 (16,382 answering), 1024 at once, spacing 0 vs fping -c1 -i0 -r0" \
  "$HARNESS $work/routed.xml --quiet" "fping -q -c1 -i0 -r0 -f $work/routed.txt"
compare "2b. the harness with no devices (memory floor) vs true" "$HARNESS $work/empty.xml --quiet" "true"
compare_ours "3. routed IPv6 /114 (16,382 answering) vs the IPv4 round of 2, 1024 at once, spacing 0" \
  "$HARNESS $work/routed6.xml --quiet" "$HARNESS $work/routed.xml --quiet"
compare "3b. routed IPv6 /114 (16,382 answering), 1024 at once, spacing 0 vs fping -6 -c1 -i0 -r0" \
  "$HARNESS $work/routed6.xml --quiet" "fping -6 -q -c1 -i0 -r0 -f $work/routed6.txt"
