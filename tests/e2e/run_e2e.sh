#!/usr/bin/env bash
# End-to-end tests of the real binary in a real terminal: tmux at 80x25.
# Usage: run_e2e.sh PATH_TO_QUINTREL PATH_TO_PTY_PEER
bin=$(realpath "$1")
peer=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
name=e2e
source "$here/e2e_lib.sh"

# eventually CONDITION...: true once the condition holds, trying for up to 5 s.
eventually() { for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done; "$@"; }
is() { [ "$($1 "${@:2:$#-2}")" = "${@: -1}" ]; }  # is FUNC ARGS... EXPECTED
# refused STATUS WANTED_STATUS OUTPUT PATTERN: the status, one line of output, the pattern in it.
refused() {
  [ "$1" -eq "$2" ] && [ "$(printf '%s\n' "$3" | wc -l)" -eq 1 ] && printf '%s' "$3" | grep -qF -- "$4"
}
# appears BEFORE TEXT: TEXT was not in the screen BEFORE (captured ahead of the action) and
# shows within the wait; so the check proves that the action made it appear.
appears() { ! printf '%s\n' "$1" | grep -qF -- "$2" && wait_for "$2"; }
# becomes BEFORE FUNC ARGS... EXPECTED: FUNC's value was BEFORE, is not EXPECTED, and turns
# into EXPECTED within the wait.
becomes() { local before=$1; shift; [ "$before" != "${@: -1}" ] && eventually is "$@"; }
# The program has ended: its exit status has been written.
ended() { [ -s "$work/status" ]; }
status_is() { ended && [ "$(cat "$work/status")" = "$1" ]; }
stty_restored() { ended && grep -q -- ' icanon' "$work/stty" && grep -q -- ' echo ' "$work/stty"; }
pane() { tm display -p -t q "$1"; }
running() { kill -0 "$(cat "$work/pid")" 2>/dev/null; }
all_cells() { local r cells=; for r in 10 11 12 13 15 16 17 18; do cells+="$(panel "$r") "; done; printf '%s' "${cells% }"; }
matches_map() { wait_for "F3=Terminal Mode" >/dev/null && shows_main_screen; }
start() { launch "" "$@"; }
panel() { cols "$1" 64 3 | sed 's/ *$//'; }

# --- command line, before any terminal is touched ---
# Each command sets out and rc afresh, so a check never sees an earlier command's result.
unset out rc; out=$("$bin" --com1 bogus 2>&1 </dev/null); rc=$?
check "bad device: status 2, one line naming the option" refused "${rc-}" 2 "${out-}" "--com1: bogus: unknown device 'bogus'"
unset out rc; out=$("$bin" --help 2>&1); rc=$?
check "--help: status 0 and the usage" sh -c '[ "$1" = 0 ] && printf "%s" "$2" | grep -q "^Usage: quintrel"' _ "${rc-}" "${out-}"
unset out rc; out=$("$bin" --version 2>&1); rc=$?
check "--version: status 0 and the version" sh -c '[ "$1" = 0 ] && printf "%s" "$2" | grep -q "^quintrel [0-9]"' _ "${rc-}" "${out-}"
unset out rc; out=$("$bin" </dev/null 2>&1 >/dev/null); rc=$?
check "not a terminal: status 1, one line" refused "${rc-}" 1 "${out-}" "terminal"
# Runs a command on a terminal of its own (the program checks for one before any device)
# and prints what it wrote there; returns its status.
in_terminal() {
  TERM=xterm script -qefc "$(printf '%q ' "$@")" /dev/null </dev/null >"$work/term_out"
  local rc=$?
  tr -d '\r' <"$work/term_out"
  return $rc
}
unset out rc; out=$(in_terminal "$bin" --com1 ioport); rc=$?
check "ioport refused: status 1, one line" refused "${rc-}" 1 "${out-}" "ioport: COM1 at 0x3F8"
unset rc; "$bin" --list >"$work/list" 2>&1; rc=$?
check "--list: status 0" [ "${rc-}" = 0 ]

# --- the main screen, character for character ---
start
check "main screen matches the map" matches_map
check "cursor hidden while running" [ "$(pane '#{cursor_flag}')" = 0 ]

# Right on Baud Rate: 9600 wraps to 50.
before=$(screen)
tm send-keys -t q Down; sleep 0.1
tm send-keys -t q Right
check "Right on Baud Rate shows the next rate" appears "$before" "Baud Rate    → 50  "

# DTR and RTS through COM1's loop-back plug, LOOP OFF: DTR on DSR and CD, RTS on CTS.
for _ in 1 2 3 4; do tm send-keys -t q Down; sleep 0.05; done
before=$(screen); dsr=$(panel 11); cd=$(panel 13)
tm send-keys -t q Right
check "DTR HI shows on the menu" appears "$before" "DTR is now   → HI"
check "DTR HI: DSR HI" becomes "$dsr" panel 11 "HI"
check "DTR HI: CD HI, CTS stays LOW" sh -c '[ "$1" != HI ] && [ "$2" = HI ] && [ "$3" = LOW ]' _ "$cd" "$(eventually is panel 13 HI; panel 13)" "$(panel 10)"
tm send-keys -t q Down; sleep 0.05
before=$(screen); cts=$(panel 10)
tm send-keys -t q Right
check "RTS HI shows on the menu" appears "$before" "RTS is now   → HI"
check "RTS HI: CTS HI" becomes "$cts" panel 10 "HI"
check "RTS HI: the CTS delta is back to LOW a pass later" sh -c '[ "$1" = HI ] && [ "$2" = LOW ]' _ "$(panel 10)" "$(eventually is panel 15 LOW; panel 15)"

# LOOP ON: the chip's own wiring, DTR to DSR and RTS to CTS; CD follows OUT2 (low).
tm send-keys -t q Down; sleep 0.05
before=$(screen); cd=$(panel 13)
tm send-keys -t q Right
check "LOOP ON shows on the menu" appears "$before" "LOOP is now  → ON"
check "LOOP ON: CD follows OUT2 (LOW)" becomes "$cd" panel 13 "LOW"
check "LOOP ON: CTS and DSR follow RTS and DTR" sh -c '[ "$1" = LOW ] && [ "$2" = HI ] && [ "$3" = HI ]' _ "$(panel 13)" "$(panel 10)" "$(panel 11)"
tm send-keys -t q Up; sleep 0.05
before=$(screen); cts=$(panel 10)
tm send-keys -t q Left
check "LOOP ON, RTS LOW: shows on the menu" appears "$before" "RTS is now   → LOW"
check "LOOP ON, RTS LOW: CTS LOW" becomes "$cts" panel 10 "LOW"

# The exit confirmation: any other key stays, Return ends with status 0.
tm send-keys -t q Down Down Down; sleep 0.2
before=$(screen); field=$(cols 18 28 3)
tm send-keys -t q Right
check "exit prompt appears" appears "$before" "Touch the <RETURN> key"
check "exit prompt shows YES" becomes "$field" cols 18 28 3 "YES"
before=$(screen)
tm send-keys -t q n
check "refused exit: the help line is back" appears "$before" "Use the"
check "refused exit restores NO" [ "$(cols 18 28 3)" = "NO " ]
tm send-keys -t q Right
wait_for "Touch the <RETURN> key" >/dev/null
tm send-keys -t q Enter
wait_file "$work/status"
check "exit status 0" status_is 0
check "blank screen after the end" sh -c '[ "$1" = 1 ] && [ -z "$2" ]' _ "$(ended && echo 1)" "$(screen | tr -d '[:space:]')"
check "cursor at the start of row 2" sh -c '[ "$1" = 1 ] && [ "$2" = "0,1" ]' _ "$(ended && echo 1)" "$(pane '#{cursor_x},#{cursor_y}')"
check "no alternate screen left behind" sh -c '[ "$1" = 1 ] && [ "$2" = 0 ]' _ "$(ended && echo 1)" "$(pane '#{alternate_on}')"
check "terminal modes restored" stty_restored

# SIGTERM from outside restores the terminal.
start
wait_for "F3=Terminal Mode" >/dev/null
kill -TERM "$(cat "$work/pid")"
wait_file "$work/status"
check "SIGTERM: status 143" status_is 143
check "SIGTERM: echo and line editing back" stty_restored
check "SIGTERM: cursor shown again" sh -c '[ "$1" = 1 ] && [ "$2" = 1 ]' _ "$(ended && echo 1)" "$(pane '#{cursor_flag}')"

for sig in HUP:1 INT:2; do
  num=${sig#*:}; sig=${sig%:*}
  start
  wait_for "F3=Terminal Mode" >/dev/null
  kill -"$sig" "$(cat "$work/pid")"
  wait_file "$work/status"
  check "SIG$sig: status 128+signal, terminal restored" sh -c '[ "$1" = 1 ] && [ "$2" = 1 ]' _ \
    "$(status_is $((128 + num)) && echo 1)" "$(stty_restored && echo 1)"
done

# A terminal smaller than 80x25 gets a notice, and the screen comes back when it grows.
start
wait_for "F3=Terminal Mode" >/dev/null
before=$(screen)
tm resize-window -t q -x 70 -y 20 2>/dev/null || tm resize-pane -t q -x 70 -y 20
check "small terminal: notice" appears "$before" "needs a terminal of at least 80x25"
tm resize-window -t q -x 80 -y 25 2>/dev/null || tm resize-pane -t q -x 80 -y 25
check "resize back: full redraw" matches_map

# A pty as COM1: the settings it was found with, and a baud change reaching the device.
mkdir -p "$work/pty"
"$peer" 2400 2 "$work/pty" & peer_pid=$!
wait_file "$work/pty/slave"
slave=$(cat "$work/pty/slave")
start --com1 "$slave" --log "$work/pty.log"
wait_for "F3=Terminal Mode" >/dev/null
check "pty: rate found is shown" [ "$(cols 10 28 4)" = "2400" ]
check "pty: stop bits found are shown" [ "$(cols 13 28 5)" = "2    " ]
check "pty: described on the main screen" on_screen "COM1: $slave"
tm send-keys -t q Down; sleep 0.1
before=$(screen)
tm send-keys -t q Right
check "pty: Right on Baud Rate shows 3600" appears "$before" "Baud Rate    → 3600"
for _ in $(seq 50); do grep -q '^3600 BOTHER' "$work/pty/status" && break; sleep 0.1; done
check "pty: Right on Baud Rate sets the master's c_ospeed" grep -q '^3600 BOTHER 2' "$work/pty/status"

# The test monitor on the pty: bytes from the master in the Recv field, AUTO INC in order at
# the master.
master_sends() { printf "$1" > "$work/pty/outbox.tmp" && mv "$work/pty/outbox.tmp" "$work/pty/outbox"; }
master_got() { od -An -v -tu1 "$work/pty/data" 2>/dev/null | tr -s ' ' '\n' | sed '/^$/d'; }
counts_up_from_32() { master_got | awk 'NR == 1 && $1 != 32 { bad = 1 } NR > 1 && $1 != (p == 126 ? 32 : p + 1) { bad = 1 } { p = $1 } END { exit bad || NR < 40 }'; }
for key in Up Up Up Right; do tm send-keys -t q "$key"; sleep 0.1; done
check "pty: TEST steps to MANUAL" wait_for "TEST is now  → MANUAL"
master_sends 'AB'
recv_shows_AB() { eventually_cols 20 7 2 44 && eventually_cols 21 7 2 12; }
check "pty: bytes from the master in the Recv field" recv_shows_AB
: > "$work/pty/data"
tm send-keys -t q Right
check "pty: AUTO INC arrives at the master in order" eventually counts_up_from_32
for key in Left Left Down Down Down; do tm send-keys -t q "$key"; sleep 0.1; done  # OFF, back to Baud Rate
check "pty: TEST OFF again" wait_for "TEST is now    OFF"

# Bad devices: a one-line error naming the device and the cause, status 1.
unset out rc; out=$(in_terminal "$bin" --com1 /dev/does-not-exist); rc=$?
check "missing device: status 1 and the cause" refused "${rc-}" 1 "${out-}" "COM1: /dev/does-not-exist: no such device"
unset out rc; out=$(in_terminal "$bin" --com2 /dev/null); rc=$?
check "not a tty: status 1 and the cause" refused "${rc-}" 1 "${out-}" "COM2: /dev/null: not a serial device"
unset out rc; out=$(in_terminal "$bin" --com2 "$slave"); rc=$?
check "busy device: status 1" refused "${rc-}" 1 "${out-}" "busy"
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  chmod 600 "$slave"
  unset out rc; out=$(in_terminal setpriv --reuid=65534 --regid=65534 --clear-groups "$bin" --com1 "$slave"); rc=$?
  check "owner only: status 1, no group named to join" refused "${rc-}" 1 "${out-}" "permission denied (only its owner '$(stat -c %U "$slave")' may read and write it"
  chmod 660 "$slave"
  unset out rc; out=$(in_terminal setpriv --reuid=65534 --regid=65534 --clear-groups "$bin" --com1 "$slave"); rc=$?
  check "group may: status 1 and the group to join" refused "${rc-}" 1 "${out-}" "permission denied (it belongs to group '$(stat -c %G "$slave")'"
fi
# The far end goes away: a dead line, named on the info line and in the log; the settings
# stay as they were and the program goes on.
before=$(screen)
kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null
check "hang-up: the info line says it is away" appears "$before" "COM1: $slave (away, its far end closed)"
check "hang-up: the settings as they were, every panel cell LOW" \
  sh -c '[ "$1" = 1 ] && [ "$2" = "3600 2" ] && [ "$3" = "LOW LOW LOW LOW LOW LOW LOW LOW" ]' _ \
  "$(running && echo 1)" "$(cols 10 28 4) $(cols 13 28 1)" "$(all_cells)"
log_says_away() { grep -q ' COM1 AWAY$' "$work/pty.log"; }
nothing_received_after_away() { ! sed -n '/ COM1 AWAY$/,$p' "$work/pty.log" | grep -q ' COM1 RX '; }
log_has_only_the_loss() { eventually log_says_away && nothing_received_after_away; }
check "hang-up: the log has the loss and nothing received after it" log_has_only_the_loss
tm send-keys -t q Up; sleep 0.1
before=$(screen)
tm send-keys -t q Right
check "hang-up: the menu still works, COM2 chosen" appears "$before" "COM Port     → COM2:"

# An empty bus: every read is 0xFF, so "data ready" never clears; the monitor shows what it
# reads and the keys go on working.
start --com1 none
for key in Up Up Right; do tm send-keys -t q "$key"; sleep 0.1; done
all_ones_shown() { eventually_cols 20 7 3 FFF && eventually_cols 21 7 3 FFF; }
check "none: the monitor shows the all-ones bus" all_ones_shown
tm send-keys -t q Down
check "none: the keys still work" wait_for "Exit to DOS  →"
tm send-keys -t q Right
check "none: the exit asks" wait_for "Touch the <RETURN> key"
tm send-keys -t q Enter
check "none: the program ends with status 0" eventually status_is 0

summary
