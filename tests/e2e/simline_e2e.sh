#!/usr/bin/env bash
# End-to-end tests of the simulated line in a real terminal (tmux at 80x25): a talker at
# 2400 7E1 read at 9600 8N1 is garbage until the menu steps the port to its settings, and
# F5 finds those settings by listening (also a talker at 921600 on a port with a faster
# clock), settings given after '@' are on the menu at start (a rate above 115200 with the
# clock it chooses, and the flow control on the info line), and a null-modem cable
# carries a key from COM1's terminal mode to COM2's receive field.
# Usage: simline_e2e.sh PATH_TO_QUINTREL
bin=$(realpath "$1")
name=simline
source "$(dirname "$0")/e2e_lib.sh"

start() { launch "" "$@" && wait_for "F3=Terminal Mode"; }
keys() { local k; for k in "$@"; do tm send-keys -t q "$k"; sleep 0.15; done; }
# The data rows of terminal mode, from row 3 on.
data_rows() { screen | sed -n '3,24p'; }
# Waits (up to 10 s) for the data rows to show some text.
data_shows() { for _ in $(seq 100); do data_rows | grep -q '[^ ]' && return 0; sleep 0.1; done; return 1; }
pangram_shown() { wait_for "The quick brown fox jumps over the lazy dog." >/dev/null; }
no_pangram() { ! data_rows | grep -qF "quick"; }

# --- the talker at the wrong rate, then at the right one ---
start --com2 sim:talker@2400,7E1
keys Right F1 F3  # COM2, ASCII display, terminal mode
check "talker read at 9600 8N1: bytes arrive" data_shows
check "talker read at 9600 8N1: garbage, no pangram" no_pangram
keys F3 Down Left Left Left Left Down Left Down Right  # 2400, 7 BIT, EVEN
check "menu stepped to 2400 7 BIT EVEN" wait_for "Parity       → EVEN"
check "the info line names the talker and its settings" on_screen "COM2: simulated 8250, talker, 2400 7E1"
keys F3
check "talker read at 2400 7E1: the pangram" pangram_shown

# --- F5 finds the talker's settings by listening ---
# Waits (up to 30 s: the find listens for a few seconds of line time) for row 24 to read TEXT.
found() { for _ in $(seq 300); do row 24 | grep -qF -- "$1" && return 0; sleep 0.1; done; row 24; return 1; }
start --com2 sim:talker@2400,7E1
keys Right F5
check "F5: row 24 tells what it listens at" found "Listening at"
check "F5: the talker's settings found" found "COM2: 2400 7E1,"
check "F5: the menu shows them" eventually_cols 11 28 10 "7 BIT     "

# --- settings given at start, a rate beyond 9600 among them ---
start sim:loopback@115200,7E1
check "start settings: 115200 from the extended table" eventually_cols 10 28 4 "115K"
check "start settings: 7 BIT" eventually_cols 11 28 5 "7 BIT"
check "start settings: EVEN" eventually_cols 12 28 4 "EVEN"

# --- a talker at 921600, found by F5 on a port with a 14.7456 MHz clock ---
start --uart-clock COM2:14.7456M --com2 sim:talker@921600
keys Right
check "the info line names the clock" on_screen "talker, 921600 8N1, 14.7456 MHz"
keys F5
check "F5: the talker at 921600 found" found "COM2: 921K 8N1,"
check "F5: the menu shows 921K" eventually_cols 10 28 4 "921K"

# --- a start rate above 115200 chooses the clock; flow control on the info line ---
start --flow COM1:rtscts sim:loopback@3000000
check "start at 3000000: 3M on the menu" eventually_cols 10 28 4 "3M  "
check "the info line names the clock and the flow" on_screen "loop-back plug, 48 MHz, RTS/CTS"

# --- a key across the null-modem cable ---
start --com1 sim:cable --com2 sim:cable
keys F1 F3 Q F3  # ASCII display; in terminal mode on COM1 type Q; back
keys Right Up Up Right  # COM2, then TEST to MANUAL
check "cable: COM2's monitor shows the key typed on COM1" eventually_cols 20 7 1 Q

summary
