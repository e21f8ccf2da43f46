#!/usr/bin/env bash
# End-to-end tests of terminal mode and the data scope: the real binary in tmux at 80x25,
# COM1 on a pty whose master is played by a small peer that records what it receives and
# sends what the test drops into its outbox.
# Usage: modes_e2e.sh PATH_TO_QUINTREL
bin=$(realpath "$1")
name=modes
source "$(dirname "$0")/e2e_lib.sh"

stop_peer() { [ -n "${peer_pid:-}" ] && kill "$peer_pid" 2>/dev/null; }
cleanup_hooks+=(stop_peer)
received() { for _ in $(seq 50); do [ "$(cat "$work/data" 2>/dev/null)" = "$1" ] && return 0; sleep 0.1; done; return 1; }
# The master sends these bytes (printf format).
master_sends() { printf "$1" > "$work/outbox.tmp" && mv "$work/outbox.tmp" "$work/outbox"; }

# The far end of the pty: raw line, everything received appended to data, the outbox sent.
python3 - "$work" <<'PY' &
import os, pty, select, sys, tty, time
work = sys.argv[1]
master, slave = pty.openpty()
tty.setraw(slave)
with open(os.path.join(work, "slave.tmp"), "w") as f:
    f.write(os.ttyname(slave) + "\n")
os.rename(os.path.join(work, "slave.tmp"), os.path.join(work, "slave"))
outbox = os.path.join(work, "outbox")
while True:
    r, _, _ = select.select([master], [], [], 0.02)
    if r:
        try:
            data = os.read(master, 4096)
        except OSError:
            data = b""
        if data:
            with open(os.path.join(work, "data"), "ab") as f:
                f.write(data)
    if os.path.exists(outbox):
        with open(outbox, "rb") as f:
            os.write(master, f.read())
        os.remove(outbox)
PY
peer_pid=$!
wait_file "$work/slave" || { echo "FAIL pty peer did not start"; exit 1; }
slave=$(cat "$work/slave")

launch "" --com1 "$slave"
wait_for "F3=Terminal Mode"

# --- terminal mode: F1 for ASCII display, F3 opens it ---
tm send-keys -t q F1; sleep 0.2; tm send-keys -t q F3
wait_for "F1=ASCII/HEX F2=ECHO/NOECHO F3=Return to Main Menu"
tm send-keys -t q -l "hello"
check "terminal: typing reaches the master" received "hello"
check "terminal: typed keys are echoed from row 3" eventually_cols 3 1 5 "hello"
master_sends 'AB\311\315\273\r\nxyz'
check "terminal: text from the master, CP437 glyphs above 127" eventually_cols 3 6 5 "AB╔═╗"
check "terminal: CR LF starts one new row" eventually_cols 4 1 3 "xyz"

# --- back to the main menu, F1 for HEX display, F3 opens the scope ---
tm send-keys -t q F3; wait_for "F3=Terminal Mode"
tm send-keys -t q F1; sleep 0.2; tm send-keys -t q F3
wait_for "F4=ENABLE/DISABLE ASCII dump"
tm send-keys -t q -l "Z"
check "scope: a sent byte on the transmit row" eventually_cols 2 7 2 "5A"
check "scope: the sent byte reaches the master" received "helloZ"
master_sends 'Q'
check "scope: a received byte on the receive row, next cell" eventually_cols 1 10 2 "51"
check "scope: the received byte in the ASCII column" eventually_cols 1 63 2 " Q"
check "scope: the sent byte in the ASCII column" eventually_cols 2 63 1 "Z"
tm send-keys -t q F3
check "scope: F3 returns to the main menu" wait_for "F3=Terminal Mode"

# --- maps: a LF alone ends a row, Enter goes out as CR LF ---
gone() { for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done; return 1; }
first=$(cat "$work/pid"); tm kill-server 2>/dev/null
check "the first program has let the device go" gone "$first"
: > "$work/data"
launch "" --com1 "$slave" --map INLCR,OCRCRNL
wait_for "F3=Terminal Mode"
tm send-keys -t q F1; sleep 0.2; tm send-keys -t q F3
wait_for "F1=ASCII/HEX F2=ECHO/NOECHO F3=Return to Main Menu"
master_sends 'one\ntwo\n'
check "maps: INLCR gives the first LF-ended line its row" eventually_cols 3 1 3 "one"
check "maps: and the next line the row below" eventually_cols 4 1 3 "two"
tm send-keys -t q Enter; tm send-keys -t q -l "x"
check "maps: OCRCRNL sends Enter as CR LF, the next key after it" received $'\r\nx'

summary
