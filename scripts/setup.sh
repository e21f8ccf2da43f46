#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where they are missing.
set -euo pipefail
# Beyond the build: clang and its runtime libraries (libFuzzer, the sanitizers) build the
# fuzz targets; tmux, python3 and ser2net serve the end-to-end and network tests; groff and
# dpkg-dev check the man page and build the Debian package; QEMU and a static busybox run the
# port-I/O test in a small virtual machine.
packages=(cmake ninja-build g++ libncurses-dev libgtest-dev tmux clang libclang-rt-14-dev ser2net python3
          groff-base dpkg-dev qemu-system-x86 busybox-static)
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
