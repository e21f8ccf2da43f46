#!/usr/bin/env bash
# Runs the link of the statically linked program (CMakeLists.txt: RULE_LAUNCH_LINK) and
# leaves out of its output the one warning accepted for it, each time it is given.
#
# The accepted warning: "Using 'getpwuid' / 'getgrgid' / 'getaddrinfo' in statically linked
# applications requires at runtime the shared libraries from the glibc version used for
# linking". These lookups (the owner and group named when a device is refused, the host of
# a network port) go through the C library's name services, which a static program loads
# at run time from the installed glibc. That is what we want (users and hosts from LDAP,
# systemd or mDNS as in every other program), so the Debian package depends on the glibc
# release the program was linked with (CPACK_DEBIAN_PACKAGE_DEPENDS), and
# tests/install/package_test.sh checks it. Every other line of the link, and its status,
# pass through unchanged.
set -uo pipefail
output=$("$@" 2>&1)
status=$?
[ -n "$output" ] && awk '
  /warning: Using .(getpwuid|getgrgid|getaddrinfo). in statically linked applications requires at runtime the shared libraries from the glibc version used for linking/ {
    held = ""; next
  }
  /: in function `/ { if (held != "") print held; held = $0; next }
  { if (held != "") { print held; held = "" } print }
  END { if (held != "") print held }
' <<<"$output" >&2
exit $status
