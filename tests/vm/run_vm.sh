#!/usr/bin/env bash
# Port I/O against a 16550 model that nobody here wrote: quintrel --com1 ioport inside a
# small virtual machine (a Debian kernel, busybox), COM1 at 0x3F8 wired to a pty on the
# host, the guest's console on COM2 shown in a tmux pane of 80x25 that this script reads.
# Usage: run_vm.sh QUINTREL VM_UART_TOOL VM_LINE_PEER
# Exit status 77 (skipped) only where neither KVM nor TCG can run the guest.
set -uo pipefail
bin=$(realpath "$1"); uart_tool=$(realpath "$2"); peer=$(realpath "$3")
work=$(mktemp -d)
export LC_ALL=C.UTF-8
. "$(dirname "$0")/vm_lib.sh"
trap vm_cleanup EXIT
command -v qemu-system-x86_64 >/dev/null || { echo "qemu-system-x86_64 is missing: bash scripts/setup.sh test installs it"; exit 1; }
bash "$vm_here/build_guest.sh" "$work/guest" "$bin" "$uart_tool" || exit 1
start_line_peer || exit 1
boot; rc=$?; [ $rc -eq 0 ] || exit $rc
echo "guest up under $accel"

# Modem status register values the program read since the mark (hex, as the trace shows them).
msr_read_since_mark() { since_mark | grep -x "serial_read read addr 0x06 val $1" >/dev/null; }
# Menu rows.
r_baud=10 r_word=11 r_parity=12 r_stop=13 r_dtr=14 r_rts=15 r_loop=16 r_test=17 r_exit=18

# --- the kernel's driver holds COM1: the program refuses it, as on a PC ---
guest "grep serial /proc/ioports"
check "guest: the driver holds 0x3F8" grep -q "03f8-03ff : serial" <<<"$guest_out"
# On the console, as a user would start it: the program checks for a terminal first.
guest "quintrel --com1 ioport 2>&1 >/dev/ttyS1 </dev/ttyS1"
check "ioport refused while the driver holds it: status 1" [ "$guest_rc" = 1 ]
check "refusal: one line naming the port and the hint" sh -c '[ "$(printf "%s\n" "$1" | wc -l)" = 1 ] &&
  printf "%s" "$1" | grep -q "ioport: COM1 at 0x3F8: .*setserial /dev/ttyS0 uart none"' _ "$guest_out"
guest "vm_uart_tool detach /dev/ttyS0 && grep serial /proc/ioports"
check "driver let go: 0x3F8 free" sh -c '[ "$1" = 0 ] && ! printf "%s" "$2" | grep -q 03f8' _ "$guest_rc" "$guest_out"
# OUT1 and OUT2 up before the program starts: the menu has no item for them and keeps them.
guest "vm_uart_tool mcr 0x3f8 0x0c"

# --- the program on the chip ---
tm send-keys -t q -l 'quintrel --com1 ioport; echo "#""#Q rc=$?"'; tm send-keys -t q Enter
# The introduction page ends with any key.
wait_for "PRESS ANY KEY" && keys Space
wait_for "F3=Terminal Mode"
check "runs on the chip once the driver let go" on_screen "COM1: 8250 at 0x3F8, port I/O"

# Baud rate: the divisor reaches QEMU's model exactly, and the host pty at the nearest
# standard rate QEMU picks (termios on a pty has no 3600 or 7200 from QEMU).
for step in "7200 9600" "4800 -" "3600 4800" "2400 2400"; do
  set -- $step
  trace_mark; set_value $r_baud Left "$1"
  expect "baud $1: QEMU's UART runs at $1" traced_since_mark "$(params "$1" N 8 1)"
  [ "$2" = - ] && continue
  expect "baud $1: the host pty at $2 baud" is line_status "$2 8 N 1"
done
# Word length, parity, stop bits (a pty's termios is always CS8 without parity: the
# kernel's pty driver forces it, so those two are read from QEMU's model only).
trace_mark; set_value $r_word Left "7 BIT"
expect "word length 7: QEMU's UART at 7 data bits" traced_since_mark "$(params 2400 N 7 1)"
trace_mark; set_value $r_parity Right "EVEN"
expect "parity EVEN reaches QEMU's UART" traced_since_mark "$(params 2400 E 7 1)"
# The stop-bit item steps 1, 1 1/2, 2; past 1 it sets the bit, which means 2 at 7 data bits.
trace_mark; set_value $r_parity Left "NONE"; set_value $r_stop Right "1 1/2"
expect "stop bits 2: QEMU's UART" traced_since_mark "$(params 2400 N 7 2)"
expect "stop bits 2: the host pty has CSTOPB" is line_status "2400 8 N 2"
trace_mark; set_value $r_stop Left "1  "; set_value $r_word Right "8 BIT"
expect "back to 8N1" traced_since_mark "$(params 2400 N 8 1)"
expect "back to 8N1: the host pty" is line_status "2400 8 N 1"

# --- bytes both ways through the test transmitter and the receive monitor (HEX display) ---
set_value $r_test Right "MANUAL"
tm send-keys -t q -l "Hi7"
expect "MANUAL: the keys arrive at the master in order" is line_data "Hi7"
line_send 'abc'
expect "Recv field: low digits" is cols 21 7 3 123
check "Recv field: bytes from the master, high digits" is cols 20 7 3 666
check "Xmit field: the keys sent" sh -c '[ "$1" = 463 ] && [ "$2" = 897 ]' _ "$(cols 20 48 3)" "$(cols 21 48 3)"
set_value $r_test Right "AUTO INC"
expect "AUTO INC: 400 bytes and more at the master" data_at_least 400
set_value $r_test Left "MANUAL"
check "AUTO INC: in order, none lost, 126 wraps to 32" in_sequence 4
check "AUTO INC: counts on from the last key (7)" [ "$(data_codes | sed -n 4p)" = 55 ]
set_value $r_test Left "OFF"

# --- terminal mode and data scope (the data modes) ---
: > "$line/data"
keys F1 F3; wait_for "F1=ASCII/HEX F2=ECHO/NOECHO F3=Return to Main Menu"
line_send 'xyz'
expect "terminal mode: bytes from the master shown at row 3" is cols 3 1 3 xyz
tm send-keys -t q -l "k"
expect "terminal mode: a key reaches the master" is line_data k
keys F3; wait_for "F3=Terminal Mode"
keys F1 F3; wait_for "F3=Main Menu  F4="
line_send 'A'
expect "scope: a byte from the master in the first cell" is cols 1 7 2 41
check "scope: its character in the ASCII column" is cols 1 63 1 A
keys F3; wait_for "F3=Terminal Mode"

# --- LOOP on the chip: its own loop-back drives the modem inputs ---
trace_mark; set_value $r_loop Right "ON "
expect "LOOP ON: OUT2 drives CD" is panel 13 HI
expect "LOOP ON: OUT1 drives RI" is panel 12 HI
check "LOOP ON: CTS and DSR low with RTS and DTR low" sh -c '[ "$1" = LOW ] && [ "$2" = LOW ]' _ "$(panel 10)" "$(panel 11)"
expect "LOOP ON: the chip's MSR read by the program has RI and CD" msr_read_since_mark 0xc0
trace_mark; set_value $r_dtr Right "HI "
expect "LOOP ON, DTR HI: DSR HI" is panel 11 HI
expect "LOOP ON, DTR HI: the chip's MSR has DSR" msr_read_since_mark 0xe0
trace_mark; set_value $r_rts Right "HI "
expect "LOOP ON, RTS HI: CTS HI" is panel 10 HI
expect "LOOP ON, RTS HI: the chip's MSR has CTS" msr_read_since_mark 0xf0
# QEMU's model answers MSR in loop-back from MCR alone and never sets its change bits
# there, so the panel's change flags stay LOW on this chip; a real 16550 would flag them.
check "change flags as the chip reports them: none" sh -c '[ "$1$2$3$4" = LOWLOWLOWLOW ]' _ "$(panel 15)" "$(panel 16)" "$(panel 17)" "$(panel 18)"

# --- the exit: the chip as the program left it, the console as it was ---
menu_to $r_exit && keys Right; wait_for "Touch the <RETURN> key"; tm send-keys -t q Enter
expect "exit status 0" shell_log_has '##Q rc=0'
guest "stty -a"
check "guest console restored: line editing and echo" sh -c 'printf "%s" "$1" | grep -q " icanon" && printf "%s" "$1" | grep -q " echo "' _ "$guest_out"
check "guest console still 80x25" sh -c 'printf "%s" "$1" | grep -q "rows 25; columns 80"' _ "$guest_out"
guest "vm_uart_tool regs 0x3f8"
check "chip left at 2400 8N1, DTR RTS OUT1 OUT2 LOOP on" [ "$guest_out" = "LCR=03 MCR=1F IER=00 DIV=48" ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
