#!/usr/bin/env bash
# Builds the Debian package into a scratch directory and checks its contents and
# dependencies; lintian, where installed, must find no error (where it is not, the output
# says that check was skipped).
# Usage: package_test.sh BUILD_DIR
set -uo pipefail
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null ||
  { echo "SKIP: dpkg-deb and dpkg-shlibdeps are needed (Debian package dpkg-dev)"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
check() { local name=$1; shift; if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi; }

(cd "$1" && cpack -G DEB -B "$out" >/dev/null) || { echo "FAIL cpack"; exit 1; }
deb=$(ls "$out"/quintrel_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/quintrel ./usr/share/man/man1/quintrel.1.gz \
            ./usr/share/bash-completion/completions/quintrel ./usr/share/doc/quintrel/copyright \
            ./usr/share/doc/quintrel/changelog.gz; do
  check "package holds $path" grep -qx -- "$path" <<<"$contents"
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
check "maintainer is the project's own" grep -qx 'Quintrel developers <quintrel@localhost>' <<<"$maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
# Each shared library the program needs (none when it is linked statically) is a dependency.
dpkg-deb -x "$deb" "$out/root"
needed=$(readelf -d "$out/root/usr/bin/quintrel" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
for pair in libc.so.6=libc6 libtinfo.so.6=libtinfo6 libstdc++.so.6=libstdc++6; do
  if grep -qx "${pair%%=*}" <<<"$needed"; then check "depends on ${pair#*=}" grep -q "${pair#*=}" <<<"$depends"; fi
done
# A static program's user, group and host lookups load the name-service modules of the
# installed glibc: it must be the release the program was linked with, this machine's.
if [ -z "$needed" ]; then
  built=$(dpkg-query -W -f='${Version}' libc6)
  release=$(sed -E 's/^([0-9]+)\.([0-9]+).*/\1 \2/' <<<"$built")
  next="${release% *}.$(( ${release#* } + 1 ))"
  check "static program depends on libc6 $built up to $next" \
    grep -qF "libc6 (>= $built), libc6 (<< $next)" <<<"$depends"
fi
if command -v lintian >/dev/null; then
  errors=$(lintian --allow-root "$deb" 2>&1 | grep '^E:')
  check "lintian finds no error" [ -z "$errors" ]
  [ -n "$errors" ] && printf '%s\n' "$errors"
else
  echo "SKIP lintian finds no error: lintian is not installed (the test set-up leaves it out; apt-get install lintian to run this check)"
fi
exit $failed
