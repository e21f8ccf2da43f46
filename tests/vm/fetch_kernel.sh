#!/usr/bin/env bash
# Fetches the kernel the port I/O test boots, once: the image package behind Debian's
# linux-image-amd64, into ${QUINTREL_VM_CACHE:-~/.cache/quintrel-vm}, with only its vmlinuz
# unpacked there (the package stays too: the USB test takes its modules from it). Nothing is
# installed on the host. Prints the kernel's path.
# The tests never fetch: build_guest.sh takes the kernel from the cache or fails.
set -euo pipefail
cache=${QUINTREL_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quintrel-vm}
fail() { echo "fetch_kernel: $*" >&2; exit 1; }

cached=$(ls "$cache"/unpacked/*/boot/vmlinuz-* 2>/dev/null | head -1 || true)
if [ -n "$cached" ] && ls "$cache"/linux-image-*.deb >/dev/null 2>&1; then echo "$cached"; exit 0; fi

image_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1
}
pkg=$(image_package)
if [ -z "$pkg" ]; then
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  pkg=$(image_package)
fi
[ -n "$pkg" ] || fail "no linux-image-amd64 in the package lists"
mkdir -p "$cache"
echo "fetch_kernel: downloading $pkg into $cache" >&2
(cd "$cache" && apt-get download -q "$pkg" >&2) || fail "apt-get download $pkg failed"
mkdir -p "$cache/unpacked/$pkg"
# Only the kernel itself: its console and serial driver are built in, no module is needed.
dpkg-deb --fsys-tarfile "$(ls "$cache"/"$pkg"_*.deb | head -1)" |
  tar -x -C "$cache/unpacked/$pkg" --wildcards './boot/vmlinuz-*'
ls "$cache"/unpacked/"$pkg"/boot/vmlinuz-* | head -1
