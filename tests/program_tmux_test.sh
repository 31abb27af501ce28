#!/usr/bin/env bash
# The whole program in real tmux panes against the router simulator: the
# usage screen ended by a key, verbose and quiet reboots, a refused
# connection, Ctrl+C and Ctrl+\ during the closing pause, and the terminal
# modes after each run.
# Usage: program_tmux_test.sh PATH_TO_swKicker PATH_TO_swKicker-router-sim
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
own_system_ssh_config "$0" "$@"

program=$1
sim=$2
test_begin program-test
own_home
trap test_end EXIT
wait_end_tenths=400

start_sim 's3cret pw' 280

# A port nothing listens on: the simulator's port space minus one that was
# free a moment ago.
closed_port=$(free_port)

# mode_sim MODE: starts another simulator in that fault mode; its port goes
# to $mode_port.
mode_sim() {
  run_sim "sim-$1" --user admin --password 's3cret pw' --mode "$1" --lifetime 280 || true
  mode_port=$sim_port
}

tmux_keep 300
T set -g window-style 'fg=white,bg=blue'

# start_timed CMD: runs CMD in a fresh 120x30 pane between two `stty -g`, timing
# it; the exit status lands in $status_file, the pane stays open afterwards.
start_timed() {
  next_case
  stty_before="$work/stty-before.$case_number"
  stty_after="$work/stty-after.$case_number"
  seconds_file="$work/seconds.$case_number"
  T new-session -d -s "$pane" -x 120 -y 30 \
    "trap '' INT QUIT; stty -g > $stty_before; s=\$(date +%s.%N); ($1); r=\$?; \
     e=\$(date +%s.%N); stty -g > $stty_after; \
     awk \"BEGIN { print \$e - \$s }\" > $seconds_file; echo \$r > $status_file; exec sleep 300"
}

modes_kept() {
  cmp -s "$stty_before" "$stty_after" || fail "$1: terminal modes changed: $(cat "$stty_before") -> $(cat "$stty_after")"
}

# at_least SECONDS: the run took at least that long.
at_least() { awk -v t="$(cat "$seconds_file")" -v b="$1" 'BEGIN { exit !(t >= b) }'; }
at_most() { awk -v t="$(cat "$seconds_file")" -v b="$1" 'BEGIN { exit !(t <= b) }'; }

# pane_program: this pane's swKicker. The pane's shell leads a session of its
# own; other tests that run beside this one start programs of the same name.
pane_program() { pgrep -s "$(T display -p -t "$pane" '#{pane_pid}')" -x swKicker; }

# first_contact_line PORT: the verbose line of a first contact with the
# simulator on PORT, with the fingerprint ssh-keygen gives for the key
# recorded, as the 120-column pane shows it (cut at the edge).
first_contact_line() {
  local fingerprint
  fingerprint=$(ssh-keygen -lf "$HOME/.ssh/known_hosts" -F "[127.0.0.1]:$1" | awk '!/^#/ { print $3 }')
  echo "permanently added '[127.0.0.1]:$1' (ED25519 key $fingerprint) to $HOME/.ssh/known_hosts" |
    fold -w 120
}

# --- A router that stalls 19 s at every step: started first, checked last ---
mode_sim stall
start_timed "$program $(args_for "$mode_port" n)"
stall_pane=$pane stall_status=$status_file stall_seconds=$seconds_file

# --- The usage screen, in its colours, ended by a key ---
start_timed "$program"
wait_for "press any key to quit" || fail "usage: no key prompt"
expected="$usage_screen


press any key to quit"
[ "$(screen_text)" = "$expected" ] || fail "usage: screen: $(screen_text)"
# Light cyan on black is ANSI 96 on 40; light grey on black 37 on 40.
example=$(T capture-pane -p -e -t "$pane" -S 2 -E 2)
[[ "$example" == *$'\e[96m'* || "$example" == *'96;40m'* || "$example" == *'40;96m'* ]] ||
  fail "usage: example line not light cyan: $(printf %q "$example")"
syntax=$(T capture-pane -p -e -t "$pane" -S 0 -E 0)
[[ "$syntax" == *'37'* && "$syntax" == *'40'* ]] || fail "usage: first line not light grey on black: $(printf %q "$syntax")"
[ -s "$status_file" ] && fail "usage: ended before a key"
T send-keys -t "$pane" x
[ "$(wait_end)" = 0 ] || fail "usage: exit status $(cat "$status_file")"
modes_kept usage

# --- A verbose reboot: banner, session lines, the closing pause ---
before=$(answers)
start_timed "$program $(args_for "$port" y)"
# Other users can read the process list: the password is gone from it while
# the program still runs, the other values stay.
wait_for "done - quitting in 4 seconds" || fail "verbose: no closing line"
cmdline=$(tr '\0' ' ' < "/proc/$(pane_program)/cmdline" 2>/dev/null || true)
[[ "$cmdline" == *"/user:admin"* && "$cmdline" != *"s3cret"* ]] ||
  fail "verbose: process list shows: $cmdline"
[ "$(wait_end)" = 0 ] || fail "verbose: exit status $(cat "$status_file")"
expected="SWKicker v1.0

connecting to 127.0.0.1 and sending reboot command
$(first_contact_line "$port")
responding 'y' to question
disconnecting from 127.0.0.1
done - quitting in 4 seconds"
[ "$(screen_text)" = "$expected" ] || fail "verbose: screen: $(screen_text)"
at_least 4 || fail "verbose: ended before the 4 s pause ($(cat "$seconds_file") s)"
[ "$(answers)" = $((before + 1)) ] || fail "verbose: the router got no answer"
modes_kept verbose

# --- A quiet reboot prints nothing and ends without a pause ---
before=$(answers)
start_timed "$program $(args_for "$port" n)"
[ "$(wait_end)" = 0 ] || fail "quiet: exit status $(cat "$status_file")"
[ -z "$(screen_text)" ] || fail "quiet: printed: $(screen_text)"
at_most 3.9 || fail "quiet: took $(cat "$seconds_file") s"
[ "$(answers)" = $((before + 1)) ] || fail "quiet: the router got no answer"
modes_kept quiet

# --- A refused connection: message and reason in both modes, pause, status 3 ---
for verbose in n y; do
  start_timed "$program $(args_for "$closed_port" $verbose)"
  result=$(wait_end)
  [ "$result" = 3 ] || fail "refused ($verbose): exit status $result"
  screen_text | grep -qxF "Connection attempt failed. Error: 'invalid client'." ||
    fail "refused ($verbose): no message: $(screen_text)"
  screen_text | grep -qxF "Reason: the router refused the connection." ||
    fail "refused ($verbose): no reason: $(screen_text)"
  if [ $verbose = y ]; then
    at_least 8 || fail "refused (y): $(cat "$seconds_file") s, two pauses expected"
  else
    at_least 4 || fail "refused (n): $(cat "$seconds_file") s, one pause expected"
  fi
  modes_kept "refused ($verbose)"
done

# --- Ctrl+C and Ctrl+\ during the closing pause do not end the run ---
# With the terminal as standard input they are keys; with standard input
# elsewhere they are signals, which the program ignores while it runs.
for input in terminal null; do
  redirect=""
  [ $input = null ] && redirect="</dev/null"
  start_timed "$program $(args_for "$port" y) $redirect"
  wait_for "done - quitting in 4 seconds" || fail "interrupt ($input): no closing line"
  T send-keys -t "$pane" C-c
  T send-keys -t "$pane" 'C-\'
  [ "$(wait_end)" = 0 ] || fail "interrupt ($input): exit status $(cat "$status_file")"
  at_least 4 || fail "interrupt ($input): ended after $(cat "$seconds_file") s"
  modes_kept "interrupt ($input)"
done

# --- A router that refuses the reboot after the answer: a failed reboot ---
mode_sim fail-after-answer
start_timed "$program $(args_for "$mode_port" y)"
[ "$(wait_end)" = 8 ] || fail "router failure: exit status $(cat "$status_file")"
expected="SWKicker v1.0

connecting to 127.0.0.1 and sending reboot command
$(first_contact_line "$mode_port")
responding 'y' to question
disconnecting from 127.0.0.1
The reboot failed: the router reported exit status 1 (failure: not enough permissions).
done - quitting in 4 seconds"
[ "$(screen_text)" = "$expected" ] || fail "router failure: screen: $(screen_text)"
mode_sim signal-after-answer
start_timed "$program $(args_for "$mode_port" n)"
[ "$(wait_end)" = 8 ] || fail "router killed: exit status $(cat "$status_file")"
[ "$(screen_text)" = "The reboot failed: the router reported signal KILL." ] ||
  fail "router killed: screen: $(screen_text)"

# --- Output ended before any question: the answer is not delivered ---
mode_sim eof-before-asking
start_timed "$program $(args_for "$mode_port" n)"
[ "$(wait_end)" = 7 ] || fail "ended early: exit status $(cat "$status_file")"
expected="Sending the answer failed.
Reason: the router ended the session before asking."
[ "$(screen_text)" = "$expected" ] || fail "ended early: screen: $(screen_text)"

# --- Keyboard-interactive asking more than the password: refused, status 6 ---
mode_sim three-prompts
start_timed "$program $(args_for "$mode_port" n)"
[ "$(wait_end)" = 6 ] || fail "three prompts: exit status $(cat "$status_file")"
expected="Connection attempt failed. Error: 'invalid client'.
Reason: the router asked for more than the password."
[ "$(screen_text)" = "$expected" ] || fail "three prompts: screen: $(screen_text)"

# --- Help and version on a terminal: the answer, status 0, no key wait ---
for help in --help -h -? /?; do
  start_timed "$program '$help'"
  [ "$(wait_end)" = 0 ] || fail "help ($help): exit status $(cat "$status_file")"
  [ "$(screen_text)" = "$usage_screen" ] || fail "help ($help): screen: $(screen_text)"
  at_most 3.9 || fail "help ($help): took $(cat "$seconds_file") s"
  modes_kept "help ($help)"
done
for version in --version /version; do
  start_timed "$program $version"
  [ "$(wait_end)" = 0 ] || fail "version ($version): exit status $(cat "$status_file")"
  screen_text | grep -qxE 'swKicker 1\.[0-9]+, libssh 0\.[0-9]+\.[0-9]+.*, Linux [a-z0-9_]+' ||
    fail "version ($version): screen: $(screen_text)"
  [ "$(screen_text | wc -l)" = 1 ] || fail "version ($version): more than one line"
done

# --- Help, version and the usage with standard output not the terminal but
# standard error still on it (`--help | cat`, `$(swKicker --version)` from an
# interactive shell): the text on standard output, plain, nothing on the
# screen from the program, no key wait; the text is what a run with no
# terminal at all writes ---
plain_usage=$(setsid "$program" --help </dev/null 2>&1 | cat)
[ "$(printf '%s\n' "$plain_usage" | head -n 1)" = "syntax:" ] || fail "plain usage: $plain_usage"
for help in --help /?; do
  piped="$work/piped${help//\//slash}"
  start_timed "$program '$help' | cat > $piped; echo piped"
  [ "$(wait_end)" = 0 ] || fail "help | cat ($help): exit status $(cat "$status_file")"
  [ "$(cat "$piped")" = "$plain_usage" ] || fail "help | cat ($help): standard output: $(cat "$piped")"
  [ "$(screen_text)" = piped ] || fail "help | cat ($help): screen: $(screen_text)"
  modes_kept "help | cat ($help)"
done
start_timed "v=\$($program --version); echo \"[\$v]\""
[ "$(wait_end)" = 0 ] || fail "\$(--version): exit status $(cat "$status_file")"
screen_text | grep -qxE '\[swKicker 1\.[0-9]+, libssh 0\.[0-9]+\.[0-9]+.*, Linux [a-z0-9_]+\]' ||
  fail "\$(--version): screen: $(screen_text)"
start_timed "$program | wc -l"
[ "$(wait_end)" = 0 ] || fail "usage | wc -l: exit status $(cat "$status_file")"
[ "$(screen_text)" = "$(printf '%s\n' "$plain_usage" | wc -l)" ] ||
  fail "usage | wc -l: screen: $(screen_text)"
at_most 3.9 || fail "usage | wc -l: waited for a key ($(cat "$seconds_file") s)"

# --- Ctrl+C and SIGTERM during /wait: end the wait at once, verbose and
# quiet: the answer was sent, the return is not confirmed, 130 or 143, the
# terminal as it was. The router goes down after the answer and stays down,
# so only the stop can end the hour's wait. ---
for stop in "C-c y" "C-c n" "TERM n" "TERM y"; do
  read -r how verbose <<<"$stop"
  run_sim "down-$how-$verbose" --user admin --password 's3cret pw' --lifetime 280 \
    --reboot-down-ms 1000 --stay-down --log "$work/down-$how-$verbose.log"
  start_timed "$program $(args_for "$sim_port" "$verbose") /wait:3600"
  for _ in $(seq 100); do grep -qs '"event":"down"' "$work/down-$how-$verbose.log" && break; sleep 0.1; done
  sleep 0.5
  [ -s "$status_file" ] && fail "stopped wait ($stop): ended before the stop"
  if [ "$how" = C-c ]; then
    T send-keys -t "$pane" C-c
    expected_status=130 signal=SIGINT
  else
    kill -TERM "$(pane_program)"
    expected_status=143 signal=SIGTERM
  fi
  wait_end_tenths=50
  [ "$(wait_end)" = "$expected_status" ] || fail "stopped wait ($stop): exit status $(cat "$status_file")"
  wait_end_tenths=400
  tail_expected="The reboot was not confirmed.
Reason: the wait for its return was stopped by $signal; the answer had been sent."
  [ "$(screen_text | tail -n 2)" = "$tail_expected" ] || fail "stopped wait ($stop): screen: $(screen_text)"
  if [ "$verbose" = y ]; then
    screen_text | grep -qF "done - quitting" && fail "stopped wait ($stop): a closing pause promised"
  else
    [ "$(screen_text)" = "$tail_expected" ] || fail "stopped wait ($stop): quiet screen: $(screen_text)"
  fi
  modes_kept "stopped wait ($stop)"
done

# --- /pw:- on a terminal: a prompt as ssh's, nothing of the password shown
# (Backspace takes back a character), never in the process list, and the
# router gets it; Ctrl+C at the prompt ends with 130, nothing contacted ---
before=$(answers)
start_timed "$program /user:admin /pw:- /port:$port /v:y /ip:127.0.0.1"
wait_for "admin@127.0.0.1's password:" || fail "/pw:- prompt: no prompt: $(screen_text)"
T send-keys -t "$pane" -l 's3cret pwX'
T send-keys -t "$pane" BSpace
sleep 0.3
tr '\0' ' ' < "/proc/$(pane_program)/cmdline" | grep -F 's3cret' && fail "/pw:- prompt: the process list shows the password"
screen_text | grep -qF 's3cret' && fail "/pw:- prompt: the password is shown: $(screen_text)"
T send-keys -t "$pane" Enter
[ "$(wait_end)" = 0 ] || fail "/pw:- prompt: exit status $(cat "$status_file")"
[ "$(screen_text | sed -n '1s/ *$//p')" = "admin@127.0.0.1's password:" ] &&
  [ "$(screen_text | sed -n 2p)" = "SWKicker v1.0" ] || fail "/pw:- prompt: screen: $(screen_text)"
screen_text | grep -qF 's3cret' && fail "/pw:- prompt: the password is shown: $(screen_text)"
[ "$(answers)" = $((before + 1)) ] || fail "/pw:- prompt: the router got no answer"
modes_kept "/pw:- prompt"
before=$(grep -c . "$work/router.log" || true)
start_timed "$program /user:admin /pw:- /port:$port /v:n /ip:127.0.0.1"
wait_for "admin@127.0.0.1's password:" || fail "/pw:- Ctrl+C: no prompt"
T send-keys -t "$pane" -l 'half'
T send-keys -t "$pane" C-c
[ "$(wait_end)" = 130 ] || fail "/pw:- Ctrl+C: exit status $(cat "$status_file")"
[ "$(grep -c . "$work/router.log" || true)" = "$before" ] || fail "/pw:- Ctrl+C: the router was contacted"
modes_kept "/pw:- Ctrl+C"

# --- NO_COLOR: the pane's own colours (white on blue here), not the program's ---
for no_color in 1 ""; do
  start_timed "NO_COLOR=$no_color $program $(args_for "$closed_port" n)"
  [ "$(wait_end)" = 3 ] || fail "NO_COLOR=$no_color: exit status $(cat "$status_file")"
  line=$(T capture-pane -p -e -t "$pane" -S 0 -E 0)
  if [ -n "$no_color" ]; then
    [[ "$line" != *'37'* && "$line" != *'40'* ]] ||
      fail "NO_COLOR=1: the program's colours: $(printf %q "$line")"
  else
    # An empty NO_COLOR is no request: light grey on black as always.
    [[ "$line" == *'37'* && "$line" == *'40'* ]] ||
      fail "NO_COLOR empty: not light grey on black: $(printf %q "$line")"
  fi
done

# --- The stalling router: the whole run ends at its bound, status 4 ---
pane=$stall_pane status_file=$stall_status seconds_file=$stall_seconds
[ "$(wait_end)" = 4 ] || fail "stall: exit status $(cat "$status_file")"
expected="Connection attempt failed. Error: 'invalid client'.
Reason: the router did not respond in time."
[ "$(screen_text)" = "$expected" ] || fail "stall: screen: $(screen_text)"
# 45 s for the session, then the 4 s failure pause.
at_most 55 || fail "stall: took $(cat "$seconds_file") s"

test_exit
echo "program in tmux: all checks passed"
