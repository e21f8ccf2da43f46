# Shared by the port I/O test and its benchmark: builds and boots the guest, its console in
# a tmux pane of 80x25 on the host, its COM1 on a pty whose master line_peer holds.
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
# wait_until SECONDS CONDITION...: polls the condition every 0.1 s for at most that long.
wait_until() {
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
wait_for() {
  wait_until "${2:-20}" on_screen "$1" && return 0
  echo "  timed out waiting for: $1"; screen | sed 's/^/  | /'; return 1
}
keys() { for k in "$@"; do tm send-keys -t q "$k"; sleep 0.05; done; }

# The host end of COM1.
start_line_peer() {
  mkdir -p "$line"
  "$peer" "$line" & peer_pid=$!
  wait_until 10 test -s "$line/slave" || { echo "line_peer did not start"; return 1; }
  slave=$(cat "$line/slave")
}
line_status() { cat "$line/status" 2>/dev/null; }
line_data() { cat "$line/data" 2>/dev/null; }
line_send() { printf "$1" > "$line/send"; }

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

# boot: KVM where it works, else TCG. Returns 77 with the reason when neither can run.
boot() {
  accel=
  if [ -w /dev/kvm ] && boot_with kvm 8; then accel=kvm; return 0; fi
  if boot_with tcg 120; then accel=tcg; return 0; fi
  if [ -e "$work/qemu.rc" ] && grep -qi "accel\|kvm\|tcg" "$work/qemu.err"; then
    echo "SKIP: no accelerator: /dev/kvm $( [ -w /dev/kvm ] && echo 'did not boot the guest' || echo 'is not usable'), and TCG: $(head -1 "$work/qemu.err")"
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
  wait_until "${2:-20}" sh -c "tmux -L '$sock' capture-pane -p -J -S -5000 -t q | grep -q '^##$n end'" ||
    { echo "  guest command did not finish: $1"; screen | sed 's/^/  | /'; guest_rc=255; guest_out=; return 1; }
  local log; log=$(console_log)
  guest_rc=$(printf '%s\n' "$log" | sed -n "s/^##$n rc=\([0-9]*\)$/\1/p" | tail -1)
  guest_out=$(printf '%s\n' "$log" | sed -n "/^##$n rc=/,/^##$n end/p" | sed '1d;$d')
}
