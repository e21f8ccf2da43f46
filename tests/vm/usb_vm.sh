#!/usr/bin/env bash
# Two real kernel drivers under the program, in one boot of the guest:
# - a USB serial adapter on ftdi_sio, unplugged and plugged back while the program runs:
#   QEMU's usb-serial (an FTDI adapter, 0403:6001) on an xHCI controller, wired to a pty
#   on the host, taken away and given back through QEMU's monitor; bytes both ways once
#   it is back (QEMU's adapter never reports its transmitter empty).
# - the PC serial port at 0x3F8 on the 8250 driver, wired to the host pty of line_peer:
#   rates and format at the host pty and in QEMU's UART, bytes both ways in every data
#   mode, the program's own LOOP, the hold against a second program, termios at the exit.
# Usage: usb_vm.sh QUINTREL VM_LINE_PEER
# Exit status 77 (skipped) only where neither KVM nor TCG can run the guest.
set -uo pipefail
bin=$(realpath "$1"); peer=$(realpath "$2")
work=$(mktemp -d)
export LC_ALL=C.UTF-8
. "$(dirname "$0")/vm_lib.sh"
usb_cleanup() {
  [ -n "${usb_peer_pid:-}" ] && kill "$usb_peer_pid" 2>/dev/null
  vm_cleanup
}
trap usb_cleanup EXIT
command -v qemu-system-x86_64 >/dev/null || { echo "qemu-system-x86_64 is missing: bash scripts/setup.sh test installs it"; exit 1; }
bash "$vm_here/usb_guest.sh" "$work/guest" "$bin" || exit 1
start_line_peer || exit 1
# The adapter's far end: a second line peer.
usb="$work/usb"
mkdir -p "$usb"
"$peer" "$usb" & usb_peer_pid=$!
wait_until "$bound" test -s "$usb/slave" || { echo "the adapter's line peer did not start"; exit 1; }
adapter() { echo "usb-serial,id=$1,chardev=usbline,serial=$2,bus=xhci.0,always-plugged=on"; }
vm_extra_args="-device qemu-xhci,id=xhci -chardev serial,id=usbline,path=$(cat "$usb/slave") -device $(adapter ftdi0 QTA1B2C3) \
  -monitor unix:$work/monitor,server,nowait"
boot; rc=$?; [ $rc -eq 0 ] || exit $rc
echo "guest up under $accel"

# monitor COMMAND: one command to QEMU's monitor; its answer is not needed.
monitor() {
  python3 - "$work/monitor" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(10)
data = b""
while not data.endswith(b"(qemu) "):
    data += s.recv(4096)
s.sendall(sys.argv[2].encode() + b"\n")
data = b""
while not data.endswith(b"(qemu) "):
    data += s.recv(4096)
PY
}
usb_status() { cat "$usb/status" 2>/dev/null; }

# Kernel messages stay off the console the program draws on.
guest "dmesg -n 1; for m in \$(cat /mods/order); do insmod /mods/\$m.ko || exit 1; done"
check "guest: the USB serial modules load" [ "$guest_rc" = 0 ]
guest "for i in \$(seq 300); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done; quintrel --list" 40
list_out=$guest_out
check "--list: the adapter on ftdi_sio with its USB ids" grep -q "^/dev/ttyUSB0  driver ftdi_sio  usb 0403:6001" <<<"$guest_out"

tm send-keys -t q -l 'quintrel --com1 /dev/ttyUSB0 --log /tmp/q.log; echo "#""#Q rc=$?"'; tm send-keys -t q Enter
wait_for "PRESS ANY KEY" && keys Space
wait_for "F3=Terminal Mode"
check "the adapter named with its driver" on_screen "COM1: /dev/ttyUSB0 (ftdi_sio)"
# A rate QEMU's host side can take as it is (it rounds others up to a B-constant).
set_value 10 Left "7200"; set_value 10 Left "4800"
check "Baud Rate 4800: through ftdi_sio and QEMU to the host pty" wait_until "$bound" is usb_status "4800 8 N 1"

monitor "device_del ftdi0"
check "unplugged: away, looked for" wait_for "COM1: /dev/ttyUSB0 (away, looking for it)"
check "unplugged: the settings stay on the screen" value_is 10 "4800"
monitor "device_add $(adapter ftdi1 QTZ9Y8X7)"
check "another adapter at the path: left alone" wait_for "COM1: /dev/ttyUSB0 (away; another device is there)"
monitor "device_del ftdi1"
monitor "device_add $(adapter ftdi2 QTA1B2C3)"
check "the same adapter back: taken again" wait_for "COM1: /dev/ttyUSB0 (ftdi_sio)"
check "back: it gets the rate set before the loss" wait_until "$bound" is usb_status "4800 8 N 1"
keys F1 F3; wait_for "F3=Return to Main Menu"
printf 'back!' > "$usb/send"
check "back: bytes from the host in terminal mode" wait_for "back!"
: > "$usb/data"
tm send-keys -t q -l "k"
check "back: a key in terminal mode reaches the host" wait_until "$bound" sh -c '[ "$(cat "$1")" = k ]' _ "$usb/data"

keys F3; wait_for "F3=Terminal Mode"
menu_to 18 && keys Right   # Exit to DOS: YES
wait_for "Touch the <RETURN> key" && keys Enter
wait_until "$bound" shell_log_has '##Q rc=.*'
guest "grep -c ' COM1 AWAY' /tmp/q.log; grep -c ' COM1 BACK' /tmp/q.log"
check "the log: one AWAY, one BACK" [ "$(printf '%s\n' "$guest_out" | tr '\n' ' ')" = "1 1 " ]
check "exit: the adapter gets the rate it was found with" wait_until "$bound" is usb_status "9600 8 N 1"

# --- the PC serial port on the kernel's 8250 driver: the UART at 0x3F8 (the console has
# the one at 0x2F8), wired to the host pty of line_peer ---
# Found through ACPI, the port is bound by the 8250 driver's PNP front end, named "serial";
# the ports it probes on its own (ttyS2, ttyS3) are named "serial8250".
check "--list: ttyS0 on the 8250 driver, a 16550A at 0x3F8" grep -q "^/dev/ttyS0  driver serial  16550A  port 0x3F8" <<<"$list_out"
guest "stty -F /dev/ttyS0 -g"
ttys0_found=$guest_out
found_status=$(line_status)
# A second program started once the first holds the port (its lock is the only one here):
# it is refused. Its own session, so that it never stops for the console.
guest "setsid sh -c 'until grep -q FLOCK /proc/locks; do sleep 0.1; done; quintrel --com1 /dev/ttyS0 </dev/ttyS1 >/dev/ttyS1 2>/tmp/second.err; echo \$? >/tmp/second.rc' & true"
: > "$line/data"
tm send-keys -t q -l 'quintrel --com1 /dev/ttyS0; echo "#""#S rc=$?"'; tm send-keys -t q Enter
wait_for "PRESS ANY KEY" && keys Space
wait_for "F3=Terminal Mode"
check "ttyS0 named with its driver" on_screen "COM1: /dev/ttyS0 (serial)"
# 7200 has no B-constant: the driver sets the divisor for it exactly, QEMU's host side
# takes the next B-constant up.
trace_mark; set_value 10 Left "7200"
check "ttyS0 7200: the UART's divisor for 7200" wait_until "$bound" traced_since_mark "$(params 7200 N 8 1)"
check "ttyS0 7200: the host pty at QEMU's next rate, 9600" wait_until "$bound" is line_status "9600 8 N 1"
trace_mark; set_value 10 Left "4800"
check "ttyS0 4800: the UART and the host pty at 4800" wait_until "$bound" is line_status "4800 8 N 1"
check "ttyS0 4800: the UART's divisor" traced_since_mark "$(params 4800 N 8 1)"
trace_mark; set_value 11 Left "7"; set_value 12 Right "EVEN"; set_value 13 Right "1 1/2"   # the stop bit of LCR: two at 7 data bits
check "ttyS0 7E2: the UART's word length, parity and stop bits" wait_until "$bound" traced_since_mark "$(params 4800 E 7 2)"
check "ttyS0 7E2: the host pty has CSTOPB" wait_until "$bound" is line_status "4800 8 N 2"
trace_mark; set_value 13 Left "1"; set_value 12 Left "NONE"; set_value 11 Right "8"
set_value 10 Right "7200"; set_value 10 Right "9600"
check "ttyS0 back to 9600 8N1" wait_until "$bound" traced_since_mark "$(params 9600 N 8 1)"
wait_until "$bound" is line_status "9600 8 N 1"

set_value 17 Right "MANUAL"
tm send-keys -t q -l "Hi7"
check "ttyS0 MANUAL: keys reach the host in order" wait_until "$bound" is line_data "Hi7"
line_send 'abc'
check "ttyS0 MANUAL: bytes from the host in the Recv field" wait_until "$bound" is cols 21 7 3 123
set_value 17 Right "AUTO INC"
wait_until "$bound" data_at_least 400
set_value 17 Left "MANUAL"
check "ttyS0 AUTO INC: 400 bytes and more at 9600" [ "$(data_len)" -ge 400 ]
check "ttyS0 AUTO INC: in order, none lost, 126 wraps to 32" in_sequence 4
check "ttyS0 AUTO INC: counts on from the last key (7)" [ "$(data_codes | sed -n 4p)" = 55 ]
set_value 17 Left "OFF"

: > "$line/data"
keys F1 F3; wait_for "F3=Return to Main Menu"
line_send 'xyz'
check "ttyS0 terminal mode: bytes from the host" wait_until "$bound" is cols 3 1 3 xyz
tm send-keys -t q -l "k"
check "ttyS0 terminal mode: a key reaches the host" wait_until "$bound" is line_data k
keys F3; wait_for "F3=Terminal Mode"
keys F1 F3; wait_for "F3=Main Menu  F4="
line_send 'A'
check "ttyS0 scope: a byte from the host" wait_until "$bound" is cols 1 7 2 41
tm send-keys -t q -l "B"
check "ttyS0 scope: a key reaches the host" wait_until "$bound" is line_data kB
keys F3; wait_for "F3=Terminal Mode"

# LOOP on a tty is the program's own: the driver's loop-back is not asked for, so that
# every driver behaves alike. RTS drives CTS, DTR drives DSR.
set_value 16 Right "ON "
dtr=$(cols 14 28 3); rts=$(cols 15 28 3)
check "ttyS0 LOOP ON: CTS follows RTS, DSR follows DTR" sh -c '[ "$1" = "$(echo $3)" ] && [ "$2" = "$(echo $4)" ]' _ "$(panel 10)" "$(panel 11)" "$rts" "$dtr"
# The change flags are up for one read of MSR, so for one drawing of the panel: they are
# looked for in what the program wrote to the console, at their cells.
tm pipe-pane -o -t q "cat >> $work/console.raw"
drawn_since_mark() { tail -c +"$((drawn_mark + 1))" "$work/console.raw" 2>/dev/null | grep -qaF -- "$(printf '\033[%s;64H%s' "$1" "$2")"; }
flipped() { [ "$1" = HI ] && echo LOW || echo HI; }
drawn_mark=$(stat -c %s "$work/console.raw" 2>/dev/null || echo 0)
set_value 14 Right "$(flipped "$(echo $dtr)")"
check "ttyS0 LOOP: DTR changed, DSR with it" wait_until "$bound" is panel 11 "$(flipped "$(echo $dtr)")"
check "ttyS0 LOOP: the DSR change flag drawn HI" wait_until "$bound" drawn_since_mark 16 "HI "
drawn_mark=$(stat -c %s "$work/console.raw" 2>/dev/null || echo 0)
set_value 15 Right "$(flipped "$(echo $rts)")"
check "ttyS0 LOOP: RTS changed, CTS with it" wait_until "$bound" is panel 10 "$(flipped "$(echo $rts)")"
check "ttyS0 LOOP: the CTS change flag drawn HI" wait_until "$bound" drawn_since_mark 15 "HI "
tm pipe-pane -t q
set_value 16 Left "OFF"
set_value 14 Left "$(echo $dtr)"; set_value 15 Left "$(echo $rts)"   # DTR and RTS as they were
set_value 10 Left "7200"; set_value 10 Left "4800"   # a rate to undo at the exit
wait_until "$bound" is line_status "4800 8 N 1"

menu_to 18 && keys Right   # Exit to DOS: YES
wait_for "Touch the <RETURN> key" && keys Enter
wait_until "$bound" shell_log_has '##S rc=.*'
check "ttyS0: exit status 0" shell_log_has '##S rc=0'
guest "cat /tmp/second.rc /tmp/second.err"
check "ttyS0 held: a second program is refused" sh -c 'printf "%s\n" "$1" | head -1 | grep -qx 1 &&
  printf "%s" "$1" | grep -q "COM1: /dev/ttyS0: device busy (in use by another program)"' _ "$guest_out"
guest "stty -F /dev/ttyS0 -g"
check "ttyS0 exit: the termios it was found with, in the guest" [ "$guest_out" = "$ttys0_found" ]
check "ttyS0 exit: and on the host pty" wait_until "$bound" is line_status "$found_status"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
