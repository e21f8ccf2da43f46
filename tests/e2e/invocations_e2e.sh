#!/usr/bin/env bash
# Command lines run without a terminal: exit status and the first line of the message.
# Options are checked first, then the terminal, then the devices, so a bad option wins over
# a missing terminal and a missing terminal over a device that is not there.
# Usage: invocations_e2e.sh PATH_TO_quintrel
set -uo pipefail
bin=$1
failed=0

# expect STATUS "START OF FIRST LINE" ARGS...
expect() {
  local want_rc=$1 want=$2; shift 2
  local out rc first
  out=$("$bin" "$@" </dev/null 2>&1 >/dev/null); rc=$?
  [ "$want_rc" -eq 0 ] && out=$("$bin" "$@" </dev/null 2>/dev/null)
  first=${out%%$'\n'*}
  if [ "$rc" -eq "$want_rc" ] && [[ $first == "$want"* ]]; then
    echo "ok   $* -> $rc"
  else
    echo "FAIL $*"; echo "  want: $want_rc $want"; echo "  got:  $rc $first"; failed=1
  fi
}

expect 0 "Usage: quintrel [OPTION]... [DEVICE [DEVICE]]" --help
expect 0 "quintrel " --version
expect 2 "quintrel: unknown option '--bogus' (try --help)" --bogus
expect 2 "quintrel: COM1: ttyUSB0: unknown device 'ttyUSB0'" ttyUSB0
expect 2 "quintrel: COM1: rfc2217://host: missing port (rfc2217://HOST:PORT)" rfc2217://host
expect 2 "quintrel: COM2: rfc2217://[::1:2000: missing ']' after the IPv6 address" sim rfc2217://[::1:2000
expect 2 "quintrel: --com2: tcp://host:99999: port '99999' is not a number from 1 to 65535" --com2 tcp://host:99999
expect 2 "quintrel: COM1: /dev/ttyUSB0@12345: rate 12345 is not one the 8250 makes" /dev/ttyUSB0@12345
expect 2 "quintrel: COM1: /dev/ttyUSB0@9600,8X1: format '8X1'" /dev/ttyUSB0@9600,8X1
expect 2 "quintrel: -b: rate 'fast'" -b fast
expect 2 "quintrel: a third DEVICE 'sim'" sim sim sim
# The order of the checks.
expect 2 "quintrel: unknown option '--bogus'" /dev/does-not-exist --bogus
expect 1 "quintrel: not a terminal" /dev/does-not-exist
expect 1 "quintrel: not a terminal" /dev/does-not-exist@115200,8N1
exit $failed
