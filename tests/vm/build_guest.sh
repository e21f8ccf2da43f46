#!/usr/bin/env bash
# Makes the guest for the port I/O test: a Debian kernel and a busybox initramfs holding the
# given programs with their libraries, the console's terminfo entry and the UTF-8 locale.
# Usage: build_guest.sh OUT_DIR PROGRAM...   (writes OUT_DIR/vmlinuz, OUT_DIR/initramfs.gz)
# The kernel comes from ${QUINTREL_VM_CACHE:-~/.cache/quintrel-vm}, where fetch_kernel.sh
# put it; nothing is installed on the host.
set -euo pipefail
out=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
cache=${QUINTREL_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quintrel-vm}

fail() { echo "build_guest: $*" >&2; exit 1; }
command -v busybox >/dev/null && file -L "$(command -v busybox)" 2>/dev/null | grep -q 'statically linked' ||
  [ -x /bin/busybox ] || fail "busybox-static is missing (bash scripts/setup.sh installs it)"

# The kernel fetch_kernel.sh put in the cache (the test set-up runs it; tests never fetch).
kernel_image() {
  local found
  found=$(ls "$cache"/unpacked/*/boot/vmlinuz-* 2>/dev/null | head -1 || true)
  [ -n "$found" ] || fail "no kernel in $cache: bash scripts/setup.sh test fetches it (tests/vm/fetch_kernel.sh)"
  echo "$found"
}

# copy_in FILE: FILE at the same path inside the guest's tree.
copy_in() { mkdir -p "$root/$(dirname "$1")"; cp -L "$1" "$root/$1"; }

kernel=$(kernel_image)
mkdir -p "$out"
root="$out/root"
rm -rf "$root"
mkdir -p "$root/bin" "$root/lib/terminfo/s" "$root/usr/lib/locale"
cp "$(command -v busybox || echo /bin/busybox)" "$root/bin/busybox"
install -m 755 "$here/init" "$root/init"
for prog in "$@"; do
  cp "$prog" "$root/bin/"
  for lib in $(ldd "$prog" | grep -o '/[^ ]*'); do copy_in "$lib"; done
done
cp /lib/terminfo/s/screen "$root/lib/terminfo/s/"
cp -r /usr/lib/locale/C.utf8 "$root/usr/lib/locale/"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) > "$out/initramfs.gz"
cp "$kernel" "$out/vmlinuz"
