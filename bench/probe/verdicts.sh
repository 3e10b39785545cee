#!/usr/bin/env bash
# Healthy devices shown down among unreachable ones: 100 answering addresses of the routed
# network (10.80.1.1-100) and 100 unheld addresses of the lab's LAN (10.77.0.100-199, whose
# host-unreachable errors this machine's kernel tells once ARP gives up), interleaved and with
# the unreachable ones first, at 64 and 1024 at once and spacing 0 and 1000 us, without
# CAP_NET_RAW (--raw: with it). Each line: answered N of 200; every answering device should be
# answered, so "answered 100 of 200" is 0 healthy devices shown down.
# Usage: bench/probe/verdicts.sh BUILD_DIR [--raw]   (as root; brings the lab up)
set -euo pipefail

readonly ROOT=$(cd "$(dirname "$0")/../.." && pwd)
readonly BUILD=${1:?usage: verdicts.sh BUILD_DIR [--raw]}
readonly HARNESS=$BUILD/bench/probe/bench_probe_round
[[ -x $HARNESS ]] || { echo "build bench_probe_round first (-DOSTAVEL_BENCH=ON)" >&2; exit 2; }
EXEC_OPTIONS=(--no-raw)
[[ ${2:-} == --raw ]] && EXEC_OPTIONS=()
readonly LAB=$ROOT/scripts/lab
"$LAB" up --hold >/dev/null
lists=$(mktemp -d)
trap '"$LAB" down --release >/dev/null; rm -rf "$lists"' EXIT
# A hundred errors at once pass the kernel's global ICMP burst (50) by default.
ip netns exec ostv-mon sysctl -qw net.ipv4.icmp_msgs_burst=100000 net.ipv4.icmp_msgs_per_sec=100000

for i in $(seq 1 100); do echo "10.80.1.$i"; echo "10.77.0.$((99 + i))"; done >"$lists/interleaved"
{ for i in $(seq 1 100); do echo "10.77.0.$((99 + i))"; done; for i in $(seq 1 100); do echo "10.80.1.$i"; done; } \
  >"$lists/unreachable-first"

for order in interleaved unreachable-first; do
  for inflight in 64 1024; do
    for spacing in 0 1000; do
      printf '%-18s %4d at once, spacing %4d us: ' "$order" "$inflight" "$spacing"
      "$LAB" exec "${EXEC_OPTIONS[@]}" "$HARNESS" --spacing "$spacing" --in-flight "$inflight" --timeout 6000 \
        "$lists/$order" | head -n 1
    done
  done
done
