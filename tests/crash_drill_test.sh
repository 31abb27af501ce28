#!/usr/bin/env bash
# A fleet run killed with SIGKILL at many moments, then finished the way the
# README says (its retry list run as /list:), each time judged from the
# routers' own logs (the simulator's, OpenSSH sshd's forced command's):
#   - no router takes the answer twice over the two runs, and every router
#     takes it once, except one whose report row says "answer being sent"
#     with no outcome (killed between its record and its answer: taken at
#     most once, and never listed for the rerun);
#   - the report left by the kill is whole CSV rows with no closing row; the
#     same command again is refused and touches nothing; the rerun of the
#     retry list keeps the old files beside as .unfinished and ends with a
#     closing row;
#   - a router that refused the login stays in the retry list;
#   - moments: before the first router, in the logins (stalled routers),
#     between a record and its answer (SWK_DRILL_HOLD_ANSWER_MS holds the
#     answer, the kill comes once the record is seen), during the waits of
#     /wait:, and in the middle of fast runs while the report is written;
#     one against OpenSSH's sshd;
#   - as root, a full disk (a small tmpfs in a mount namespace of the
#     test's own) at a record: the run stops starting routers (13), and the
#     routers that took the answer are exactly those the files account for.
# Usage: crash_drill_test.sh PATH_TO_swKicker PATH_TO_swKicker-router-sim
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
own_system_ssh_config "$0" "$@"

program=$(realpath "$1")
sim=$(realpath "$2")
test_begin crash
unset SSH_AUTH_SOCK
own_home
mkdir -p "$HOME/.ssh"
user=
cleanup() {
  [ -f "$work/sshd/sshd.pid" ] && kill "$(cat "$work/sshd/sshd.pid")" 2>/dev/null
  [ -n "$user" ] && userdel "$user" 2>/dev/null
  test_end
}
trap cleanup EXIT

# Routers: quick ones, stalled ones (each step of the session waits), and
# one that refuses every login; each simulator logs to $work/NAME.log.
routers=8
for kind in fast slow many refusing; do
  touch "$work/$kind.log"
  case $kind in
    fast) extra=(--ports "$routers") ;;
    slow) extra=(--ports "$routers" --mode stall --stall-ms 120) ;;
    many) extra=(--ports 40 --mode stall --stall-ms 10) ;;
    refusing) extra=(--ports 1 --mode refuse-password) ;;
  esac
  run_sim "$kind" --user admin --password dr1ll-pw --log "$work/$kind.log" --lifetime 900 \
    "${extra[@]}" || { echo "FAIL: the simulator did not start"; exit 1; }
done
refused_port=$(head -n 1 "$work/refusing.port")

# list_for KIND FILE: the list of KIND's routers ($work/KIND.port), the
# refusing router among them; the simulators' in two groups.
list_for() {
  local i=0 p
  {
    while read -r p; do
      i=$((i + 1))
      if [ "$1" = sshd ]; then
        echo "/user:$user /pw:Cr4sh-pw /port:$p /ip:127.0.0.1"
      else
        echo "/user:admin /pw:dr1ll-pw /port:$p /ip:127.0.0.1"
      fi
      if [ "$i" = 2 ]; then echo "/user:admin /pw:dr1ll-pw /port:$refused_port /ip:127.0.0.1"; fi
      if [ "$i" = $((routers / 2)) ] && [ "$1" != sshd ]; then echo ---; fi
    done <"$work/$1.port"
  } >"$2"
  chmod 600 "$2"
}

# records FILE: how many "answer being sent" rows FILE holds (0 when there
# is no file yet).
records() {
  local n
  n=$(grep -c 'answer being sent' "$1" 2>/dev/null) || true
  echo "${n:-0}"
}

# rows FILE: how many lines FILE holds (0 when there is none yet).
rows() {
  if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# whole_report FILE: every record ends in CRLF and has the header's fields.
whole_report() {
  python3 - "$1" <<'PY'
import csv, sys
data = open(sys.argv[1], "rb").read()
if data and not data.endswith(b"\r\n"):
    sys.exit("a row is cut")
rows = list(csv.reader(data.decode().splitlines(), strict=True))
bad = [r for r in rows if len(r) != len(rows[0])]
if bad:
    sys.exit("rows with other fields: %r" % bad)
PY
}

# verdict NAME LOG REPORT_AFTER_KILL PORT...: each port's answers in the
# log's lines since the case began (offset in $work/NAME/offset); every one
# once, but one whose row says "answer being sent" with no outcome after the
# kill, at most once; the refusing router never.
verdict() {
  local name=$1 log=$2 report=$3
  shift 3
  python3 - "$log" "$(cat "$work/$name/offset")" "$report" "$refused_port" "$@" <<'PY'
import csv, json, sys
log, offset, report, refused = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
ports = sys.argv[5:]
answers = {}
for line in open(log).read().splitlines()[offset:]:
    entry = json.loads(line)
    if entry.get("answer") == "y":
        answers[str(entry["port"])] = answers.get(str(entry["port"]), 0) + 1
state = {}
for row in list(csv.reader(open(report, newline="")))[1:]:
    if row[0] != "end":
        state[row[2]] = row[5]
problems = []
for port in ports:
    n = answers.get(port, 0)
    unknown = state.get(port) == "answer being sent"
    if (n != 0) if port == refused else (n > 1 or (n == 0 and not unknown)):
        problems.append("port %s answered %d times (%s)" % (port, n, state.get(port, "no row")))
print("; ".join(problems))
PY
}

# crash_case NAME KIND HOW AT [OPTION...]: a run of KIND's list with
# /jobs:3, the retry list and the report, killed AT seconds in (HOW time),
# once the report has AT lines (HOW rows), or once AT records are in the
# report with each answer held (HOW record);
# then the retry list run as /list: with the same options, and the verdict.
crash_case() {
  local name=$1 kind=$2 how=$3 at=$4
  shift 4
  local d="$work/$name" log="$work/$kind.log" hold=0 pid status killed rerun
  mkdir -p "$d"
  list_for "$kind" "$d/fleet.list"
  { wc -l <"$log"; } >"$d/offset"
  [ "$how" = record ] && hold=4000
  (cd "$d" && SWK_DRILL_HOLD_ANSWER_MS=$hold exec "$program" /list:fleet.list /jobs:3 \
    /retry:retry.txt /report:r.csv "$@" </dev/null >run1.out 2>&1) &
  pid=$!
  case $how in
    time) sleep "$at" ;;
    record)
      for _ in $(seq 200); do
        [ "$(records "$d/r.csv")" -ge "$at" ] && break
        sleep 0.05
      done
      ;;
    rows)
      for _ in $(seq 2000); do
        [ "$(rows "$d/r.csv")" -ge "$at" ] && break
        sleep 0.01
      done
      ;;
  esac
  kill -9 "$pid" 2>/dev/null || true
  killed=0
  { wait "$pid"; } 2>/dev/null || killed=$?
  sync
  # Every moment here falls inside the run: it must have been killed.
  [ "$killed" = 137 ] || fail "$name: the run was not killed (status $killed): the moment came too late"
  if [ -f "$d/r.csv" ]; then
    cp "$d/r.csv" "$d/killed.csv"
    whole_report "$d/killed.csv" || fail "$name: the report after the kill is not whole"
  else
    printf 'line\r\n' >"$d/killed.csv"
  fi
  if [ -f "$d/r.csv" ] && tail -n 1 "$d/r.csv" | grep -q '^end,'; then
    fail "$name: a killed run's report has a closing row"
  fi
  # The same command again is refused, contacting nothing and keeping both
  # files as they are.
  if [ -f "$d/retry.txt" ]; then
    cp "$d/retry.txt" "$d/retry.before"
    local lines
    lines=$(wc -l <"$log")
    status=0
    (cd "$d" && exec "$program" /list:fleet.list /jobs:3 /retry:retry.txt /report:r.csv "$@" \
      </dev/null >again.out 2>&1) || status=$?
    [ "$status" = 1 ] && grep -q "left by a run that did not finish, and .* kept" "$d/again.out" ||
      fail "$name: the same command again: $status: $(cat "$d/again.out")"
    [ "$(wc -l <"$log")" = "$lines" ] || fail "$name: the same command again contacted a router"
    cmp -s "$d/retry.txt" "$d/retry.before" &&
      { [ ! -f "$d/r.csv" ] || cmp -s "$d/r.csv" "$d/killed.csv"; } ||
      fail "$name: the same command again changed the files"
  fi
  # The documented rerun: the retry list when there is one, the list
  # itself when the run died before writing anything.
  rerun=fleet.list
  [ -f "$d/retry.txt" ] && rerun=retry.txt
  status=0
  (cd "$d" && exec "$program" /list:$rerun /jobs:3 /retry:retry.txt /report:r.csv "$@" \
    </dev/null >run2.out 2>&1) || status=$?
  case $status in 10) ;; *) fail "$name: the rerun ended with $status: $(cat "$d/run2.out")" ;; esac
  tail -n 1 "$d/r.csv" | grep -q '^end,' || fail "$name: the rerun's report has no closing row"
  grep -q "^/user:admin /pw:dr1ll-pw /port:$refused_port " "$d/retry.txt" ||
    fail "$name: the refused router left the retry list"
  local verdict ports
  ports=$(cat "$work/$kind.port")
  # shellcheck disable=SC2086
  verdict=$(verdict "$name" "$log" "$d/killed.csv" $ports "$refused_port")
  [ -z "$verdict" ] || fail "$name: $verdict"
  [ "$failures" = 0 ] && echo "ok: $name ($(records "$d/killed.csv") records at the kill)"
  return 0
}

# Moments spread over runs: the quick routers' (a fraction of a second),
# the stalled ones' (about two seconds) and forty routers' (killed as their
# report grows, up to 83 lines).
crash_case before-start fast time 0
crash_case early many time 0.1
for at in 5 20 35 50 65; do
  crash_case "report-$at" many rows "$at"
done
for at in 0.2 0.4 0.6 0.8 1.0 1.3 1.6 2.0; do
  crash_case "login-$at" slow time "$at"
done
for at in 1 2 3 5; do
  crash_case "record-$at" fast record "$at"
done
crash_case record-slow slow record 2
# /wait: on routers that stay up: the kill comes while they are watched.
crash_case wait-1 fast time 1 /wait:3
crash_case wait-2 fast time 2 /wait:3

# OpenSSH's sshd as the routers: each answer recorded per server port by the
# forced command.
if [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/sshd ]; then
  dir="$work/sshd"
  user="swkcr$$"
  sshd_router "$dir" "$user" 'Cr4sh-pw'
  cat >"$dir/ask.sh" <<ASK
#!/bin/sh
printf 'Reboot now? [y/N]: '
read -r answer
printf '{"port":%s,"answer":"%s"}\n' "\${SSH_CONNECTION##* }" "\$answer" >>$dir/out/answers.log
echo rebooting
ASK
  chmod 755 "$dir/ask.sh"
  sshd_ports=()
  for i in $(seq 5); do sshd_ports+=("$(free_port)"); done
  sshd_router_config "$dir" "$user" "${sshd_ports[*]}" "$dir/host_key"
  /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
  for p in "${sshd_ports[@]}"; do wait_listening "$p" || fail "sshd: not listening on $p"; done
  touch "$dir/out/answers.log"
  chmod 666 "$dir/out/answers.log"
  printf '%s\n' "${sshd_ports[@]}" >"$work/sshd.port"
  ln -s "$dir/out/answers.log" "$work/sshd.log"
  crash_case sshd-record sshd record 2
else
  echo "skipped: the sshd kill point needs root and sshd"
fi

# ---------------------------------------------------------------------------
# A full disk at a record.
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  d="$work/full"
  mkdir -p "$d/disk"
  list_for fast "$d/fleet.list"
  { wc -l <"$work/fast.log"; } >"$d/offset"
  status=0
  SWK_DRILL_HOLD_ANSWER_MS=700 unshare -m bash -c '
    set -e
    mount --make-rprivate /
    mount -t tmpfs -o size=256k tmpfs "$1/disk"
    cd "$1/disk"
    cp ../fleet.list .
    "$2" /list:fleet.list /jobs:1 /retry:retry.txt /report:r.csv </dev/null >../run1.out 2>&1 &
    pid=$!
    for _ in $(seq 200); do
      n=$(grep -c "answer being sent" r.csv 2>/dev/null) || true
      [ "${n:-0}" -ge 2 ] && break
      sleep 0.05
    done
    dd if=/dev/zero of=fill bs=4k >/dev/null 2>&1 || true
    status=0
    wait $pid || status=$?
    cp r.csv retry.txt ..
    exit $status' bash "$d" "$program" || status=$?
  [ "$status" = 13 ] || fail "full disk: exit status $status, expected 13: $(cat "$d/run1.out")"
  grep -q "could not be written" "$d/run1.out" || fail "full disk: no reason given: $(cat "$d/run1.out")"
  # Each router that took the answer has its record in the report, and no
  # line of the retry list took it.
  python3 - "$work/fast.log" "$(cat "$d/offset")" "$d/r.csv" "$d/retry.txt" <<'PY' >"$d/verdict"
import csv, json, re, sys
log, offset, report, retry = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
answered = {str(json.loads(l)["port"]) for l in open(log).read().splitlines()[offset:]
            if json.loads(l).get("answer") == "y"}
recorded = {r[2] for r in list(csv.reader(open(report, newline="")))[1:]
            if r[5] == "answer being sent"}
listed = set(re.findall(r"^/user:\S+ /pw:\S+ /port:(\d+)", open(retry).read(), re.M))
problems = []
if not answered <= recorded:
    problems.append("answered without a record: %s" % sorted(answered - recorded))
if answered & listed:
    problems.append("answered and still listed: %s" % sorted(answered & listed))
if not listed:
    problems.append("the retry list holds no router")
print("; ".join(problems))
PY
  [ -n "$(cat "$d/verdict")" ] && fail "full disk: $(cat "$d/verdict")"
  [ "$failures" = 0 ] && echo "ok: full disk (13, $(records "$d/r.csv") records)"
else
  echo "skipped: the full disk needs root and unshare"
fi

test_exit
