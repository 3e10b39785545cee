# Sourced by the comparison scripts under bench/: runs our command and a peer's in turn inside
# the network lab (A B A B ...), each timed as a whole process by /usr/bin/time (wall seconds,
# peak memory), and prints the medians and the pairwise ratio. Needs ROOT (the project's top
# folder) and RUNS; OURS_LAB_OPTIONS (an array, e.g. --no-raw) goes to `scripts/lab exec` for
# our command only (compare_ours: for both). Holds the lab while the script runs, so no other
# run takes it down.

LAB=$ROOT/scripts/lab
command -v fping >/dev/null || { echo "fping is missing (scripts/setup)" >&2; exit 2; }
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

PEER_LAB_OPTIONS=()

# compare NAME 'OURS' 'PEER'
compare() {
  local name=$1 a=$2 b=$3 i walls_a=() walls_b=() peaks_a=() ratios=() ra rb pa
  for ((i = 0; i < RUNS; i++)); do
    read -r ra pa < <(run_timed "${OURS_LAB_OPTIONS[@]}" -- $a)
    read -r rb _ < <(run_timed "${PEER_LAB_OPTIONS[@]}" -- $b)
    walls_a+=("$ra"); walls_b+=("$rb"); peaks_a+=("$pa")
    ratios+=("$(awk -v a="$ra" -v b="$rb" 'BEGIN { print (b > 0) ? a / b : 0 }')")
  done
  printf '%s\n  ours: median %s s, peak %s KB\n  peer: median %s s\n  ratio ours/peer (pairwise median): %s\n' \
    "$name" "$(printf '%s\n' "${walls_a[@]}" | median)" "$(printf '%s\n' "${peaks_a[@]}" | median)" \
    "$(printf '%s\n' "${walls_b[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | median)"
}

# compare_ours NAME 'OURS' 'OURS_TOO': two runs of ours set side by side (IPv6 beside IPv4), both
# on the same socket kind.
compare_ours() {
  local PEER_LAB_OPTIONS=("${OURS_LAB_OPTIONS[@]}")
  compare "$@"
}
