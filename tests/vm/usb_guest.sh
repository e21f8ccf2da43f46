#!/usr/bin/env bash
# The guest of build_guest.sh with the kernel's USB serial modules added (usb-common,
# usbcore, xhci-hcd, xhci-pci, usbserial, ftdi_sio, in the order they load), unpacked from
# the same kernel package into /mods of the guest.
# Usage: usb_guest.sh OUT_DIR PROGRAM...   (writes OUT_DIR/vmlinuz, OUT_DIR/initramfs.gz)
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
cache=${QUINTREL_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quintrel-vm}
bash "$here/build_guest.sh" "$@"
deb=$(ls "$cache"/linux-image-*.deb | head -1)
mods="usb/common/usb-common usb/core/usbcore usb/host/xhci-hcd usb/host/xhci-pci usb/serial/usbserial usb/serial/ftdi_sio"
patterns=()
for m in $mods; do patterns+=("./lib/modules/*/kernel/drivers/$m.ko"); done
rm -rf "$out/modules"
mkdir -p "$out/modules" "$out/root/mods"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$out/modules" --wildcards "${patterns[@]}"
for m in $mods; do cp "$(find "$out/modules" -name "$(basename "$m").ko" | head -1)" "$out/root/mods/"; done
echo "$mods" | tr ' ' '\n' | xargs -n1 basename > "$out/root/mods/order"
(cd "$out/root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) > "$out/initramfs.gz"
