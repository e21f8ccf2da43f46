#!/usr/bin/env bash
# End-to-end tests of how the program ends, stops and goes on, in a real terminal (tmux at
# 80x25): every ending gives the terminal back as it was found, a stop gives it back for
# the while, and going on takes it again with the screen redrawn and the keys working.
# Usage: endings_e2e.sh PATH_TO_QUINTREL PATH_TO_PTY_PEER
bin=$(realpath "$1")
peer=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
name=endings
source "$here/e2e_lib.sh"

peer_pid=
stop_peer() { [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null; }
cleanup_hooks+=(stop_peer)
flag() { tm display -p -t q "#{$1}"; }
# The whole screen is the scrolling region.
whole_region() { [ "$(flag scroll_region_upper)" = 0 ] && [ "$(flag scroll_region_lower)" = $(($(flag pane_height) - 1)) ]; }
# The terminal as an ending must leave it: modes as before the start, the normal screen,
# the cursor shown, the keypad in its normal mode, the whole screen as the region.
terminal_as_found() {
  echo "  modes $(cmp -s "$work/before" "$work/after" && echo same || echo differ)," \
    "alternate $(flag alternate_on), cursor $(flag cursor_flag), keypad $(flag keypad_flag)," \
    "region $(flag scroll_region_upper)-$(flag scroll_region_lower)"
  [ -s "$work/before" ] && cmp -s "$work/before" "$work/after" &&
    [ "$(flag alternate_on)" = 0 ] && [ "$(flag cursor_flag)" = 1 ] && [ "$(flag keypad_flag)" = 0 ] && whole_region
}
# A scrolling region of rows 1-20 on the terminal, as a frame built for another size
# leaves it (written to the terminal beside the program, which is idle meanwhile).
region_left_set() {
  printf '\033[1;20r' > "$(flag pane_tty)"
  for _ in $(seq 50); do [ "$(flag scroll_region_lower)" = 19 ] && return 0; sleep 0.1; done
  return 1
}
one_line_with() { [ "$(wc -l < "$1")" -eq 1 ] && grep -qF -- "$2" "$1"; }

# Runs a command line in a fresh 80x25 session under a shell without job control, which
# leaves the terminal alone: the modes before and after, the exit status and the pid.
session() {
  new_server
  rm -f "$work"/pid "$work"/status "$work"/before "$work"/after "$work"/err
  tm new-session -d -s q -x 80 -y 25 \
    "ulimit -c 0; stty -g > $work/before; $1; echo \$? > $work/status; stty -g > $work/after; sleep 60"
}
start() { session "sh -c 'echo \$\$ > $work/pid; exec $bin $*'"; wait_file "$work/pid"; }
# The introduction page ends with any key; then the main screen is drawn.
up_and_running() { pass_intro && wait_for "F3=Terminal Mode"; }

# --- output that cannot be written ---
for opt in --help --version --list; do
  "$bin" "$opt" >/dev/full 2>/dev/null
  check "$opt to a full disk: status 1" [ $? -eq 1 ]
done

# --- signals that end the program: the terminal back as it was, then the signal's end ---
for sig in QUIT:3 ABRT:6 SEGV:11; do
  num=${sig#*:}; sig=${sig%:*}
  start
  up_and_running
  check "SIG$sig: keypad in application mode while running" [ "$(flag keypad_flag)" = 1 ]
  check "SIG$sig: a region left set before the signal" region_left_set
  kill -"$sig" "$(cat "$work/pid")"
  wait_file "$work/after"
  check "SIG$sig: status 128+$num" [ "$(cat "$work/status")" = $((128 + num)) ]
  check "SIG$sig: terminal as before the start" terminal_as_found
done

# --- a terminal that cannot show the screen is refused before it is touched ---
session "TERM=dumb $bin 2> $work/err"
wait_file "$work/after"
check "TERM=dumb: status 1" [ "$(cat "$work/status")" = 1 ]
check "TERM=dumb: one line naming the cause" one_line_with "$work/err" "'dumb' cannot position the cursor"
check "TERM=dumb: terminal as before the start" terminal_as_found

# --- closed standard descriptors: never a device in their place ---
mkdir -p "$work/pty"
"$peer" 9600 1 "$work/pty" & peer_pid=$!
wait_file "$work/pty/slave"
slave=$(cat "$work/pty/slave")
for closed in "<&-:standard input" ">&-:standard output"; do
  redirect=${closed%%:*}; what=${closed#*:}
  session "$bin --com1 $slave $redirect 2> $work/err"
  wait_file "$work/after"
  check "$what closed: status 1" [ "$(cat "$work/status")" = 1 ]
  check "$what closed: refused as not a terminal" one_line_with "$work/err" "not a terminal"
done

# Keys after a continue: Right on Baud Rate, then the exit through the menu.
keys_work_and_exit() {
  tm send-keys -t q Down; wait_for "Baud Rate    →" || return 1
  tm send-keys -t q Right; wait_for "Baud Rate    → 50" || return 1
  for _ in $(seq 8); do tm send-keys -t q Down; sleep 0.1; done
  wait_for "Exit to DOS  →" || return 1
  tm send-keys -t q Right; wait_for "Touch the <RETURN> key" || return 1
  tm send-keys -t q Enter
}
# --- a termination signal while a network port waits for its server ---
# A server that takes the connection and never answers: the program waits for the
# negotiation with COM1's device already raw and held. The device gets its settings back.
python3 -c '
import os, socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
with open(sys.argv[1] + ".tmp", "w") as f: f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
c, _ = s.accept()
with open(sys.argv[2], "w") as f: f.write("yes")
time.sleep(60)
' "$work/port" "$work/accepted" & server_pid=$!
stop_server() { kill "$server_pid" 2>/dev/null; }
cleanup_hooks+=(stop_server)
wait_file "$work/port"
stty -F "$slave" sane  # cooked, so that raw settings left behind show
stty -F "$slave" -g > "$work/pty_before"
start --com1 "$slave" --com2 "rfc2217://127.0.0.1:$(cat "$work/port")"
wait_file "$work/accepted"
kill -INT "$(cat "$work/pid")"
wait_file "$work/after"
stty -F "$slave" -g > "$work/pty_after"
check "SIGINT in the connect wait: status 130" [ "$(cat "$work/status")" = 130 ]
check "SIGINT in the connect wait: COM1's device as found" cmp -s "$work/pty_before" "$work/pty_after"
check "SIGINT in the connect wait: terminal as before the start" terminal_as_found
stop_server

# --- a stop under a shell without job control: the kernel discards it, the program goes on ---
start
up_and_running
kill -TSTP "$(cat "$work/pid")"
check "SIGTSTP discarded: a region left set before the exit" region_left_set
check "SIGTSTP discarded: keys work (the terminal taken back)" keys_work_and_exit
wait_file "$work/after"
check "SIGTSTP discarded, exit: status 0" [ "$(cat "$work/status")" = 0 ]
check "SIGTSTP discarded, exit: terminal as before the start" terminal_as_found

# --- stops under a shell with job control ---
# Starts an interactive shell, saves its terminal modes and runs the program as its job.
job_session() {
  new_server
  rm -f "$work"/pid "$work"/status "$work"/before "$work"/after "$work"/ready
  tm new-session -d -s q -x 80 -y 25 "env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i"
  tm send-keys -t q -l "stty -g > $work/before; echo > $work/ready"; tm send-keys -t q Enter
  wait_file "$work/ready"
  tm send-keys -t q -l "sh -c 'echo \$\$ > $work/pid; exec $bin'"; tm send-keys -t q Enter
  wait_file "$work/pid"
  up_and_running
}
finish_job() {
  # Typed only once the program has ended: keys typed before would go to the program.
  for _ in $(seq 100); do [ -z "$(state)" ] && break; sleep 0.1; done
  tm send-keys -t q -l "echo \$? > $work/status; stty -g > $work/after"; tm send-keys -t q Enter
  wait_file "$work/after"
}

# The terminal as a running program holds it: alternate screen, cursor hidden, keypad in
# application mode, the whole screen as the region.
terminal_taken() {
  [ "$(flag alternate_on)" = 1 ] && [ "$(flag cursor_flag)" = 0 ] && [ "$(flag keypad_flag)" = 1 ] && whole_region
}
# The process state letter of the program (T while stopped), empty once it has ended.
state() { awk '{print $3}' "/proc/$(cat "$work/pid")/stat" 2>/dev/null; }
is_stopped() { [ "$(state)" = T ]; }
ended() { [ -z "$(state)" ] && "$@"; }
ended_with() { ended && [ "$(cat "$work/status")" = "$1" ]; }

for stop in TSTP STOP; do
  job_session
  kill -"$stop" "$(cat "$work/pid")"
  for _ in $(seq 100); do is_stopped && break; sleep 0.1; done
  stopped=no; is_stopped && wait_for "Stopped" && stopped=yes
  # Each check below holds only after a stop that was seen.
  after_stop() { [ "$stopped" = yes ] && "$@"; }
  check "SIG$stop: the program stops and the shell has the terminal" after_stop true
  if [ "$stop" = TSTP ]; then
    check "SIGTSTP: the normal screen while stopped" after_stop [ "$(flag alternate_on)" = 0 ]
    check "SIGTSTP: cursor shown while stopped" after_stop [ "$(flag cursor_flag)" = 1 ]
    check "SIGTSTP: keypad normal while stopped" after_stop [ "$(flag keypad_flag)" = 0 ]
  fi
  # The shell's own use of the terminal meanwhile: all of it is to be taken again.
  tm send-keys -t q -l "clear; tput rmkx; tput cnorm; tput rmcup; printf '\\033[1;20r'; fg"; tm send-keys -t q Enter
  wait_for "F3=Terminal Mode"
  check "SIG$stop, fg: the whole screen redrawn" after_stop shows_main_screen
  check "SIG$stop, fg: the terminal taken again" after_stop terminal_taken
  check "SIG$stop, fg: keys work and end the program" after_stop keys_work_and_exit
  finish_job
  check "SIG$stop, fg, exit: ended with status 0" after_stop ended_with 0
  check "SIG$stop, fg, exit: terminal as before the start" after_stop ended terminal_as_found
done

summary
