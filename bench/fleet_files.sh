#!/usr/bin/env bash
# What the fleet run's files cost: the same routers (the simulator with
# --ports, on loopback) run with no file, with /report: (CSV), and with
# /retry: and /report: together, which put each router's record on the disk
# before its answer. The three take turns, REPEAT times; each row gives the
# median wall time, CPU seconds (the client alone: the simulator is not
# counted) and the client's peak RSS, and the wall time against the run with
# no file. The files go to FILES_DIR, on a real disk (a tmpfs would make
# every flush free). Figures only: nothing here fails because something is
# slow.
#
# usage: bench/fleet_files.sh [BUILD_FOLDER] (default build)
#   ROUTERS=1000  REPEAT=5  JOBS=32
#   SWKICKER=path   measures another swKicker binary (an older build)
#   BASE=path       also measures this older binary, its runs taking turns
#                   with the others', and gives its table below
#   FILES_DIR=dir   where the report and the retry list go (default: a
#                   folder made in BUILD_FOLDER)
set -euo pipefail
source "$(dirname "$0")/../tests/test_lib.sh"
own_system_ssh_config "$0" "$@"
cd "$(dirname "$0")/.."
build=${1:-build}
routers=${ROUTERS:-1000}
repeat=${REPEAT:-5}
jobs=${JOBS:-32}
cmake --build "$build" --target swKicker swKicker-router-sim >/dev/null
swkicker=$(realpath "${SWKICKER:-$build/swKicker}")
binaries=("$swkicker")
[ -n "${BASE:-}" ] && binaries+=("$(realpath "$BASE")")
sim=$(realpath "$build/swKicker-router-sim")
measure=$(realpath bench/fleet_measure.py)
files=${FILES_DIR:-$(realpath "$build")/fleet-files-bench}

test_begin bench-files
unset SSH_AUTH_SOCK
own_home
mkdir -p "$HOME/.ssh" "$files"
trap 'test_end; rm -rf "$files"' EXIT

run_sim routers --user admin --password b3nch --lifetime 3600 --ports "$routers" \
  --log /dev/null || { echo "the simulator did not start"; exit 1; }
while read -r p; do echo "/user:admin /pw:b3nch /port:$p /ip:127.0.0.1"; done \
  <"$work/routers.port" >"$work/fleet.list"
chmod 600 "$work/fleet.list"
# A first run records every router's key: the measured runs only read them.
"$swkicker" "/list:$work/fleet.list" /v:n "/jobs:$jobs" </dev/null >/dev/null 2>&1 ||
  { echo "the first run failed"; exit 1; }

# one BINARY KIND: a measured run; prints "wall cpu peak_kib".
one() {
  local program=$1 options=()
  shift
  rm -f "$files"/r.csv* "$files"/retry.txt*
  case $1 in
    report) options=("/report:$files/r.csv") ;;
    both) options=("/report:$files/r.csv" "/retry:$files/retry.txt") ;;
  esac
  python3 "$measure" /dev/null "$work/out" -- "$program" "/list:$work/fleet.list" /v:n \
    "/jobs:$jobs" "${options[@]}" >"$work/measure.json"
  python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
if m["status"] != 0:
    sys.exit("the run ended with %d" % m["status"])
print("%.3f %.3f %d" % (m["wall"], m["cpu"], m["own_peak_kib"]))' "$work/measure.json"
}

for b in "${!binaries[@]}"; do
  for kind in none report both; do : >"$work/$b.$kind.runs"; done
done
for _ in $(seq "$repeat"); do
  for b in "${!binaries[@]}"; do
    for kind in none report both; do one "${binaries[b]}" "$kind" >>"$work/$b.$kind.runs"; done
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for b in "${!binaries[@]}"; do
  echo "${binaries[b]} ($("${binaries[b]}" --version 2>/dev/null | head -n 1)): $routers routers, /jobs:$jobs, median of $repeat; files in $files"
  printf '%-22s %9s %9s %10s %8s\n' files wall_s cpu_s peak_kib vs_none
  base=$(cut -d' ' -f1 "$work/$b.none.runs" | median)
  for kind in none report both; do
    wall=$(cut -d' ' -f1 "$work/$b.$kind.runs" | median)
    cpu=$(cut -d' ' -f2 "$work/$b.$kind.runs" | median)
    peak=$(cut -d' ' -f3 "$work/$b.$kind.runs" | median)
    case $kind in
      none) name="none" ;;
      report) name="/report:" ;;
      both) name="/report: and /retry:" ;;
    esac
    printf '%-22s %9s %9s %10s %7s%%\n' "$name" "$wall" "$cpu" "$peak" \
      "$(awk -v a="$wall" -v b="$base" 'BEGIN { printf "%+.1f", (a - b) / b * 100 }')"
  done
done
echo "(all on this machine's $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
