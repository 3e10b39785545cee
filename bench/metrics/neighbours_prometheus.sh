#!/usr/bin/env bash
# bench_metrics_neighbours scrape beside a real Prometheus that scrapes the same endpoint every
# second with a time-out of one second, then Prometheus's own view of the run: how many
# scrapes, how many failed (up 0), and its scrape_duration_seconds.
# Usage: neighbours_prometheus.sh <build dir> [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-60}
if ! command -v prometheus >/dev/null; then
  echo "SKIPPED: prometheus is not installed (Debian package prometheus)"
  exit 77
fi
work=$(mktemp -d)
prometheus_pid=
cleanup() {
  if [[ -n $prometheus_pid ]]; then kill "$prometheus_pid" 2>/dev/null || true; wait "$prometheus_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
port=$((30000 + RANDOM % 20000))
prometheus_port=$((port + 1))
cat >"$work/prometheus.yml" <<EOF
global: {scrape_interval: 1s, scrape_timeout: 1s}
scrape_configs:
  - job_name: ostavel
    static_configs: [{targets: ['127.0.0.1:$port']}]
EOF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
prometheus_pid=$!
"$build/bench/metrics/bench_metrics_neighbours" scrape "$seconds" "$port" || true
# A second before the endpoint stopped: Prometheus's scrapes after it are not the endpoint's.
at=$(($(date +%s) - 1))
query() {
  curl -s --max-time 5 --get "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$1" \
    --data-urlencode "time=$at" |
    sed -nE 's/.*"value":\[[^,]*,"([^"]*)"\].*/\1/p'
}
range="$((seconds + 2))s"
echo "prometheus: scrapes $(query "count_over_time(up{job=\"ostavel\"}[$range])")" \
  "failed $(query "count_over_time(up{job=\"ostavel\"}[$range]) - sum_over_time(up{job=\"ostavel\"}[$range])")" \
  "scrape_duration_seconds avg $(query "avg_over_time(scrape_duration_seconds{job=\"ostavel\"}[$range])")" \
  "max $(query "max_over_time(scrape_duration_seconds{job=\"ostavel\"}[$range])")"
