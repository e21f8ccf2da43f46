#!/usr/bin/env bash
# AUTO INC from quintrel --com1 ioport inside the test's virtual machine, at 9600 8N1:
# bytes a second at the host pty, bytes lost (gaps in the count), the program's CPU share
# in the guest and QEMU's on the host. Prints a table.
# Usage: bench/vm_bench.sh BUILD_DIR [SECONDS]   (BUILD_DIR holds quintrel, vm_uart_tool, vm_line_peer)
set -uo pipefail
build=$(realpath "$1"); seconds=${2:-10}
bin=$build/quintrel; uart_tool=$build/vm_uart_tool; peer=$build/vm_line_peer
work=$(mktemp -d)
. "$(dirname "$0")/../tests/vm/vm_lib.sh"
trap vm_cleanup EXIT
bash "$vm_here/build_guest.sh" "$work/guest" "$bin" "$uart_tool" || exit 1
start_line_peer || exit 1
boot; rc=$?; [ $rc -eq 0 ] || exit $rc   # 77: no accelerator runs the guest
guest "vm_uart_tool detach /dev/ttyS0"
tm send-keys -t q -l 'time quintrel --com1 ioport'; tm send-keys -t q Enter
wait_for "PRESS ANY KEY" >/dev/null && keys Space   # the introduction page
wait_for "F3=Terminal Mode" >/dev/null || exit 1
[ "$(cols 10 28 4)" = 9600 ] || { echo "the chip is not at 9600"; exit 1; }
set_value 17 Right "MANUAL" && set_value 17 Right "AUTO INC" || exit 1
wait_until "$bound" test -s "$line/data"
qemu_pid=$(pgrep -f "^qemu-system-x86_64 -accel $accel .*$work" | head -1)
ticks() { awk '{print $14 + $15}' "/proc/$qemu_pid/stat"; }
size() { stat -c %s "$line/data"; }
b0=$(size); t0=$(date +%s.%N); q0=$(ticks)
sleep "$seconds"
b1=$(size); t1=$(date +%s.%N); q1=$(ticks)
set_value 17 Left "MANUAL" && set_value 17 Left "OFF" && menu_to 18 || exit 1
keys Right; wait_for "Touch the <RETURN> key" >/dev/null; tm send-keys -t q Enter
wait_until "$bound" sh -c "tmux -L '$sock' capture-pane -p -J -S -5000 -t q | grep -q '^real'"
# busybox time: "real 0m 11.24s", "user ...", "sys ..." -> "11.24 2.12 2.32"
times=$(console_log | grep -E '^(real|user|sys)' | tail -3 |
  awk '{ m = $2; sub(/m/, "", m); s = $3; sub(/s/, "", s); printf "%s ", m * 60 + s }')
lost=$(od -An -v -tu1 "$line/data" | tr -s ' ' '\n' | sed '/^$/d' | awk '
  NR > 1 { want = (prev == 126 ? 32 : prev + 1); if ($1 != want) lost += ($1 - want + 95) % 95 }
  { prev = $1 } END { print lost + 0 }')
hz=$(getconf CLK_TCK)
awk -v b="$((b1 - b0))" -v t0="$t0" -v t1="$t1" -v q="$((q1 - q0))" -v hz="$hz" -v lost="$lost" \
    -v accel="$accel" -v times="$times" -v total="$(size)" 'BEGIN {
  dt = t1 - t0; rate = b / dt; line = 960
  printf "%-34s %s\n", "accelerator", accel
  printf "%-34s %.1f s\n", "window", dt
  printf "%-34s %.0f B/s\n", "bytes a second at the host pty", rate
  printf "%-34s %.1f %%\n", "of the 9600 8N1 line rate (960 B/s)", 100 * rate / line
  printf "%-34s %d of %d\n", "bytes lost (gaps in the count)", lost, total
  printf "%-34s %.0f %%\n", "QEMU on the host, CPU", 100 * q / hz / dt
  split(times, t, " ")
  printf "%-34s %.0f %% (%.2f s user + %.2f s sys in %.2f s)\n", "quintrel in the guest, CPU", \
    100 * (t[2] + t[3]) / t[1], t[2], t[3], t[1]
}'
