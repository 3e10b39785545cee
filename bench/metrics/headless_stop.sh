#!/usr/bin/env bash
# SIGTERM to the headless monitor while two scrapers of 16,382 devices have stopped reading:
# the seconds from the signal to its exit, RUNS times (target: within 1 s). The devices are
# loopback addresses (127.1.0.1 - 127.1.63.254): nothing leaves the machine.
# Usage: headless_stop.sh <build dir> [RUNS]
set -euo pipefail
build=$1
runs=${2:-3}
program="$build/src/ui/ostavel"
[[ -x $program ]] || program=$(find "$build" -maxdepth 3 -type f -name ostavel -perm -u+x | head -1)
[[ -x $program ]] || { echo "no ostavel program under $build"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<Settings>\n  <Misc>\n'
  printf '    <PingTimeout>1000</PingTimeout>\n    <ScanInterval>1</ScanInterval>\n  </Misc>\n  <PingList>\n'
  for ((n = 1; n <= 16382; n++)); do
    printf '    <Ping IP="127.1.%d.%d" Name="d%d"/>\n' $((n / 256)) $((n % 256)) "$n"
  done
  printf '  </PingList>\n  <Options>\n    <SimultaneousPings>1024</SimultaneousPings>\n  </Options>\n</Settings>\n'
} >"$work/devices.xml"
PROGRAM=$program SETTINGS=$work/devices.xml WORK=$work RUNS=$runs python3 - <<'EOF'
import os, signal, socket, subprocess, time
program, settings, work, runs = os.environ["PROGRAM"], os.environ["SETTINGS"], os.environ["WORK"], int(os.environ["RUNS"])
times = []
for run in range(runs):
    port = 30000 + (os.getpid() + run * 7) % 20000
    home = os.path.join(work, f"home{run}")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_STATE_HOME=home + "/state", XDG_CACHE_HOME=home + "/cache", QT_QPA_PLATFORM="offscreen")
    os.makedirs(home, exist_ok=True)
    monitor = subprocess.Popen([program, "--headless", "--settings", settings, "--listen", f"127.0.0.1:{port}"],
                               env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "err.txt"), "w"))
    deadline = time.monotonic() + 30
    stalled = []
    while time.monotonic() < deadline and len(stalled) < 2:
        try:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
            s.settimeout(5)
            if s.recv(64).startswith(b"HTTP/1.1 200"):
                stalled.append(s)  # read no further
        except OSError:
            time.sleep(0.2)
    time.sleep(1)  # pages made, sockets full
    start = time.monotonic()
    monitor.send_signal(signal.SIGTERM)
    try:
        monitor.wait(timeout=10)
        times.append(time.monotonic() - start)
    except subprocess.TimeoutExpired:
        monitor.kill()
        monitor.wait()
        times.append(float("inf"))
    for s in stalled:
        s.close()
    print(f"run {run + 1}: {len(stalled)} stalled scrapers, exit {monitor.returncode} after SIGTERM in {times[-1]:.3f} s")
times.sort()
print(f"SIGTERM with two stalled scrapers of 16382 devices, {runs} runs: median {times[len(times) // 2]:.3f} s, max {times[-1]:.3f} s")
EOF
