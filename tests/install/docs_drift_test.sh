#!/usr/bin/env bash
# The options and device kinds of --help (written from the program's own tables) are the
# ones the manual page, the README and the bash completion cover, no more and no fewer.
# Usage: docs_drift_test.sh PATH_TO_quintrel SOURCE_DIR
set -uo pipefail
bin=$1 src=$2
failed=0

# Kinds are compared by name: "rfc2217://HOST:PORT" and "sim:echo@RATE,FORMAT" count as
# "rfc2217://" and "sim:echo"; a path is no name.
kind_names() { sed -e 's/@RATE,FORMAT//' -e 's/HOST:PORT//' | grep -vx 'PATH' | sort -u; }
option_names() { grep -o -- '-\{1,2\}[a-z0-9][a-z0-9-]*' | sort -u; }

help=$("$bin" --help)
help_options=$(sed -n '/^A full-screen/,/^DEVICE is/p' <<<"$help" | grep '^  -' | sed -E 's/^  //; s/  +.*//' | option_names)
help_kinds=$(sed -n '/^DEVICE is/,/^$/p' <<<"$help" | grep '^  [^ ]' | sed -E 's/^  //; s/ .*//' | kind_names)

man=$(sed 's/\\-/-/g' "$src/docs/quintrel.1")
# The head line of each .TP paragraph in a section.
heads() { sed -n "/^$1/,/^$2/p" <<<"$man" | awk 'after_tp { print; after_tp = 0 } /^\.TP/ { after_tp = 1 }'; }
man_options=$(heads '\.SH OPTIONS' '\.SS Devices' | option_names)
man_kinds=$(heads '\.SS Devices' '\.SS Settings at start' | awk '{ print $2 }' | kind_names)

readme=$(sed -n '/^## Binding the ports/,/^### /p' "$src/README.md")
readme_options=$(sed -n '1,/^| DEVICE/p' <<<"$readme" | grep '^    quintrel ' | option_names)
readme_kinds=$(grep -o '^| `[^`]*`' <<<"$readme" | sed 's/^| `//; s/`$//' | kind_names)

completion_options=$(bash -c 'source "$1"; printf "%s\n" "${_quintrel_options[@]}"' _ "$src/completion/quintrel.bash" | sort -u)
completion_kinds=$(bash -c 'source "$1"; printf "%s\n" "${_quintrel_kinds[@]}"' _ "$src/completion/quintrel.bash" | kind_names)

same() {  # same WHAT FROM LIST
  if [ "$2" = "$help_list" ]; then echo "ok   $1: $3 and --help agree"; return; fi
  echo "FAIL $1: $3 differs from --help"
  diff <(printf '%s\n' "$help_list") <(printf '%s\n' "$2") | sed 's/^/  /'
  failed=1
}
[ "$(grep -c . <<<"$help_options")" -ge 8 ] || { echo "FAIL options not found in --help"; exit 1; }
[ "$(grep -c . <<<"$help_kinds")" -ge 10 ] || { echo "FAIL device kinds not found in --help"; exit 1; }
help_list=$help_options
same options "$man_options" "manual page"
same options "$readme_options" "README"
same options "$completion_options" "completion"
help_list=$help_kinds
same kinds "$man_kinds" "manual page"
same kinds "$readme_kinds" "README"
same kinds "$completion_kinds" "completion"
exit $failed
