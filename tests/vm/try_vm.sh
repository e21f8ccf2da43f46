#!/usr/bin/env bash
# Boots the port I/O test's guest with its console on this terminal, to try --com1 ioport
# by hand; the host end of its COM1 pty is printed (its received bytes go to a file there).
# Usage: try_vm.sh BUILD_DIR   (QUINTREL_VM_ACCEL=kvm for KVM)
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'kill "$peer_pid" 2>/dev/null; rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/build_guest.sh" "$work/guest" "$build/quintrel" "$build/vm_uart_tool"
mkdir -p "$work/line"
"$build/vm_line_peer" "$work/line" & peer_pid=$!
for _ in $(seq 50); do [ -s "$work/line/slave" ] && break; sleep 0.1; done
echo "COM1 is wired to $(cat "$work/line/slave"); bytes from the guest: $work/line/data"
echo "In the guest: vm_uart_tool detach /dev/ttyS0; quintrel --com1 ioport; poweroff -f to leave"
# TCG unless told otherwise: KVM inside some virtual machines starts but never boots.
qemu-system-x86_64 -accel "${QUINTREL_VM_ACCEL:-tcg}" -m 512 -nodefaults -display none -no-reboot \
  -kernel "$work/guest/vmlinuz" -initrd "$work/guest/initramfs.gz" \
  -append 'console=ttyS1 quiet panic=-1' \
  -chardev serial,id=com1,path="$(cat "$work/line/slave")" -serial chardev:com1 \
  -chardev stdio,id=con,signal=off -serial chardev:con
