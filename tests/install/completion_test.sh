#!/usr/bin/env bash
# Checks the bash completion: options, device forms and serial devices (by-id first),
# the value of --rates, clocks for --uart-clock, file names for --log and the map names of --map.
# Usage: completion_test.sh PATH_TO_quintrel.bash
set -uo pipefail
source "$1"
failed=0

# complete WORDS...: runs the completion with the cursor on the last word.
complete_words() {
    COMP_WORDS=(quintrel "$@")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMPREPLY=()
    _quintrel
    printf '%s\n' "${COMPREPLY[@]}"
}
expect() {  # expect NAME EXPECTED_LINES ACTUAL_LINES
    if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1"; echo "  want: $2" | tr '\n' ' '; echo; echo "  got:  $3" | tr '\n' ' '; echo; failed=1; fi
}

expect "options" "$(printf '%s\n' -b --com1 --com2 --rates --uart-clock --flow --log --map --share --send-command --receive-command --zmodem-auto --console --command-key --backspace --timestamp --no-status-line --list --help -h --version)" "$(complete_words '')"
expect "--share: the address kinds and the port prefixes" "COM1:
COM2:" "$(complete_words --share CO)"
expect "--send-command offers programs" "sz" "$(complete_words --send-command sz | grep -x sz | sort -u)"
expect "options by prefix" "--log
--list" "$(complete_words --l)"
expect "--rates" "extended" "$(complete_words --rates '')"
expect "--rates=" "extended" "$(complete_words --rates = e)"
expect "--map names" "ICRNL
IGNCR
INLCR
INLCRNL" "$(complete_words --map I)"
expect "--map's last name in a list" "INLCR,OCRNL
INLCR,OCRCRNL" "$(complete_words --map = INLCR,OC)"
expect "-b rates" "110
115200" "$(complete_words -b 11)"
expect "-b fast rates" "1500000" "$(complete_words -b 150000)"
expect "--uart-clock clocks" "14.7456M" "$(complete_words --uart-clock 14)"
expect "--flow modes" "rtscts" "$(complete_words --flow r)"
expect "device kinds" "sim
sim:loopback
sim:echo
sim:talker
sim:lines
sim:cable" "$(complete_words --com2 si)"
expect "sim: offers every simulated kind" "loopback
echo
talker
lines
cable" "$(complete_words --com1 sim : '')"
# Every kind completes from its first letters, after --com1, --com2= and alone.
for kind in sim:loopback sim:echo sim:talker sim:lines sim:cable none ioport rfc2217:// tcp://; do
  start=${kind:0:3}; rest=${kind#sim:}
  for words in "--com1" "--com2 =" ""; do
    # shellcheck disable=SC2086
    if [[ $kind == sim:* ]]; then got=$(complete_words $words sim : "${rest:0:2}"); want=$rest
    else got=$(complete_words $words "$start"); want=$kind; fi
    expect "kind $kind after '${words:-nothing}'" "$want" "$(grep -x -- "$want" <<<"$got")"
  done
done
expect "a word alone after a value is a device" "none" "$(complete_words --log f non)"

# Serial devices: whatever this machine has, by-id names come before the kernel names.
devices=$(complete_words --com1 /dev/)
want=$(for d in /dev/serial/by-id/* /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do [ -e "$d" ] && echo "$d"; done)
expect "serial devices, by-id first" "$want" "$(printf '%s\n' "$devices" | head -n "$(printf '%s' "$want" | grep -c .)")"

dir=$(mktemp -d); touch "$dir/capture.log"
expect "--log completes files" "$dir/capture.log" "$(complete_words --log "$dir/cap")"
rm -rf "$dir"
exit $failed
