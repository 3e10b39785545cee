#!/usr/bin/env bash
# The README's first run as a new user makes it, on a fresh clone that a normal user owns:
# `sudo scripts/run` first (packages, build, monitor), then `scripts/run` as the user. The
# build must stay the user's, so the second run can write it. Also: setup, run as a normal
# user with a package missing, asks sudo for the package manager alone, and says what to do
# where there is no sudo. Needs root (it makes a user); skipped with the reason otherwise.
# The clone is made from the source tree's HEAD: uncommitted changes are not in it.
set -euo pipefail
source_dir=$(cd "$1" && pwd)

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
[[ $(id -u) -eq 0 ]] || skip "making a test user needs root"
for tool in useradd userdel runuser git pgrep; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null || skip "$source_dir is not a git checkout"

user=ostavel-readme-check
work=$(mktemp -d)
chmod 755 "$work"
home="$work/home"
clone="$home/ostavel"
monitor="$clone/build/release/src/ui/ostavel"
# Anchored: the build's own tools run with paths such as .../src/ui/ostavel_ui_autogen.
monitor_process="^$monitor( |\$)"
made_user=0
run_job=0

cleanup() {
  pkill -u "$user" -f "$monitor_process" 2>/dev/null || true
  ((run_job == 0)) || wait "$run_job" 2>/dev/null || true
  ((made_user == 0)) || userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! id "$user" >/dev/null 2>&1; then
  useradd --home-dir "$home" --no-create-home --shell /bin/bash --user-group "$user"
  made_user=1
fi
mkdir -p "$home/.config"
chown -R "$user": "$home"
as_user() { runuser -u "$user" -- "$@"; }

# ---- setup as a normal user ----
check_setup_as_user() {
  local tools="$work/setup-check"
  mkdir -p "$tools/scripts" "$tools/bin" "$tools/nosudo"
  cp "$source_dir/scripts/setup" "$tools/scripts/"
  echo "ostavel-no-such-package" >"$tools/scripts/packages.txt"
  printf '#!/bin/sh\necho "$@" >>"%s/sudo.log"\n' "$tools" >"$tools/bin/sudo"
  chmod +x "$tools/bin/sudo"
  for tool in bash env grep dpkg-query id dirname; do ln -s "$(command -v "$tool")" "$tools/nosudo/$tool"; done
  chown -R "$user": "$tools"

  as_user env PATH="$tools/bin:$PATH" "$tools/scripts/setup" >/dev/null 2>&1 || fail "setup with a stand-in sudo failed"
  local expected="env DEBIAN_FRONTEND=noninteractive apt-get update -q
env DEBIAN_FRONTEND=noninteractive apt-get install -y -q ostavel-no-such-package"
  [[ "$(cat "$tools/sudo.log")" == "$expected" ]] || fail "setup asked sudo for: $(cat "$tools/sudo.log")"

  local said
  if said=$(as_user env PATH="$tools/nosudo" "$tools/scripts/setup" 2>&1); then fail "setup without sudo reported success"; fi
  [[ "$said" == *"ostavel-no-such-package"* && "$said" == *"run as root"* ]] || fail "setup without sudo said: $said"
  echo "ok: setup as a user asks sudo for apt-get alone, and explains where sudo is missing"
}

# ---- scripts/run, first through root, then as the user ----
# Starts scripts/run in the background, waits (bounded) for the monitor to run as the user,
# sees it stay up, then ends it.
start_and_stop_monitor() {  # <label> <command...>
  local label=$1; shift
  local log="$work/$label.log"
  env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "$@" >"$log" 2>&1 &
  run_job=$!
  local deadline=$((SECONDS + 1500))
  until pgrep -u "$user" -f "$monitor_process" >/dev/null; do
    kill -0 "$run_job" 2>/dev/null || { cat "$log"; fail "$label: scripts/run ended before the monitor started"; }
    ((SECONDS < deadline)) || { cat "$log"; fail "$label: the monitor did not start in time"; }
    sleep 1
  done
  sleep 2
  pgrep -u "$user" -f "$monitor_process" >/dev/null || { cat "$log"; fail "$label: the monitor did not stay up"; }
  pkill -u "$user" -f "$monitor_process"
  wait "$run_job" || true
  run_job=0
  if grep -q "CMake Error" "$log"; then cat "$log"; fail "$label: the build failed"; fi
  echo "ok: $label started the monitor as $user"
}

check_setup_as_user

git -C "$source_dir" bundle create -q "$work/source.bundle" HEAD
chown "$user": "$work/source.bundle"
as_user git -c advice.detachedHead=false clone -q "$work/source.bundle" "$clone"

start_and_stop_monitor "first-run-as-root" env SUDO_USER="$user" "$clone/scripts/run"
strays=$(find "$clone" ! -user "$user" -print -quit)
[[ -z "$strays" ]] || fail "the first run left files that are not the user's, e.g. $strays"
echo "ok: the tree is still the user's"

start_and_stop_monitor "next-run-as-user" runuser -u "$user" -- "$clone/scripts/run"
echo "passed"
