# Helpers shared by the end-to-end scripts: a tmux server of their own, the screen as text,
# checks that count, and waits with a bound. Source it after setting `name`:
#   name=modes; source "$(dirname "$0")/e2e_lib.sh"
set -uo pipefail
work=$(mktemp -d)
export LC_ALL=C.UTF-8
passed=0
failed=0
servers=0
sock="quintrel-$name-$$-0"

tm() { tmux -L "$sock" "$@"; }
# A new tmux server for each start: a server that is still shutting down after kill-server
# would take a new session on its socket down with it.
new_server() {
  tm kill-server 2>/dev/null
  servers=$((servers + 1))
  sock="quintrel-$name-$$-$servers"
}
cleanup_hooks=()
cleanup() {
  local hook
  for hook in "${cleanup_hooks[@]}"; do "$hook"; done
  tm kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

check() {  # check NAME CONDITION...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $what"
  else failed=$((failed + 1)); echo "FAIL $what"; fi
}
# The end of a script: the counts, and its status.
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
screen() { tm capture-pane -p -t q | sed 's/[[:space:]]*$//'; }
row() { screen | sed -n "$1p"; }
# Characters (not bytes) COL to COL+LEN-1 of a row.
cols() { local line; line=$(row "$1"); printf '%s' "${line:$(($2 - 1)):$3}"; }
on_screen() { screen | grep -qF -- "$1"; }
# Waits (up to 10 s) until the screen shows the text.
wait_for() {
  for _ in $(seq 100); do on_screen "$1" && return 0; sleep 0.1; done
  echo "  timed out waiting for: $1"; screen | sed 's/^/  | /'; return 1
}
# Waits (up to 5 s) until COLS of a row read as expected: eventually_cols ROW COL LEN TEXT.
eventually_cols() { for _ in $(seq 50); do [ "$(cols "$1" "$2" "$3")" = "$4" ] && return 0; sleep 0.1; done; return 1; }
# The whole screen as the map in tests/data/main_screen.txt, once the last cells are drawn
# (up to 5 s); the difference is shown when it never is.
shows_main_screen() {
  local map; map="$(dirname "${BASH_SOURCE[0]}")/../data/main_screen.txt"
  for _ in $(seq 50); do diff -q <(screen) "$map" >/dev/null && return 0; sleep 0.1; done
  diff <(screen) "$map"; return 1
}
wait_file() { for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }
# The introduction page ends with any key; then the main screen is drawn.
pass_intro() {
  wait_for "PRESS ANY KEY" && tm send-keys -t q Space || return 1
  for _ in $(seq 100); do on_screen "PRESS ANY KEY" || return 0; sleep 0.1; done
  return 1
}
# launch SHELL_PREFIX ARGS...: quintrel in a fresh 80x25 session, the introduction page
# passed; its pid, exit status, standard error and the terminal modes after it ends go to
# $work/pid, status, err and stty (the modes before the status: a status seen means both).
launch() {
  local prefix=$1; shift
  new_server
  rm -f "$work"/pid "$work"/status "$work"/err "$work"/stty
  tm new-session -d -s q -x 80 -y 25 \
    "bash -c '$prefix echo \$\$ > $work/pid; exec $bin $* 2>$work/err'; s=\$?; stty -a > $work/stty; echo \$s > $work/status; sleep 60"
  wait_file "$work/pid"
  pass_intro
}
