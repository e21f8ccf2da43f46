#!/usr/bin/env bash
# End-to-end tests of the capture log and the extended rates with the real binary in tmux.
# Usage: log_e2e.sh PATH_TO_QUINTREL
bin=$(realpath "$1")
name=log
source "$(dirname "$0")/e2e_lib.sh"
export TERM=${TERM:-xterm}

# wait_grep PATTERN FILE: up to 10 s for the pattern to appear in the file.
wait_grep() { for _ in $(seq 100); do grep -q -- "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
start() { launch "$@"; }
auto_inc() {  # the pointer to TEST, then MANUAL, AUTO INC
  for _ in 1 2 3 4 5 6 7 8; do tm send-keys -t q Down; sleep 0.05; done
  tm send-keys -t q Right; sleep 0.05; tm send-keys -t q Right
}
quit() {
  tm send-keys -t q Down; sleep 0.1; tm send-keys -t q Right
  wait_for "Touch the <RETURN> key" && tm send-keys -t q Enter
  wait_file "$work/status"
}

# --- a normal run appends to what the file held ---
log=$work/cap.log
echo "earlier run" > "$log"
start "" --log "$log" --rates extended
wait_for "F3=Terminal Mode"
tm send-keys -t q Down; sleep 0.1; tm send-keys -t q Right
wait_for "Baud Rate    → 19K2"
check "--rates extended: Right on 9600 shows 19K2" true
check "rate change logged while running" wait_grep "COM1 RATE 19200 (divisor 6)" "$log"
tm send-keys -t q Up
auto_inc
check "sent bytes reach the file while running" wait_grep "COM1 TX 2" "$log"
check "received bytes too" wait_grep "COM1 RX 2" "$log"
quit
check "exit status 0" [ "$(cat "$work/status")" = 0 ]
check "earlier content kept" [ "$(head -n 1 "$log")" = "earlier run" ]
check "log closed" [ "$(tail -n 1 "$log" | cut -d' ' -f3-)" = "---- LOG CLOSE" ]
check "nothing on stderr" [ ! -s "$work/err" ]

# --- a termination signal still writes the log out ---
start "" --log "$log"
wait_for "F3=Terminal Mode"
kill -TERM "$(cat "$work/pid")"
wait_file "$work/status"
check "SIGTERM: status 143" [ "$(cat "$work/status")" = 143 ]
check "SIGTERM: log closed" [ "$(tail -n 1 "$log" | cut -d' ' -f3-)" = "---- LOG CLOSE" ]

# --- a file that may not grow: the log stops, the screen goes on, status 1 at the end ---
small=$work/small.log
start "ulimit -f 2;" --log "$small"
wait_for "F3=Terminal Mode"
auto_inc
# The write that reaches the limit fills the file to it exactly and fails on the rest.
for _ in $(seq 100); do [ "$(stat -c %s "$small")" -eq 2048 ] && break; sleep 0.1; done
check "file filled up to its limit" [ "$(stat -c %s "$small")" -eq 2048 ]
check "screen undisturbed after the write error" wait_for "F3=Terminal Mode"
quit
check "write error: status 1" [ "$(cat "$work/status")" = 1 ]
check "write error: one line on stderr naming the file and the cause" \
  [ "$(cat "$work/err")" = "quintrel: capture log $small stopped: File too large" ]
check "nothing written after the error" [ "$(stat -c %s "$small")" -eq 2048 ]

summary
