# Shared by the VM tests and their benchmark: builds and boots the guest, its console in
# a tmux pane of 80x25 on the host, its COM1 on a pty whose master line_peer holds; the
# tests' checks and what they read (QEMU's trace, the bytes at the host).
# Needs: bin, uart_tool, peer (paths) and work (a scratch folder) set by the caller.
vm_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sock="quintrel-vm-$$"
line="$work/line"

tm() { tmux -L "$sock" -f /dev/null "$@"; }
# QEMU outlives the hang-up of its pane: it is ended by its pid.
stop_qemu() {
  [ -s "$work/qemu.pid" ] && kill "$(cat "$work/qemu.pid")" 2>/dev/null
  rm -f "$work/qemu.pid"
}
vm_cleanup() {
  stop_qemu
  tm kill-server 2>/dev/null
  [ -n "${peer_pid:-}" ] && kill "$peer_pid" 2>/dev/null
  [ -n "${QUINTREL_VM_KEEP:-}" ] && { echo "kept: $work"; return; }
  rm -rf "$work"
}

# The console as text: the visible screen, or with "all" its history too, wrapped lines joined.
screen() { tm capture-pane -p -t q | sed 's/[[:space:]]*$//'; }
console_log() { tm capture-pane -p -J -S -5000 -t q | sed 's/[[:space:]]*$//'; }
row() { screen | sed -n "$1p"; }
cols() { local text; text=$(row "$1"); printf '%s' "${text:$(($2 - 1)):$3}"; }
on_screen() { screen | grep -qF -- "$1"; }
# How long a check waits for its condition: generous for TCG on two busy cores.
bound=${QUINTREL_VM_WAIT:-60}
# wait_until SECONDS CONDITION...: polls the condition every 0.1 s until it holds, at most
# that many seconds of wall time.
wait_until() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
wait_for() {
  wait_until "${2:-$bound}" on_screen "$1" && return 0
  echo "  timed out waiting for: $1"; screen | sed 's/^/  | /'; return 1
}
# Keys as typed. Where a press must have been taken before the next, menu_to and
# set_value below wait between them.
keys() { for k in "$@"; do tm send-keys -t q "$k"; done; }

# The main menu: items on rows 9 to 18, the pointer at column 26, values from column 28.
menu_first=9 menu_last=18
pointer_row() {
  local rows r=$menu_first
  mapfile -t rows < <(screen | sed -n "${menu_first},${menu_last}p")
  for text in "${rows[@]}"; do
    [ "${text:25:1}" = "→" ] && { echo "$r"; return 0; }
    r=$((r + 1))
  done
  return 1
}
pointer_at() { [ "$(pointer_row)" = "$1" ]; }
# value_is ROW TEXT: the menu value on that row starts with the text.
value_is() { [ "$(cols "$1" 28 ${#2})" = "$2" ]; }
# menu_to ROW: moves the pointer there with Up or Down, one press for each row, each sent
# once the pointer stands where the one before put it (a press while the program is busy
# with the one before may be folded into it, as on the PC).
menu_to() {
  local at next
  at=$(pointer_row) || { echo "  no menu pointer on the screen"; screen | sed 's/^/  | /'; return 1; }
  while [ "$at" != "$1" ]; do
    if [ "$at" -lt "$1" ]; then next=$((at + 1)); keys Down; else next=$((at - 1)); keys Up; fi
    wait_until "$bound" pointer_at "$next" || { echo "  the pointer did not reach row $next"; return 1; }
    at=$next
  done
}
# set_value ROW KEY TEXT: on that menu row, Left or Right until the value shows the text
# (one press, then waits for it).
set_value() {
  menu_to "$1" || return 1
  keys "$2"
  wait_until "$bound" value_is "$1" "$3" || { echo "  row $1 did not show \"$3\": $(row "$1")"; return 1; }
}

# The host end of COM1.
start_line_peer() {
  mkdir -p "$line"
  "$peer" "$line" & peer_pid=$!
  wait_until "$bound" test -s "$line/slave" || { echo "line_peer did not start"; return 1; }
  slave=$(cat "$line/slave")
}
line_status() { cat "$line/status" 2>/dev/null; }
line_data() { cat "$line/data" 2>/dev/null; }
line_send() { printf "$1" > "$line/send"; }
# The bytes the host received, as decimal codes, one a line.
data_codes() { od -An -v -tu1 "$line/data" | tr -s ' ' '\n' | sed '/^$/d'; }
data_len() { stat -c %s "$line/data" 2>/dev/null || echo 0; }
data_at_least() { [ "$(data_len)" -ge "$1" ]; }
# in_sequence FIRST_INDEX: the bytes from there on count up by one, 126 wrapping to 32.
in_sequence() { data_codes | tail -n +"$1" | awk 'NR > 1 && $1 != (prev == 126 ? 32 : prev + 1) { bad = 1 } { prev = $1 } END { exit bad }'; }

# What QEMU's serial model made of the line settings the guest wrote. The mark is a byte
# offset into QEMU's trace; grep reads all of what follows it (an early exit would end the
# reader with SIGPIPE and fail the pipeline under pipefail).
trace_mark() { mark=$(stat -c %s "$work/qemu.log"); }
since_mark() { tail -c +"$((mark + 1))" "$work/qemu.log"; }
traced_since_mark() { since_mark | grep -F -- "$1" >/dev/null; }
params() { echo "serial_update_parameters baudrate=$1 parity='$2' data=$3 stop=$4"; }

# The checks: each prints its name and how it went, and counts it.
passed=0
failed=0
record() {  # record NAME STATUS
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok   $1  (${SECONDS}s)"
  else failed=$((failed + 1)); echo "FAIL $1  (${SECONDS}s)"; fi
}
# check NAME CONDITION...: a condition that holds now (a finished guest command's result).
check() { local name=$1; shift; "$@"; record "$name" $?; }
# expect NAME CONDITION...: waits for the condition, at most $bound seconds.
expect() { local name=$1; shift; wait_until "$bound" "$@"; record "$name" $?; }
is() { [ "$($1 "${@:2:$#-2}")" = "${@: -1}" ]; }  # is FUNC ARGS... EXPECTED
# The modem status panel's value on a row.
panel() { cols "$1" 64 3 | sed 's/ *$//'; }
# shell_log_has LINE: the console's history has that line (a basic regular expression).
shell_log_has() { tm capture-pane -p -J -S -5000 -t q | grep -x -- "$1" >/dev/null; }

# boot_with ACCEL SECONDS: starts the guest (with QEMU options of the caller's in
# vm_extra_args); true once its shell is up within that time.
boot_with() {
  stop_qemu
  tm kill-server 2>/dev/null
  # A server still shutting down would take the new session with it: each boot has its own.
  boots=$((${boots:-0} + 1))
  sock="quintrel-vm-$$-$boots"
  rm -f "$work/qemu.rc"
  tm new-session -d -s q -x 80 -y 25 \; set -g history-limit 5000 2>/dev/null
  tm respawn-pane -k -t q "qemu-system-x86_64 -accel $1 -m 512 -nodefaults -display none -no-reboot \
    -pidfile $work/qemu.pid \
    -trace enable=serial_update_parameters -trace enable=serial_read -D $work/qemu.log \
    -kernel $work/guest/vmlinuz -initrd $work/guest/initramfs.gz \
    -append 'console=ttyS1 quiet panic=-1' \
    -chardev serial,id=com1,path=$slave -serial chardev:com1 \
    -chardev stdio,id=con,signal=off -serial chardev:con ${vm_extra_args:-} 2>$work/qemu.err; echo \$? >$work/qemu.rc; sleep 600"
  wait_until "$2" sh -c "[ -e '$work/qemu.rc' ] || tmux -L '$sock' capture-pane -p -t q | grep -q '^vm\\$'"
  [ ! -e "$work/qemu.rc" ] && on_screen "vm$"
}

# kvm_runs: KVM runs guest code. Some hosts (nested virtual machines) offer /dev/kvm but
# never run a guest on it; a boot sector that only writes QEMU's exit port tells at once,
# where a kernel would take its whole boot to show nothing.
kvm_runs() {
  [ -w /dev/kvm ] || return 1
  { printf '\xb0\x01\xe6\xf4\xf4\xeb\xfd'; head -c 503 /dev/zero; printf '\x55\xaa'; } > "$work/probe.img"
  timeout 5 qemu-system-x86_64 -accel kvm -m 16 -nodefaults -display none -no-reboot \
    -device isa-debug-exit,iobase=0xf4,iosize=1 -drive if=floppy,format=raw,file="$work/probe.img" \
    </dev/null >/dev/null 2>&1
  [ $? -eq 3 ]  # the exit port's status for the value 1
}

# boot: KVM where it works, else TCG. Returns 77 with the reason when neither can run.
boot() {
  accel=
  if kvm_runs && boot_with kvm "$bound"; then accel=kvm; return 0; fi
  if boot_with tcg $((3 * bound)); then accel=tcg; return 0; fi
  if [ -e "$work/qemu.rc" ] && grep -qi "accel\|kvm\|tcg" "$work/qemu.err"; then
    echo "SKIP: no accelerator: /dev/kvm $( [ -w /dev/kvm ] && echo 'runs no guest' || echo 'is not usable'), and TCG: $(head -1 "$work/qemu.err")"
    return 77
  fi
  echo "the guest did not come up under TCG:"; cat "$work/qemu.err"; screen | sed 's/^/  | /'
  return 1
}

# guest COMMAND: runs a command in the guest's shell, waits for it and sets $guest_rc and
# $guest_out (what it printed on stdout and stderr).
guest_seq=0
guest() {
  guest_seq=$((guest_seq + 1))
  local n=$guest_seq  # the markers are typed split, so the echoed command line never matches
  tm send-keys -t q -l "{ $1; } >/tmp/out 2>&1; echo \"#\"\"#$n rc=\$?\"; cat /tmp/out; echo \"#\"\"#$n end\""
  tm send-keys -t q Enter
  wait_until "${2:-$bound}" sh -c "tmux -L '$sock' capture-pane -p -J -S -5000 -t q | grep -q '^##$n end'" ||
    { echo "  guest command did not finish: $1"; screen | sed 's/^/  | /'; guest_rc=255; guest_out=; return 1; }
  local log; log=$(console_log)
  guest_rc=$(printf '%s\n' "$log" | sed -n "s/^##$n rc=\([0-9]*\)$/\1/p" | tail -1)
  guest_out=$(printf '%s\n' "$log" | sed -n "/^##$n rc=/,/^##$n end/p" | sed '1d;$d')
}
