#!/usr/bin/env bash
# Fleets against routers that misbehave the way real ones do, each judged
# from the routers' own records (the simulator's log, OpenSSH sshd's log and
# its forced command's, the reboot controller's down and back times), not
# from the program's word:
#   1. routers that end the connection as they reboot: 1000 simulated ones,
#      twice, every row rebooted; 300 under strace -f with no close() that
#      fails with EBADF (a descriptor closed twice); as root, sshd routers
#      whose session is killed after the reply, single and fleet, the same;
#   2. a router that never asks: status 4 and its own outcome word, the
#      answer still sent; with /wait: and a confirmed return, 0;
#   3. two lines for one router, the first refused: the second reboots it,
#      the retry list keeps the first;
#   4. /down: with routers that never come back: they keep their places,
#      the rest are not started (14) and go into the retry list, which the
#      ones that took the answer never rejoin;
#   5. /until: a minute and an hour ago halts at once (faketime), one that
#      crosses midnight runs;
#   6. as root: sshd routers rebooted by the test (tests/reboot_controller.py)
#      on a link that loses 15% of the packets each way (iptables in a
#      network namespace of the test's own), /down:1 never exceeded by the
#      routers' own down times, each judged down no earlier than it went;
#      and a router that stops greeting (TCP still taken) before it goes
#      down: not down until it is, and the next router not started while
#      it is.
# Usage: fault_drill_test.sh PATH_TO_swKicker PATH_TO_swKicker-router-sim
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
own_system_ssh_config "$0" "$@"

program=$1
sim=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
test_begin drill
unset SSH_AUTH_SOCK
own_home
mkdir -p "$HOME/.ssh"
user=
netns=
cleanup() {
  local f
  for f in "$work"/*/sshd.pid; do
    [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
  done
  [ -n "$netns" ] && ip netns del "$netns" 2>/dev/null
  [ -n "$user" ] && userdel "$user" 2>/dev/null
  test_end
}
trap cleanup EXIT

# report_cells FILE N: the report's rows cut to their first N fields, sorted.
report_cells() { csv_head "$2" <"$1" | tail -n +2 | sort -t, -k1,1n; }

# ebadf FILE: the close() calls in an strace log that failed with EBADF.
ebadf() { grep -c 'close(.*EBADF' "$1" || true; }

# asan_with OPTION: $ASAN_OPTIONS with OPTION added, for a sanitizer build:
# LeakSanitizer cannot work in a traced process (detect_leaks=0 under
# strace), and faketime's preloaded library comes before ASan's runtime
# (verify_asan_link_order=0). Other builds ignore it.
asan_with() { echo "${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}$1"; }

# DRILL_SSHD_ONLY=1 runs part 6 alone.
if [ "${DRILL_SSHD_ONLY:-}" != 1 ]; then
# ---------------------------------------------------------------------------
# 1. Routers that end the connection as they reboot.
run_sim drop --user admin --password secret --lifetime 600 --ports 1000 \
  --mode drop-after-answer --log "$work/drop.log" || { fail "the 1000 routers did not start"; exit 1; }
mapfile -t drop_ports <"$work/drop.port"
lines=()
for p in "${drop_ports[@]}"; do lines+=("/user:admin /pw:secret /port:$p /ip:127.0.0.1"); done
make_list drop "${lines[@]}"
for round in 1 2; do
  status=0
  "$program" "/list:$work/drop.list" /v:n /jobs:64 "/report:$work/drop$round.csv" </dev/null \
    >"$work/drop$round.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "drop round $round: exit status $status: $(head -n 5 "$work/drop$round.out")"
  rebooted=$(csv_head 6 <"$work/drop$round.csv" | grep -c ',rebooted$' || true)
  [ "$rebooted" = 1000 ] || fail "drop round $round: $rebooted of 1000 rows rebooted"
done
answers=$(grep -c '"answer":"y"' "$work/drop.log" || true)
[ "$answers" = 2000 ] || fail "drop: the routers logged $answers answers, expected 2000"
[ "$failures" = 0 ] && echo "ok: 1000 routers that hang up after the answer, twice, all rebooted"

# The same under strace: not one descriptor closed twice.
make_list drop300 "${lines[@]:0:300}"
status=0
env ASAN_OPTIONS="$(asan_with detect_leaks=0)" strace -f -qq -e trace=close -o "$work/drop.strace" \
  "$program" "/list:$work/drop300.list" /v:n /jobs:64 </dev/null >"$work/drop300.out" 2>&1 ||
  status=$?
[ "$status" = 0 ] || fail "drop under strace: exit status $status: $(head -n 5 "$work/drop300.out")"
bad=$(ebadf "$work/drop.strace")
[ "$bad" = 0 ] || fail "drop under strace: $bad closes failed with EBADF: $(grep -m 3 EBADF "$work/drop.strace")"
[ "$failures" = 0 ] && echo "ok: 300 routers under strace -f, no descriptor closed twice"

# ---------------------------------------------------------------------------
# 2. A router that never asks: the answer goes out after 20 s all the same,
# but that is no reboot; under /wait: a confirmed return is one.
run_sim never --user admin --password secret --lifetime 200 --mode never-ask \
  --log "$work/never.log" || fail "the silent router did not start"
never_port=$sim_port
run_sim never-back --user admin --password secret --lifetime 200 --mode never-ask \
  --reboot-down-ms 2000 --log "$work/never-back.log" || fail "the silent rebooting router did not start"
never_back_port=$sim_port
make_list never "/user:admin /pw:secret /port:$never_port /ip:127.0.0.1" \
  "/user:admin /pw:secret /port:$never_back_port /ip:127.0.0.1"
status=0
"$program" "/list:$work/never.list" /v:n "/report:$work/never.csv" "/retry:$work/never.retry" \
  </dev/null >"$work/never.out" 2>&1 || status=$?
[ "$status" = 10 ] || fail "never: exit status $status, expected 10"
expected="1,127.0.0.1,$never_port,admin,4,not asked,the router asked nothing within 20 s; the answer was sent anyway
2,127.0.0.1,$never_back_port,admin,4,not asked,the router asked nothing within 20 s; the answer was sent anyway"
[ "$(report_cells "$work/never.csv" 7)" = "$expected" ] || fail "never: rows: $(report_cells "$work/never.csv" 7)"
grep -q '"answer":"y"' "$work/never.log" || fail "never: the router did not get the answer"
grep -q '^/user' "$work/never.retry" && fail "never: the retry list would send the answer again: $(cat "$work/never.retry")"
# The single command (its quiet mode is in the flow's unit tests).
run_in_pty never-y "$program" /user:admin /pw:secret "/port:$never_port" /v:y /ip:127.0.0.1
[ "$status" = 4 ] || fail "never, single: exit status $status"
grep -q "^Reason: the router asked nothing within 20 s; the answer was sent anyway\.$" \
  "$work/never-y.out" || fail "never, single: $(cat "$work/never-y.out")"
grep -q "^responding 'y' to question$" "$work/never-y.out" || fail "never: no responding line"
# With /wait: the router that went down and came back is rebooted after all.
sleep 3
run_in_pty never-wait "$program" /user:admin /pw:secret "/port:$never_back_port" /v:n /ip:127.0.0.1 /wait:30
[ "$status" = 0 ] || fail "never, /wait: exit status $status: $(cat "$work/never-wait.out")"
[ "$failures" = 0 ] && echo "ok: a router that never asks ends with 4, and with 0 once seen back"

# ---------------------------------------------------------------------------
# 3. Two lines for one router, the first with a wrong password.
run_sim twice --user admin --password secret --lifetime 200 --log "$work/twice.log" ||
  fail "the router for two lines did not start"
make_list twice "/user:admin /pw:wrong /port:$sim_port /ip:localhost" \
  "/user:admin /pw:secret /port:$sim_port /ip:127.0.0.1"
status=0
"$program" "/list:$work/twice.list" /v:n /jobs:1 "/report:$work/twice.csv" \
  "/retry:$work/twice.retry" </dev/null >/dev/null 2>&1 || status=$?
[ "$status" = 10 ] || fail "twice: exit status $status, expected 10"
[ "$(grep -c '"answer":"y"' "$work/twice.log")" = 1 ] || fail "twice: the router was not rebooted once"
[ "$(report_cells "$work/twice.csv" 6 | cut -d, -f1,5,6 | paste -sd' ')" = "1,6,failed 2,0,rebooted" ] ||
  fail "twice: rows: $(report_cells "$work/twice.csv" 6)"
[ "$(grep -v '^#' "$work/twice.retry")" = "/user:admin /pw:wrong /port:$sim_port /ip:localhost" ] ||
  fail "twice: retry list: $(cat "$work/twice.retry")"
[ "$failures" = 0 ] && echo "ok: a refused line gives the router back to the next line"

# ---------------------------------------------------------------------------
# 4. /down:2 with two routers that never come back: they keep their places.
lines=()
for i in 1 2 3 4 5; do
  if [ "$i" -le 2 ]; then
    run_sim "gone$i" --user admin --password secret --lifetime 200 --stay-down --log "$work/gone$i.log"
  else
    run_sim "gone$i" --user admin --password secret --lifetime 200 --reboot-down-ms 500 \
      --log "$work/gone$i.log"
  fi || fail "router gone$i did not start"
  lines+=("/user:admin /pw:secret /port:$sim_port /ip:127.0.0.1")
done
make_list gone "${lines[@]}"
status=0
"$program" "/list:$work/gone.list" /v:n /jobs:4 /wait:4 /down:2 "/report:$work/gone.csv" \
  "/retry:$work/gone.retry" </dev/null >"$work/gone.out" 2>&1 || status=$?
[ "$status" = 14 ] || fail "gone: exit status $status, expected 14: $(cat "$work/gone.out")"
for i in 3 4 5; do
  grep -q '"answer"' "$work/gone$i.log" 2>/dev/null && fail "gone: router $i was contacted"
done
rows=$(report_cells "$work/gone.csv" 7 | cut -d, -f1,5,6,7)
expected="1,12,failed,the router went down but did not come back within 4 s
2,12,failed,the router went down but did not come back within 4 s
3,14,not started,halted: 2 routers that may still be down hold every place of /down:2
4,14,not started,halted: 2 routers that may still be down hold every place of /down:2
5,14,not started,halted: 2 routers that may still be down hold every place of /down:2"
[ "$rows" = "$expected" ] || fail "gone: rows: $rows"
# The two that took the answer never go back into the retry list: a rerun
# would answer them twice once they are back.
[ "$(grep -c '^/user' "$work/gone.retry")" = 3 ] &&
  [ "$(grep -c '^# line [12] is left out: it was sent the answer (the router went down but did not come back within 4 s)$' "$work/gone.retry")" = 2 ] ||
  fail "gone: retry list: $(cat "$work/gone.retry")"
[ "$failures" = 0 ] && echo "ok: routers that never come back hold their /down: places"

# ---------------------------------------------------------------------------
# 5. /until: a time that has just passed ends the run at once; one across
# midnight still runs.
run_sim until --user admin --password secret --lifetime 200 --log "$work/until.log" ||
  fail "the router for /until: did not start"
make_list until "/user:admin /pw:secret /port:$sim_port /ip:127.0.0.1"
day=$(date +%Y-%m-%d)
for c in "17:56:12 17:56 14" "18:30:00 17:29 14" "23:50:00 00:10 0" "02:00:00 19:00 0"; do
  read -r now until want <<<"$c"
  status=0
  ASAN_OPTIONS="$(asan_with verify_asan_link_order=0)" faketime "$day $now" \
    "$program" "/list:$work/until.list" /v:n "/until:$until" \
    "/report:$work/until.csv" </dev/null >"$work/until.out" 2>&1 || status=$?
  [ "$status" = "$want" ] || fail "until: at $now /until:$until: exit status $status, expected $want: $(cat "$work/until.out")"
  if [ "$want" = 14 ]; then
    grep -q ",14,not started,halted: the window of /until:$until had ended when the run started," \
      "$work/until.csv" || fail "until: at $now: $(cat "$work/until.csv")"
  fi
done
[ "$(grep -c '"answer":"y"' "$work/until.log")" = 2 ] || fail "until: the router was not rebooted twice"
[ "$failures" = 0 ] && echo "ok: /until: a minute or an hour ago halts at once, across midnight runs"
fi

# ---------------------------------------------------------------------------
# 6. As root: OpenSSH sshd as the routers.
if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/sbin/sshd ] || ! command -v iptables >/dev/null ||
    ! ip netns add "swk-probe-$$" 2>/dev/null; then
  echo "skipped: the sshd drills need root, sshd, iptables and network namespaces"
  test_exit
  exit 0
fi
ip netns del "swk-probe-$$"
user="swkd$$"
password=drill-pw
mkdir -p /run/sshd "$work/shared"
chmod 755 "$work"
useradd -M -s /bin/sh -d "$work/shared" "$user"
printf '%s:%s\n' "$user" "$password" | chpasswd

# drill_router NAME PORT KIND: an sshd of its own in $work/NAME on PORT whose
# forced command asks and records the answer in out/answers; KIND drop
# then kills the session's sshd processes (the connection just ends), KIND
# never asks nothing and records what comes.
drill_router() {
  local name=$1 port=$2 kind=$3 dir="$work/$1"
  mkdir -p "$dir/out"
  chmod 755 "$dir"
  chown "$user" "$dir/out"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  sshd_router_config "$dir" "$user" "$port" "$dir/host_key"
  sed -i "s|^ForceCommand .*|ForceCommand $dir/ask.sh|" "$dir/sshd_config"
  {
    echo '#!/bin/sh'
    [ "$kind" = never ] || echo "printf 'Reboot now? [y/N]: '"
    echo 'read -r answer'
    echo "printf '%s %s\n' \"\$(date +%s%3N)\" \"\$answer\" >> $dir/out/answers"
    [ "$kind" = never ] || echo "printf 'rebooting\n'"
    if [ "$kind" = drop ]; then
      cat <<DROP
# As a router going down: the session's sshd processes end at once, so the
# connection ends with no exit status and no channel close.
pids= pid=\$\$ listener=\$(cat $dir/sshd.pid)
while :; do
  pid=\$(cut -d' ' -f4 /proc/\$pid/stat)
  [ "\$pid" -le 1 ] || [ "\$pid" = "\$listener" ] && break
  [ "\$(cat /proc/\$pid/comm)" = sshd ] && pids="\$pids \$pid"
done
kill -KILL \$pids
DROP
    fi
  } >"$dir/ask.sh"
  chmod 755 "$dir/ask.sh"
}

# start_router NAME [NETNS]: its sshd, in the network namespace when given.
start_router() {
  local dir="$work/$1" wrap=()
  [ -n "${2:-}" ] && wrap=(ip netns exec "$2")
  "${wrap[@]}" /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
  for _ in $(seq 100); do [ -s "$dir/sshd.pid" ] && break; sleep 0.05; done
}

# 6a. sshd routers that end the connection after the reply: a single run
# and a fleet, under strace.
drop_lines=() drop_ports=()
for i in $(seq 12); do
  port=$(free_port)
  drill_router "sdrop$i" "$port" drop
  start_router "sdrop$i"
  drop_ports+=("$port")
  drop_lines+=("/user:$user /pw:$password /port:$port /ip:127.0.0.1")
done
run_in_pty sdrop-single env ASAN_OPTIONS="$(asan_with detect_leaks=0)" \
  strace -f -qq -e trace=close -o "$work/sdrop-single.strace" \
  "$program" "/user:$user" "/pw:$password" "/port:${drop_ports[0]}" /v:y /ip:127.0.0.1
[ "$status" = 0 ] || fail "sshd drop, single: exit status $status: $(cat "$work/sdrop-single.out" "$work/sdrop1/sshd.log")"
[ "$(ebadf "$work/sdrop-single.strace")" = 0 ] || fail "sshd drop, single: a descriptor closed twice"
make_list sdrop "${drop_lines[@]:1}"
status=0
env ASAN_OPTIONS="$(asan_with detect_leaks=0)" \
  strace -f -qq -e trace=close -o "$work/sdrop.strace" "$program" "/list:$work/sdrop.list" /v:n \
  /jobs:11 "/report:$work/sdrop.csv" </dev/null >"$work/sdrop.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "sshd drop fleet: exit status $status: $(cat "$work/sdrop.out")"
[ "$(ebadf "$work/sdrop.strace")" = 0 ] || fail "sshd drop fleet: a descriptor closed twice"
for i in $(seq 12); do
  [ "$(cut -d' ' -f2 "$work/sdrop$i/out/answers" 2>/dev/null)" = y ] ||
    fail "sshd drop: router $i has no answer"
done
[ "$failures" = 0 ] && echo "ok: sshd routers that hang up after the reply, no descriptor closed twice"

# 6b. An sshd that never asks: 4, the answer recorded by its own command.
port=$(free_port)
drill_router snever "$port" never
start_router snever
run_in_pty snever "$program" "/user:$user" "/pw:$password" "/port:$port" /v:n /ip:127.0.0.1
[ "$status" = 4 ] || fail "sshd never asks: exit status $status"
[ "$(cut -d' ' -f2 "$work/snever/out/answers" 2>/dev/null)" = y ] || fail "sshd never asks: no answer"
[ "$failures" = 0 ] && echo "ok: an sshd that never asks: 4, the answer sent"

# most_down_of NAME...: the most of these routers down at once, by their own
# down and back times ($work/NAME/events).
most_down_of() {
  local name
  for name in "$@"; do cat "$work/$name/events" >"$work/$name-events.log" 2>/dev/null || true; done
  most_down "${@/%/-events}"
}

# 6c. Three rebooting sshd routers on a link that loses 15% of the packets
# each way, each down 8 s after its answer for 4 s, /down:1.
netns="swk-loss-$$"
ip netns add "$netns"
ip netns exec "$netns" ip link set lo up
ip netns exec "$netns" iptables -A INPUT -m statistic --mode random --probability 0.15 -j DROP
loss_lines=() routers=()
for i in 1 2 3; do
  port=$(free_port)
  drill_router "loss$i" "$port" normal
  start_router "loss$i" "$netns"
  loss_lines+=("/user:$user /pw:$password /port:$port /ip:127.0.0.1")
  routers+=(--router "$work/loss$i:$port:down@8-12")
done
ip netns exec "$netns" python3 "$here/reboot_controller.py" --seconds 170 "${routers[@]}" &
controller=$!
make_list loss "${loss_lines[@]}"
status=0
ip netns exec "$netns" "$program" "/list:$work/loss.list" /v:n /jobs:4 /wait:60 /down:1 \
  "/report:$work/loss.csv" </dev/null >"$work/loss.out" 2>&1 || status=$?
ended=$(date +%s%3N)
[ "$status" = 0 ] || fail "loss: exit status $status: $(cat "$work/loss.out")"
kill "$controller" 2>/dev/null || true
down=$(most_down_of loss1 loss2 loss3)
[ "$down" = 1 ] || fail "loss: $down routers were down at once under /down:1"
# No run ended before its routers were back: each sshd was started again
# before the run ended (the start, taken before it, is the safe side: the
# controller's own check that sshd serves again may itself wait on a lost
# packet).
for i in 1 2 3; do
  starting=$(sed -n 's/^{"event":"starting","ms":\([0-9]*\)}$/\1/p' "$work/loss$i/events" 2>/dev/null)
  [ -n "$starting" ] && [ "$starting" -le "$ended" ] ||
    fail "loss: router $i was started again only after the run ended"
done
# Each row: down no sooner than 8 s after the answer (the router's own).
awk -F, 'NR > 1 && $9 != "" && $9 + 0 < 7.8 { bad = bad " line " $1 " down after " $9 " s" }
         END { if (bad != "") { print bad; exit 1 } }' "$work/loss.csv" >"$work/loss.bad" ||
  fail "loss: routers judged down before they went:$(cat "$work/loss.bad")"
[ "$failures" = 0 ] && echo "ok: 15% packet loss: /down:1 held, nobody judged down before going"

# 6d. A router that stops greeting for 6.5 s (connections still taken) and
# then goes down from 7 s to 17 s, and a second one behind it under /down:1.
mute_lines=() routers=()
for i in 1 2; do
  port=$(free_port)
  drill_router "mute$i" "$port" normal
  start_router "mute$i"
  mute_lines+=("/user:$user /pw:$password /port:$port /ip:127.0.0.1")
  plan="down@1-3"
  [ "$i" = 1 ] && plan="mute@0.5-7-17"
  routers+=(--router "$work/mute$i:$port:$plan")
done
python3 "$here/reboot_controller.py" --seconds 120 "${routers[@]}" &
controller=$!
make_list mute "${mute_lines[@]}"
status=0
"$program" "/list:$work/mute.list" /v:n /jobs:2 /wait:60 /down:1 "/report:$work/mute.csv" \
  </dev/null >"$work/mute.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "mute: exit status $status: $(cat "$work/mute.out")"
kill "$controller" 2>/dev/null || true
row1=$(csv_head 10 <"$work/mute.csv" | awk -F, '$1 == 1 { print $9, $10 }')
read -r down1 back1 <<<"$row1"
awk -v d="$down1" -v b="$back1" 'BEGIN { exit !(d >= 6.8 && b >= 16.8) }' ||
  fail "mute: router 1 judged down after $down1 s and back after $back1 s (it went at 7 s, back at 17 s)"
starting=$(sed -n 's/^{"event":"starting","ms":\([0-9]*\)}$/\1/p' "$work/mute1/events" 2>/dev/null)
answer2=$(cut -d' ' -f1 "$work/mute2/out/answers" 2>/dev/null)
[ -n "$answer2" ] && [ -n "$starting" ] && [ "$answer2" -gt "$starting" ] ||
  fail "mute: router 2 took its answer ($answer2) before router 1's sshd was started again ($starting)"
[ "$failures" = 0 ] && echo "ok: a router that stops greeting is not down until it goes"

test_exit
