#!/usr/bin/env bash
# Installs the Debian packages a command needs, where they are missing.
#   setup.sh run    building the program: the compiler, CMake (with Ninja), the terminfo
#                   library with its header (term.h and libtinfo come in libncurses-dev) and
#                   libvterm (the VT console's terminal state); lrzsz, the file transfers'
#                   programs
#   setup.sh test   that, and everything the tests use; then fetches the kernel the port
#                   I/O test boots, once, into its cache (tests/vm/fetch_kernel.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-test}
case $what in run|test) ;; *) echo "usage: setup.sh run|test" >&2; exit 2 ;; esac
packages=(cmake ninja-build g++ libncurses-dev libvterm-dev lrzsz)
# For the tests: GoogleTest; clang and its runtime libraries (libFuzzer, the sanitizers)
# build the fuzz targets; tmux, python3 and ser2net serve the end-to-end and network tests;
# groff and dpkg-dev check the man page and build the Debian package; QEMU and a static
# busybox run the port-I/O test in a small virtual machine; python3-serial (Debian's
# /usr/bin/python3) and expect drive a shared port as a user's script would.
[ "$what" = run ] || packages+=(libgtest-dev tmux clang libclang-rt-14-dev ser2net python3
                                groff-base dpkg-dev qemu-system-x86 busybox-static file
                                python3-serial expect)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
[ "$what" = run ] || bash "$root/tests/vm/fetch_kernel.sh" >/dev/null
