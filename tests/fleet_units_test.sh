#!/usr/bin/env bash
# The Debian fleet units (doc/examples/swkicker-fleet.service and .timer):
# systemd-analyze verify on both, the timer's choice that a missed night is
# not made up, and the service's ExecStart= run as systemd runs it: its
# specifiers expanded (%d the credentials folder, %S the state folder), a
# cleared environment with HOME from Environment=, CREDENTIALS_DIRECTORY
# and STATE_DIRECTORY, no terminal (setsid, standard input /dev/null), the
# unit's UMask=, the clock at the timer's time of day (faketime), and, as
# root, a throwaway system user with no home of its own and no new
# privileges, against three simulated routers on loopback.
# The first run records the three keys in the state folder; the second finds
# them there (nothing added), as the timer's next week would.
# (No systemd runs as PID 1 in these containers: the unit itself cannot be
# started here, so its command is run the way systemd would run it.)
# Usage: fleet_units_test.sh PATH_TO_swKicker PATH_TO_swKicker-router-sim EXAMPLES_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
own_system_ssh_config "$0" "$@"

program=$1
sim=$2
examples=$3
test_begin fleet-units
unset SSH_AUTH_SOCK
own_home
account=
cleanup() {
  [ -n "$account" ] && userdel "$account" 2>/dev/null
  test_end
}
trap cleanup EXIT

service="$examples/swkicker-fleet.service"
timer="$examples/swkicker-fleet.timer"

# --- systemd-analyze verify, with the program where the unit names it ---
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  sed "s|/usr/bin/swKicker|$program|" "$service" >"$work/units/swkicker-fleet.service"
  cp "$timer" "$work/units/"
  out=$(systemd-analyze verify "$work/units/swkicker-fleet.timer" \
    "$work/units/swkicker-fleet.service" 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify says: $out"
else
  echo "SKIP (part): no systemd-analyze"
fi
grep -qx 'Persistent=false' "$timer" || fail "the timer makes up a missed night"
grep -q '^ExecStart=.* /until:05:00' "$service" || fail "the service has no /until:"
for line in 'LoadCredential=routers:/etc/swkicker/routers.txt' 'StateDirectory=swkicker' \
  'User=swkicker' 'NoNewPrivileges=yes' 'ProtectSystem=strict' 'PrivateTmp=yes' \
  'ProtectHome=yes'; do
  grep -qx "$line" "$service" || fail "the service lacks $line"
done

# --- ExecStart= as systemd runs it ---
value() { sed -n "s/^$1=//p" "$service" | tail -n 1; }
state="$work/var/lib"
credentials="$work/run/credentials/swkicker-fleet.service"
expand_specifiers() { sed -e "s|%d|$credentials|g" -e "s|%S|$state|g" <<<"$1"; }
read -r -a command <<<"$(expand_specifiers "$(value ExecStart)")"
command[0]=$program
run_home=$(expand_specifiers "$(value Environment | sed -n 's/^HOME=//p')")
state_dir="$state/$(value StateDirectory)"
umask_value=$(value UMask)

run_sim fleet --user admin --password secret --ports 3 --lifetime 120 \
  --log "$work/fleet-sim.log" || { echo "FAIL: the simulators did not start"; exit 1; }
mkdir -p "$credentials" "$state_dir"
chmod 700 "$state_dir"
while read -r p; do echo "/user:admin /pw:secret /port:$p /ip:127.0.0.1"; done \
  <"$work/fleet.port" >"$credentials/routers"
chmod 400 "$credentials/routers"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  # A system account as adduser --system makes it: no home of its own.
  account="swkt$$"
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$account"
  # The test's own empty system configuration (a private temporary file
  # bound over it) is readable by all, as the real one is.
  [ -z "${SWK_OWN_SSH_CONFIG:-}" ] || chmod 644 /etc/ssh/ssh_config
  chown "$account:" "$state_dir" "$credentials/routers"
  chmod o+x "$work" "$work/var" "$state" "$work/run" "$work/run/credentials" "$credentials"
  as_user=(setpriv "--reuid=$account" "--regid=$account" --init-groups --no-new-privs --)
fi

# The clock the unit's process sees: the timer's own time today, as when the
# timer starts it. The service's /until: judges the start by the local time,
# so a run at the test's own hour (say 06:00, after /until:05:00) would
# rightly start nothing. faketime's preloaded library comes before ASan's
# runtime in a sanitizer build, which that build must be told to allow.
fires_at=$(sed -n 's/^OnCalendar=.* \([0-9][0-9]:[0-9][0-9]:[0-9][0-9]\)$/\1/p' "$timer")
[ -n "$fires_at" ] || { echo "FAIL: no time of day in the timer's OnCalendar="; exit 1; }
fires_at="$(date +%Y-%m-%d) $fires_at"

# systemd_run NAME: the command as the unit's process, output in files.
systemd_run() {
  status=0
  (cd "$state_dir" && umask "$umask_value" &&
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      HOME="$run_home" USER="${account:-root}" LOGNAME="${account:-root}" SHELL=/usr/sbin/nologin \
      CREDENTIALS_DIRECTORY="$credentials" STATE_DIRECTORY="$state_dir" \
      ASAN_OPTIONS=verify_asan_link_order=0 \
      setsid -w "${as_user[@]}" faketime "$fires_at" "${command[@]}" \
      </dev/null >"$work/$1.out" 2>"$work/$1.err") ||
    status=$?
}

report="$state_dir/report.jsonl"
known_hosts="$run_home/.ssh/known_hosts"
systemd_run first
[ "$status" = 0 ] || fail "first run: exit status $status: $(cat "$work/first.err")"
[ ! -s "$work/first.err" ] || fail "first run: standard error: $(cat "$work/first.err")"
[ "$(jq -r 'select(.outcome == "rebooted" and (.added_host_key | startswith("ED25519 "))) | .line' \
  "$report" | sort | paste -sd ' ')" = "1 2 3" ] || fail "first run: report: $(cat "$report")"
[ "$(grep -c . "$known_hosts")" = 3 ] || fail "first run: known_hosts: $(cat "$known_hosts" 2>&1)"
[ "$(stat -c %a "$known_hosts")" = 600 ] || fail "first run: known_hosts mode $(stat -c %a "$known_hosts")"
[ "$(grep -c '"answer":"y"' "$work/fleet-sim.log")" = 3 ] || fail "first run: not every router got y"

systemd_run second
[ "$status" = 0 ] || fail "second run: exit status $status: $(cat "$work/second.err")"
[ "$(jq -r 'select(.outcome == "rebooted" and .added_host_key == "") | .line' "$report" |
  sort | paste -sd ' ')" = "1 2 3" ] || fail "second run: the keys were not kept: $(cat "$report")"
[ "$(grep -c . "$known_hosts")" = 3 ] || fail "second run: known_hosts: $(cat "$known_hosts")"
[ "$(grep -c '"answer":"y"' "$work/fleet-sim.log")" = 6 ] || fail "second run: not every router got y"

test_exit
echo "fleet units: all checks passed"
