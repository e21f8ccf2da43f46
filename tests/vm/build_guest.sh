#!/usr/bin/env bash
# Makes the guest for the port I/O test: a Debian kernel and a busybox initramfs holding the
# given programs with their libraries, the console's terminfo entry and the UTF-8 locale.
# Usage: build_guest.sh OUT_DIR PROGRAM...   (writes OUT_DIR/vmlinuz, OUT_DIR/initramfs.gz)
# The kernel package is fetched once into ${QUINTREL_VM_CACHE:-~/.cache/quintrel-vm} and
# unpacked there; nothing is installed on the host.
set -euo pipefail
out=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
cache=${QUINTREL_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quintrel-vm}

fail() { echo "build_guest: $*" >&2; exit 1; }
command -v busybox >/dev/null && file -L "$(command -v busybox)" 2>/dev/null | grep -q 'statically linked' ||
  [ -x /bin/busybox ] || fail "busybox-static is missing (bash scripts/setup.sh installs it)"

# The versioned image package behind linux-image-amd64, unpacked once.
kernel_image() {
  mkdir -p "$cache"
  local pkg
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
  [ -n "$pkg" ] || pkg=$(cd "$cache" && ls linux-image-*.deb 2>/dev/null | head -1 | sed 's/_.*//')
  [ -n "$pkg" ] || fail "no linux-image-amd64 in the package lists (run apt-get update)"
  local found
  found=$(ls "$cache"/unpacked/"$pkg"/boot/vmlinuz-* 2>/dev/null | head -1 || true)
  if [ -z "$found" ]; then
    ls "$cache"/"$pkg"_*.deb >/dev/null 2>&1 ||
      (cd "$cache" && apt-get download "$pkg" >/dev/null 2>&1) || fail "apt-get download $pkg failed"
    mkdir -p "$cache/unpacked/$pkg"
    # Only the kernel itself: its console and serial driver are built in, no module is needed.
    dpkg-deb --fsys-tarfile "$(ls "$cache"/"$pkg"_*.deb | head -1)" |
      tar -x -C "$cache/unpacked/$pkg" --wildcards './boot/vmlinuz-*'
    found=$(ls "$cache"/unpacked/"$pkg"/boot/vmlinuz-* | head -1)
  fi
  echo "$found"
}

# copy_in FILE: FILE at the same path inside the guest's tree.
copy_in() { mkdir -p "$root/$(dirname "$1")"; cp -L "$1" "$root/$1"; }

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
cp "$(kernel_image)" "$out/vmlinuz"
