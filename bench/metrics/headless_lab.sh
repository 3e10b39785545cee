#!/usr/bin/env bash
# The headless program over the lab's routed /18 (16,382 answering addresses, 1024 at once,
# RequestSpacing 0, 1 s interval, history recorded): its round duration as it reports it,
# beside the wall time of `fping -c1 -i0 -r0` on the same addresses; its CPU share over a
# minute (scraped every 15 s, gzip) and its resident memory; and plain scrapes while it scans.
# Usage: bench/metrics/headless_lab.sh BUILD_DIR [--no-raw] [FPING_RUNS]   (as root)
set -euo pipefail

readonly ROOT=$(cd "$(dirname "$0")/../.." && pwd)
readonly BUILD=${1:?usage: headless_lab.sh BUILD_DIR [--no-raw] [FPING_RUNS]}
shift
EXEC_OPTIONS=()
if [[ ${1:-} == --no-raw ]]; then EXEC_OPTIONS=(--no-raw); shift; fi
readonly RUNS=${1:-5}
readonly PROGRAM=$BUILD/src/ui/ostavel
readonly LAB=$ROOT/scripts/lab
readonly PORT=29427
readonly MINUTE=60
[[ -x $PROGRAM ]] || { echo "build the program first: $PROGRAM" >&2; exit 2; }
command -v fping >/dev/null || { echo "fping is missing (scripts/setup)" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 2; }

work=$(mktemp -d)
chmod 755 "$work"
pid=
cleanup() {
  [[ -z $pid ]] || kill -TERM "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
  "$LAB" down --release >/dev/null
}
"$LAB" up --hold >/dev/null
trap cleanup EXIT

for third in $(seq 0 63); do
  for fourth in $(seq 0 255); do echo "10.80.$third.$fourth"; done
done | sed -e '1d' -e '$d' >"$work/routed.txt"
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<Settings>\n  <Misc>\n'
  printf '    <PingTimeout>1000</PingTimeout>\n    <ScanInterval>1</ScanInterval>\n  </Misc>\n  <PingList>\n'
  awk '{ printf "    <Ping IP=\"%s\" Name=\"%s\"/>\n", $1, $1 }' "$work/routed.txt"
  printf '  </PingList>\n  <Options>\n    <SimultaneousPings>1024</SimultaneousPings>\n'
  printf '    <RequestSpacing>0</RequestSpacing>\n  </Options>\n</Settings>\n'
} >"$work/routed.xml"
mkdir -p "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"

in_lab() { "$LAB" exec "$@"; }
scrape() {  # scrape [gzip] -> "SECONDS BYTES"
  local accept=()
  [[ ${1:-} == gzip ]] && accept=(-H 'Accept-Encoding: gzip')
  in_lab curl -s -o /dev/null "${accept[@]}" -w '%{time_total} %{size_download}\n' "http://127.0.0.1:$PORT/metrics"
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The shell writes its pid, then becomes the program.
XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime \
  "$LAB" exec "${EXEC_OPTIONS[@]}" sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$work/pid" \
  "$PROGRAM" --headless --settings "$work/routed.xml" --listen "127.0.0.1:$PORT" >"$work/out.txt" 2>"$work/err.txt" &
for _ in $(seq 1 100); do
  [[ -s $work/pid ]] && break
  sleep 0.1
done
pid=$(cat "$work/pid" 2>/dev/null || true)
[[ -n $pid ]] || { echo "the program did not start: $(cat "$work/err.txt")" >&2; exit 1; }
sleep 10  # the first rounds, the history file made
grep -q 'metrics on' "$work/err.txt" || { echo "not serving: $(cat "$work/err.txt")" >&2; exit 1; }

# The minute: scraped as Prometheus does by default (every 15 s, gzip), the round duration
# read from each scrape; then plain scrapes back to back, outside the minute.
clock_ticks=$(getconf CLK_TCK)
start_ticks=$(cpu_ticks)
start=$(date +%s.%N)
rounds=() plain=() zipped=()
for ((second = 0; second < MINUTE; second += 15)); do
  read -r seconds bytes < <(in_lab curl -s --compressed -o "$work/scrape.txt" \
    -w '%{time_total} %{size_download}\n' "http://127.0.0.1:$PORT/metrics")
  zipped+=("$seconds"); zipped_bytes=$bytes
  rounds+=("$(awk '/^ostavel_round_duration_seconds / { print $2 }' "$work/scrape.txt")")
  sleep 14.5
done
end=$(date +%s.%N)
end_ticks=$(cpu_ticks)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
for _ in 1 2 3 4 5; do
  read -r seconds bytes < <(scrape); plain+=("$seconds"); plain_bytes=$bytes
done
for _ in 1 2 3 4 5; do
  rounds+=("$(in_lab curl -s "http://127.0.0.1:$PORT/metrics" | awk '/^ostavel_round_duration_seconds / { print $2 }')")
  sleep 1
done
hwm_after=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
up=$(in_lab curl -s "http://127.0.0.1:$PORT/metrics" | grep -c '^ostavel_up{.*} 1$' || true)

fping_walls=()
for ((i = 0; i < RUNS; i++)); do
  out=$(mktemp)
  in_lab /usr/bin/time -f '%e' -o "$out" fping -q -c1 -i0 -r0 -f "$work/routed.txt" >/dev/null 2>&1 || true
  fping_walls+=("$(tail -n 1 "$out")")
  rm -f "$out"
done

round=$(printf '%s\n' "${rounds[@]}" | median)
fping=$(printf '%s\n' "${fping_walls[@]}" | median)
cpu=$(awk -v t0="$start_ticks" -v t1="$end_ticks" -v hz="$clock_ticks" -v s0="$start" -v s1="$end" \
  'BEGIN { printf "%.1f", 100 * (t1 - t0) / hz / (s1 - s0) }')
printf 'headless over the routed /18 (16,382 answering), 1024 at once, spacing 0%s\n' \
  "${EXEC_OPTIONS:+, without CAP_NET_RAW}"
printf '  round (as reported): median %s s of %s samples; fping -c1 -i0 -r0: median %s s; ratio %s\n' \
  "$round" "${#rounds[@]}" "$fping" "$(awk -v a="$round" -v b="$fping" 'BEGIN { printf "%.2f", a / b }')"
printf '  CPU over %.0f s, a gzip scrape every 15 s: %s%% of one core\n' \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$cpu"
printf '  resident memory after that minute: %s KB now, %s KB at most; %s KB at most after back-to-back scrapes\n' \
  "$rss" "$hwm" "$hwm_after"
printf '  scrape plain: median %s s (max %s), %s bytes\n' "$(printf '%s\n' "${plain[@]}" | median)" \
  "$(printf '%s\n' "${plain[@]}" | sort -g | tail -1)" "$plain_bytes"
printf '  scrape gzip:  median %s s (max %s), %s bytes\n' "$(printf '%s\n' "${zipped[@]}" | median)" \
  "$(printf '%s\n' "${zipped[@]}" | sort -g | tail -1)" "$zipped_bytes"
printf '  devices up at the end: %s\n' "$up"
