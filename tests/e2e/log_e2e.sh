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

# --- a file that may not grow: the log stops, the screen says so, status 1 at the end ---
small=$work/small.log
start "ulimit -f 2;" --log "$small"
wait_for "F3=Terminal Mode"
auto_inc
check "the stopped log is shown on the information line" wait_for "Log stopped: file too large"
check "the file ends at a line boundary" [ "$(tail -c 1 "$small" | od -An -c | tr -d ' ')" = '\n' ]
size=$(stat -c %s "$small"); echo "  (the file holds $size bytes)"
check "file filled up to its limit, less the line cut off" [ "$size" -le 2048 -a "$size" -gt 100 ]
check "screen undisturbed after the write error" wait_for "F3=Terminal Mode"
quit
check "write error: status 1" [ "$(cat "$work/status")" = 1 ]
check "write error: one line on stderr naming the file and the cause" \
  [ "$(cat "$work/err")" = "quintrel: capture log $small stopped: File too large" ]
check "nothing written after the error" [ "$(stat -c %s "$small")" -eq "$size" ]

# --- a talker nobody reads: its lines are in the log all the same, one text line a log line ---
tk=$work/tk.log
start "" --com2 sim:talker@9600,8N1 --log "$tk"
wait_for "F3=Terminal Mode"
check "talker lines logged on the main screen" wait_grep '0003 The quick brown fox jumps over the lazy dog.\\r\\n"$' "$tk"
check "each whole, and marked as lost by overrun" \
  [ "$(grep -c ' COM2 RX LOST 30 30 30 3[123] .*  "000[123] The quick brown fox jumps over the lazy dog.\\r\\n"$' "$tk")" = 3 ]
for _ in 1 2 3 4 5 6 7 8; do tm send-keys -t q Down; sleep 0.05; done
quit
check "talker run: status 0" [ "$(cat "$work/status")" = 0 ]
# The bytes of one direction, rebuilt by the recipe of the manual page.
rebuilt=$(python3 -c 'import sys; sys.stdout.buffer.write(bytes(int(t,16) for l in sys.stdin if l.split()[2:4]==["COM2","RX"] for t in l.split("  \"")[0].split()[4:] if len(t)==2))' < "$tk" | head -c 51)
check "the recipe rebuilds the received bytes" [ "$rebuilt" = "$(printf '0001 The quick brown fox jumps over the lazy dog.\r')" ]

# --- a log file deleted while running: noticed and shown ---
gone=$work/gone.log
start "" --log "$gone"
wait_for "F3=Terminal Mode"
rm -f "$gone"
auto_inc
check "deleted file shown on the information line" wait_for "Log stopped: file deleted"
quit
check "deleted file: status 1 and the reason" \
  [ "$(cat "$work/status")" = 1 -a "$(cat "$work/err")" = "quintrel: capture log $gone stopped: the file was deleted" ]

# --- the same reported on every ending by a termination signal, whose status it keeps ---
for sig in TERM HUP INT QUIT; do
  start "" --log "$gone"
  wait_for "F3=Terminal Mode"
  rm -f "$gone"
  kill -"$sig" "$(cat "$work/pid")"
  wait_file "$work/status"
  check "deleted file, SIG$sig: the signal's status and the reason" \
    [ "$(cat "$work/status")" = $((128 + $(kill -l "$sig"))) -a \
      "$(cat "$work/err")" = "quintrel: capture log $gone stopped: the file was deleted" ]
done

# --- two signals at once (the second ends the program inside its handler): still reported ---
start "" --log "$gone"
wait_for "F3=Terminal Mode"
rm -f "$gone"
auto_inc
wait_for "Log stopped: file deleted"
pid=$(cat "$work/pid")
kill -STOP "$pid"; kill -TERM "$pid"; kill -INT "$pid"; kill -CONT "$pid"
wait_file "$work/status"
status=$(cat "$work/status")
check "deleted file, two signals at once: ended by one and the reason on stderr" \
  [ \( "$status" = 130 -o "$status" = 143 \) -a \
    "$(cat "$work/err")" = "quintrel: capture log $gone stopped: the file was deleted" ]

# --- a terminal or a port's own device as the log: refused before the screen is taken ---
refused() {  # refused EXPECTED_REASON ARGS...: one line on stderr and status 1
  local reason=$1; shift
  new_server
  rm -f "$work"/status "$work"/err
  tm new-session -d -s q -x 80 -y 25 "bash -c 'exec $bin $* 2>$work/err'; echo \$? > $work/status; sleep 60"
  wait_file "$work/status"
  [ "$(cat "$work/status")" = 1 ] && [ "$(cat "$work/err")" = "quintrel: capture log $reason" ]
}
check "--log /dev/tty: refused" refused "/dev/tty: the terminal this program runs on; name a file" --log /dev/tty

# --- a FIFO: refused at once with no reader; a reader that stops never freezes the program ---
fifo=$work/fifo
mkfifo "$fifo"
new_server
rm -f "$work"/status "$work"/err
tm new-session -d -s q -x 80 -y 25 "bash -c 'exec $bin --log $fifo 2>$work/err'; echo \$? > $work/status; sleep 60"
wait_file "$work/status"
check "FIFO with no reader: refused, status 1" [ "$(cat "$work/status")" = 1 ]
check "FIFO with no reader: the reason" \
  [ "$(cat "$work/err")" = "quintrel: capture log $fifo: a FIFO with no reader (start the reader first)" ]
# A reader with a small pipe that never reads; it says when the pipe has filled up.
python3 -c '
import fcntl, os, struct, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
size = fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ
open(sys.argv[2], "w").close()
for _ in range(1200):
    waiting = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"    "))[0]
    if waiting > size - 512:
        open(sys.argv[3], "w").close()
        break
    time.sleep(0.1)
time.sleep(120)' "$fifo" "$work/reader_ready" "$work/pipe_full" &
reader=$!
cleanup_hooks+=(stop_reader)
stop_reader() { kill "$reader" 2>/dev/null; }
wait_file_exists() { for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done; return 1; }
wait_file_exists "$work/reader_ready"
start "" --log "$fifo"
wait_for "F3=Terminal Mode"
auto_inc
check "stalled reader: the pipe fills up" wait_file_exists "$work/pipe_full"
tm send-keys -t q Up
check "stalled reader: keys still answered" wait_for "LOOP is now  → OFF"
check "stalled reader: the screen goes on" wait_for "AUTO INC"
kill -TERM "$(cat "$work/pid")"
wait_file "$work/status"
check "stalled reader: one SIGTERM ends it" [ "$(cat "$work/status")" = 143 ]
stop_reader

summary
