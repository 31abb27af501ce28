#!/usr/bin/env bash
# What a large known_hosts costs one reboot: LINES lines for other routers
# (plain and hashed, as a fleet's own appends leave them), the router's own
# line last, one run of swKicker against the simulator. Prints the file's
# size, the run's wall time and its peak memory (getrusage of the child).
# Figures only: nothing here fails because something is slow.
#
# usage: bench/known_hosts_size.sh [BUILD_FOLDER] (default build)
#   LINES=100000
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
lines=${LINES:-100000}
cmake --build "$build" --target swKicker swKicker-router-sim >/dev/null
swkicker=$(realpath "$build/swKicker")
sim=$(realpath "$build/swKicker-router-sim")

work=$(mktemp -d)
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.ssh"
chmod 700 "$HOME/.ssh"

key_text=$("$sim" --host-key "$work/key" --print-public-key | awk '{ print $(NF-1), $NF }')
"$sim" --user admin --password secret --lifetime 120 --host-key "$work/key" \
  --log "$work/sim.log" >"$work/port" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")

LINES_=$lines KEY="$key_text" PORT=$port python3 - >"$HOME/.ssh/known_hosts" <<'PY'
import base64, hashlib, hmac, os
lines = int(os.environ["LINES_"])
key = os.environ["KEY"]
for i in range(lines):
    name = "[10.%d.%d.%d]:22" % (i >> 16 & 255, i >> 8 & 255, i & 255)
    if i % 2:
        salt = hashlib.sha1(name.encode()).digest()
        digest = hmac.new(salt, name.encode(), hashlib.sha1).digest()
        name = "|1|%s|%s" % (base64.b64encode(salt).decode(), base64.b64encode(digest).decode())
    print(name, key)
print("[127.0.0.1]:%s %s" % (os.environ["PORT"], key))
PY

size=$(stat -c %s "$HOME/.ssh/known_hosts")
python3 - "$swkicker" "$port" "$size" "$lines" <<'PY'
import os, resource, subprocess, sys, time
swkicker, port, size, lines = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
start = time.monotonic()
run = subprocess.run([swkicker, "/user:admin", "/pw:secret", "/port:" + port, "/v:n",
                      "/ip:127.0.0.1"], stdin=subprocess.DEVNULL, capture_output=True)
seconds = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("known_hosts: %d lines, %.1f MiB" % (lines + 1, size / 1048576.0))
print("one reboot: exit %d, %.2f s, peak memory %.1f MiB" % (run.returncode, seconds, peak / 1024.0))
PY
