#!/usr/bin/env bash
# The example rules: every file of docs/prometheus passes `promtool check rules`, and the unit
# tests beside this script pass `promtool test rules`. Skipped where promtool is missing.
# Usage: test_prometheus_rules.sh <source dir>
set -euo pipefail
source_dir=$1
if ! command -v promtool >/dev/null; then
  echo "SKIPPED: promtool is not installed (Debian package prometheus, see scripts/packages-no-recommends.txt)"
  exit 77
fi
shopt -s nullglob
rules=("$source_dir"/docs/prometheus/*.yml)
tests=("$source_dir"/tests/metrics/prometheus/*.test.yml)
((${#rules[@]} > 0)) || { echo "FAIL: no rules in docs/prometheus"; exit 1; }
((${#tests[@]} > 0)) || { echo "FAIL: no rule tests"; exit 1; }
promtool check rules "${rules[@]}"
promtool test rules "${tests[@]}"
