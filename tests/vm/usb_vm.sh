#!/usr/bin/env bash
# A USB serial adapter on the kernel's own ftdi_sio driver, unplugged and plugged back while
# the program runs: QEMU's usb-serial (an FTDI adapter, 0403:6001) on an xHCI controller,
# wired to a pty on the host, taken away and given back through QEMU's monitor.
# Bytes from the guest to the host are not checked here: typed in terminal mode they have
# not reached the host pty through QEMU's usb-serial in this set-up.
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
passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $name  (${SECONDS}s)"
  else failed=$((failed + 1)); echo "FAIL $name  (${SECONDS}s)"; fi
}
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
is() { [ "$($1 "${@:2:$#-2}")" = "${@: -1}" ]; }  # is FUNC ARGS... EXPECTED

# Kernel messages stay off the console the program draws on.
guest "dmesg -n 1; for m in \$(cat /mods/order); do insmod /mods/\$m.ko || exit 1; done"
check "guest: the USB serial modules load" [ "$guest_rc" = 0 ]
guest "for i in \$(seq 300); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done; quintrel --list" 40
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

keys F3; wait_for "F3=Terminal Mode"
menu_to 18 && keys Right   # Exit to DOS: YES
wait_for "Touch the <RETURN> key" && keys Enter
wait_until "$bound" sh -c "tmux -L '$sock' capture-pane -p -J -S -5000 -t q | grep -q '^##Q rc='"
guest "grep -c ' COM1 AWAY' /tmp/q.log; grep -c ' COM1 BACK' /tmp/q.log"
check "the log: one AWAY, one BACK" [ "$(printf '%s\n' "$guest_out" | tr '\n' ' ')" = "1 1 " ]
check "exit: the adapter gets the rate it was found with" wait_until "$bound" is usb_status "9600 8 N 1"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
