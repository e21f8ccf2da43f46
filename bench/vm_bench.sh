#!/usr/bin/env bash
# AUTO INC at 9600 8N1 from quintrel inside the test's virtual machine, one row a device in
# one boot: QEMU's USB serial adapter (an FTDI one) through the kernel's ftdi_sio driver
# (/dev/ttyUSB0), the PC serial port through the kernel's 8250 driver (/dev/ttyS0), then
# the same UART by port I/O once the driver let it go. Bytes a second at the host pty,
# bytes lost (gaps in the count), the program's CPU share in the guest and QEMU's on the
# host. QEMU's adapter keeps no line timing of its own: its row shows the pace the program
# and ftdi_sio keep.
# Usage: bench/vm_bench.sh BUILD_DIR [SECONDS]   (BUILD_DIR holds quintrel, vm_uart_tool, vm_line_peer)
set -uo pipefail
build=$(realpath "$1"); seconds=${2:-10}
bin=$build/quintrel; uart_tool=$build/vm_uart_tool; peer=$build/vm_line_peer
work=$(mktemp -d)
. "$(dirname "$0")/../tests/vm/vm_lib.sh"
bench_cleanup() {
  [ -n "${usb_peer_pid:-}" ] && kill "$usb_peer_pid" 2>/dev/null
  vm_cleanup
}
trap bench_cleanup EXIT
bash "$vm_here/usb_guest.sh" "$work/guest" "$bin" "$uart_tool" || exit 1
start_line_peer || exit 1
# The adapter's far end: a second line peer.
usb="$work/usb"
mkdir -p "$usb"
"$peer" "$usb" & usb_peer_pid=$!
wait_until "$bound" test -s "$usb/slave" || { echo "the adapter's line peer did not start"; exit 1; }
vm_extra_args="-device qemu-xhci,id=xhci -chardev serial,id=usbline,path=$(cat "$usb/slave") \
  -device usb-serial,id=ftdi0,chardev=usbline,bus=xhci.0,always-plugged=on"
boot; rc=$?; [ $rc -eq 0 ] || exit $rc   # 77: no accelerator runs the guest
qemu_pid=$(cat "$work/qemu.pid")
ticks() { awk '{print $14 + $15}' "/proc/$qemu_pid/stat"; }
hz=$(getconf CLK_TCK)
printf "%-34s %s, %s s a row\n" "accelerator, window" "$accel" "$seconds"
printf "%-22s %9s %8s %12s %8s %s\n" "device" "B/s" "of line" "lost" "QEMU" "quintrel in the guest"

# measure NAME DEVICE PEER_DIR: one row for quintrel --com1 DEVICE, whose bytes reach the
# host at the line peer of that folder.
measure() {
  local data=$3/data
  size() { stat -c %s "$data"; }
  : > "$data"
  local runs; runs=$(console_log | grep -c '^sys')
  tm send-keys -t q -l "time quintrel --com1 $2"; tm send-keys -t q Enter
  wait_for "PRESS ANY KEY" >/dev/null && keys Space   # the introduction page
  wait_for "F3=Terminal Mode" >/dev/null || return 1
  [ "$(cols 10 28 4)" = 9600 ] || { echo "$1: not at 9600"; return 1; }
  set_value 17 Right "MANUAL" && set_value 17 Right "AUTO INC" || return 1
  wait_until "$bound" test -s "$data"
  local b0 t0 q0 b1 t1 q1 times lost
  b0=$(size); t0=$(date +%s.%N); q0=$(ticks)
  sleep "$seconds"
  b1=$(size); t1=$(date +%s.%N); q1=$(ticks)
  set_value 17 Left "MANUAL" && set_value 17 Left "OFF" && menu_to 18 || return 1
  keys Right; wait_for "Touch the <RETURN> key" >/dev/null; tm send-keys -t q Enter
  wait_until "$bound" sh -c "[ \$(tmux -L '$sock' capture-pane -p -J -S -5000 -t q | grep -c '^sys') -gt $runs ]"
  # busybox time: "real 0m 11.24s", "user ...", "sys ..." -> "11.24 2.12 2.32"
  times=$(console_log | grep -E '^(real|user|sys)' | tail -3 |
    awk '{ m = $2; sub(/m/, "", m); s = $3; sub(/s/, "", s); printf "%s ", m * 60 + s }')
  lost=$(od -An -v -tu1 "$data" | tr -s ' ' '\n' | sed '/^$/d' | awk '
    NR > 1 { want = (prev == 126 ? 32 : prev + 1); if ($1 != want) lost += ($1 - want + 95) % 95 }
    { prev = $1 } END { print lost + 0 }')
  awk -v name="$1" -v b="$((b1 - b0))" -v t0="$t0" -v t1="$t1" -v q="$((q1 - q0))" -v hz="$hz" \
      -v lost="$lost" -v times="$times" -v total="$(size)" 'BEGIN {
    dt = t1 - t0; rate = b / dt; split(times, t, " ")
    printf "%-22s %9.0f %7.1f%% %5d of %-5d %7.0f%% %.0f%% (%.2f s user + %.2f s sys in %.2f s)\n", name, rate, \
      100 * rate / 960, lost, total, 100 * q / hz / dt, 100 * (t[2] + t[3]) / t[1], t[2], t[3], t[1]
  }'
}
# Kernel messages stay off the console the program draws on.
guest "dmesg -n 1; for m in \$(cat /mods/order); do insmod /mods/\$m.ko || exit 1; done" || exit 1
guest "for i in \$(seq 300); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done; [ -e /dev/ttyUSB0 ]" 40 || exit 1
[ "$guest_rc" = 0 ] || { echo "the adapter did not come up as /dev/ttyUSB0"; exit 1; }
measure "ftdi_sio, ttyUSB0" /dev/ttyUSB0 "$usb" || exit 1
measure "8250 driver, ttyS0" /dev/ttyS0 "$line" || exit 1
guest "vm_uart_tool detach /dev/ttyS0" || exit 1
measure "port I/O at 0x3F8" ioport "$line" || exit 1
