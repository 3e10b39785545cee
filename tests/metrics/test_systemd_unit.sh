#!/usr/bin/env bash
# The unit as `cmake --install` puts it into a staging prefix: it holds the settings the
# service needs, its ExecStart names the program under the prefix given at install time (not
# the one the build was configured with), and systemd-analyze verifies a copy of it (the
# staged tree lacks the system's targets, so --root cannot be used).
# Usage: test_systemd_unit.sh <build dir>
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/usr" >/dev/null
unit="$stage/usr/lib/systemd/system/ostavel-headless.service"
[[ -f $unit ]] || { echo "FAIL: no unit at $unit"; exit 1; }
[[ -x $stage/usr/bin/ostavel ]] || { echo "FAIL: no program at $stage/usr/bin/ostavel"; exit 1; }

failed=0
for line in 'DynamicUser=yes' 'AmbientCapabilities=CAP_NET_RAW' 'CapabilityBoundingSet=CAP_NET_RAW' \
            'ConfigurationDirectory=ostavel' 'StateDirectory=ostavel' \
            'Environment=XDG_DATA_HOME=/var/lib/ostavel' 'ProtectSystem=strict' 'NoNewPrivileges=yes' \
            'ProtectHome=yes' 'PrivateTmp=yes' 'ExecReload=/bin/kill -HUP $MAINPID'; do
  grep -qxF -- "$line" "$unit" || { echo "FAIL: the unit lacks: $line"; failed=1; }
done
grep -qxF "ExecStart=$stage/usr/bin/ostavel --headless --settings /etc/ostavel/Settings.xml" "$unit" ||
  { echo "FAIL: ExecStart is: $(grep '^ExecStart=' "$unit")"; failed=1; }
((failed == 0)) || exit 1

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
copy="$stage/verify/ostavel-headless.service"
mkdir -p "$(dirname "$copy")"
cp "$unit" "$copy"
# Its Documentation= names the manual page the same install put into the stage.
if ! out=$(MANPATH="$stage/usr/share/man" systemd-analyze verify "$copy" 2>&1); then
  echo "FAIL: systemd-analyze verify: $out"
  exit 1
fi
# verify passes with warnings for unknown keys; a unit of ours has none.
if grep -q "$copy" <<<"$out"; then
  echo "FAIL: systemd-analyze warns: $out"
  exit 1
fi
echo "ok: the installed unit verifies"
