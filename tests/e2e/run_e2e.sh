#!/usr/bin/env bash
# End-to-end tests of the real binary in a real terminal: tmux at 80x25.
# Usage: run_e2e.sh PATH_TO_QUINTREL
set -uo pipefail
bin=$(realpath "$1")
peer=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
sock="quintrel-e2e-$$"
export LC_ALL=C.UTF-8
passed=0
failed=0

tm() { tmux -L "$sock" "$@"; }
cleanup() { tm kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# eventually CONDITION...: true once the condition holds, trying for up to 5 s.
eventually() { for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done; "$@"; }
is() { [ "$($1 "${@:2:$#-2}")" = "${@: -1}" ]; }  # is FUNC ARGS... EXPECTED
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $name"
  else failed=$((failed + 1)); echo "FAIL $name"; fi
}
screen() { tm capture-pane -p -t q | sed 's/[[:space:]]*$//'; }
row() { screen | sed -n "$1p"; }
# Waits (up to 10 s) until the screen shows the text.
wait_for() {
  for _ in $(seq 100); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  echo "  timed out waiting for: $1"; screen | sed 's/^/  | /'; return 1
}
# refused STATUS WANTED_STATUS OUTPUT PATTERN: the status, one line of output, the pattern in it.
refused() {
  [ "$1" -eq "$2" ] && [ "$(printf '%s\n' "$3" | wc -l)" -eq 1 ] && printf '%s' "$3" | grep -qF -- "$4"
}
on_screen() { screen | grep -qF -- "$1"; }
wait_file() { for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }
# Starts quintrel with arguments in a fresh 80x25 session; records its pid, its exit status
# and the terminal modes after it ends.
start() {
  tm kill-server 2>/dev/null
  rm -f "$work"/pid "$work"/status "$work"/stty
  tm new-session -d -s q -x 80 -y 25 \
    "sh -c 'echo \$\$ > $work/pid; exec $bin $*'; echo \$? > $work/status; stty -a > $work/stty; sleep 60"
  wait_file "$work/pid"
  # The introduction page: one key passes it.
  wait_for "PRESS ANY KEY" && tm send-keys -t q Space
  for _ in $(seq 100); do on_screen "PRESS ANY KEY" || break; sleep 0.1; done
}
# Characters (not bytes) COL to COL+LEN-1 of a row.
cols() { local line; line=$(row "$1"); printf '%s' "${line:$(($2 - 1)):$3}"; }
panel() { cols "$1" 64 3 | sed 's/ *$//'; }

# --- command line, before any terminal is touched ---
out=$("$bin" --com1 bogus 2>&1 </dev/null); rc=$?
check "bad device: status 2, one line naming the option" refused "$rc" 2 "$out" "--com1: unknown device 'bogus'"
"$bin" --help >/dev/null; check "--help: status 0" [ $? -eq 0 ]
"$bin" --version | grep -q '^quintrel '; check "--version" [ $? -eq 0 ]
"$bin" </dev/null >/dev/null 2>&1; check "not a terminal: status 1" [ $? -eq 1 ]
out=$("$bin" --com1 ioport 2>&1 </dev/null); rc=$?
check "ioport refused: status 1, one line" refused "$rc" 1 "$out" "ioport: COM1 at 0x3F8"
"$bin" --list >/dev/null; check "--list: status 0" [ $? -eq 0 ]

# --- the main screen, character for character ---
start
wait_for "F3=Terminal Mode"
check "main screen matches the map" diff <(screen) "$here/main_screen.txt"
check "cursor hidden while running" [ "$(tm display -p -t q '#{cursor_flag}')" = 0 ]

# Right on Baud Rate: 9600 wraps to 50.
tm send-keys -t q Down; sleep 0.1; tm send-keys -t q Right
wait_for "Baud Rate    → 50"
check "Right on Baud Rate shows the next rate" true

# DTR and RTS through COM1's loop-back plug, LOOP OFF: DTR on DSR and CD, RTS on CTS.
for _ in 1 2 3 4; do tm send-keys -t q Down; sleep 0.05; done
tm send-keys -t q Right; wait_for "DTR is now   → HI"
check "DTR HI: DSR HI" eventually is panel 11 "HI"
check "DTR HI: CD HI" eventually is panel 13 "HI"
check "DTR HI: CTS LOW" eventually is panel 10 "LOW"
tm send-keys -t q Down; sleep 0.05; tm send-keys -t q Right; wait_for "RTS is now   → HI"
check "RTS HI: CTS HI" eventually is panel 10 "HI"
check "deltas back to LOW after one pass" eventually is panel 15 "LOW"

# LOOP ON: the chip's own wiring, DTR to DSR and RTS to CTS; CD follows OUT2 (low).
tm send-keys -t q Down; sleep 0.05; tm send-keys -t q Right; wait_for "LOOP is now  → ON"
check "LOOP ON: CTS HI" eventually is panel 10 "HI"
check "LOOP ON: DSR HI" eventually is panel 11 "HI"
check "LOOP ON: CD LOW" eventually is panel 13 "LOW"
tm send-keys -t q Up; sleep 0.05; tm send-keys -t q Left; wait_for "RTS is now   → LOW"
check "LOOP ON, RTS LOW: CTS LOW" eventually is panel 10 "LOW"

# The exit confirmation: any other key stays, Return ends with status 0.
tm send-keys -t q Down Down Down; sleep 0.2; tm send-keys -t q Right
wait_for "Touch the <RETURN> key"
check "exit prompt shows YES" [ "$(cols 18 28 3)" = "YES" ]
tm send-keys -t q n; wait_for "Use the"
check "refused exit restores NO" [ "$(cols 18 28 3)" = "NO " ]
tm send-keys -t q Right; wait_for "Touch the <RETURN> key"; tm send-keys -t q Enter
wait_file "$work/status"
check "exit status 0" [ "$(cat "$work/status")" = 0 ]
check "blank screen after the end" [ -z "$(screen | tr -d '[:space:]')" ]
check "cursor at the start of row 2" [ "$(tm display -p -t q '#{cursor_x},#{cursor_y}')" = "0,1" ]
check "no alternate screen left behind" [ "$(tm display -p -t q '#{alternate_on}')" = 0 ]
check "terminal modes restored" grep -q -- ' icanon' "$work/stty"

# SIGTERM from outside restores the terminal.
start
wait_for "F3=Terminal Mode"
kill -TERM "$(cat "$work/pid")"
wait_file "$work/status"
check "SIGTERM: status 143" [ "$(cat "$work/status")" = 143 ]
check "SIGTERM: echo and line editing back" sh -c "grep -q -- ' icanon' '$work/stty' && grep -q -- ' echo ' '$work/stty'"
check "SIGTERM: cursor shown again" [ "$(tm display -p -t q '#{cursor_flag}')" = 1 ]

for sig in HUP:1 INT:2; do
  num=${sig#*:}; sig=${sig%:*}
  start
  wait_for "F3=Terminal Mode"
  kill -"$sig" "$(cat "$work/pid")"
  wait_file "$work/status"
  check "SIG$sig: status 128+signal, terminal restored" \
    sh -c "[ \$(cat '$work/status') -eq $((128 + num)) ] && grep -q -- ' icanon' '$work/stty'"
done

# A terminal smaller than 80x25 gets a notice, and the screen comes back when it grows.
start
wait_for "F3=Terminal Mode"
tm resize-window -t q -x 70 -y 20 2>/dev/null || tm resize-pane -t q -x 70 -y 20
wait_for "needs a terminal of at least 80x25"
check "small terminal: notice" true
tm resize-window -t q -x 80 -y 25 2>/dev/null || tm resize-pane -t q -x 80 -y 25
wait_for "F3=Terminal Mode"
check "resize back: full redraw" diff <(screen) "$here/main_screen.txt"

# A pty as COM1: the settings it was found with, and a baud change reaching the device.
mkdir -p "$work/pty"
"$peer" 2400 2 "$work/pty" & peer_pid=$!
wait_file "$work/pty/slave"
slave=$(cat "$work/pty/slave")
start --com1 "$slave"
wait_for "F3=Terminal Mode"
check "pty: rate found is shown" [ "$(cols 10 28 4)" = "2400" ]
check "pty: stop bits found are shown" [ "$(cols 13 28 5)" = "2    " ]
check "pty: described on the main screen" on_screen "COM1: $slave"
tm send-keys -t q Down; sleep 0.1; tm send-keys -t q Right
wait_for "Baud Rate    → 3600"
for _ in $(seq 50); do grep -q '^3600 BOTHER' "$work/pty/status" && break; sleep 0.1; done
check "pty: Right on Baud Rate sets the master's c_ospeed" grep -q '^3600 BOTHER 2' "$work/pty/status"

# Bad devices: a one-line error naming the device and the cause, status 1.
out=$("$bin" --com1 /dev/does-not-exist 2>&1 </dev/null); rc=$?
check "missing device: status 1 and the cause" refused "$rc" 1 "$out" "COM1: /dev/does-not-exist: no such device"
out=$("$bin" --com2 /dev/null 2>&1 </dev/null); rc=$?
check "not a tty: status 1 and the cause" refused "$rc" 1 "$out" "COM2: /dev/null: not a serial device"
out=$("$bin" --com2 "$slave" 2>&1 </dev/null); rc=$?
check "busy device: status 1" refused "$rc" 1 "$out" "busy"
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  chmod 600 "$slave"
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$bin" --com1 "$slave" 2>&1 </dev/null); rc=$?
  check "no permission: status 1 and the owning group" refused "$rc" 1 "$out" "permission denied (it belongs to group '$(stat -c %G "$slave")'"
fi
# The far end goes away: the port reads as an empty bus, the program goes on.
kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null
wait_for "Clear to Send        : HI"
check "hang-up: the panel shows an empty bus" eventually is panel 18 "HI"
check "hang-up: the program still runs" kill -0 "$(cat "$work/pid")"
tm send-keys -t q Up; sleep 0.1; tm send-keys -t q Right
wait_for "COM Port     → COM2:"
check "hang-up: the menu still works" on_screen "COM2: simulated 8250"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
