# bash completion for quintrel
#
# Completes the options; for --com1, --com2 and a DEVICE given alone the device kinds and
# this machine's serial devices (lasting /dev/serial/by-id names first, then ttyS, ttyUSB
# and ttyACM); the rates for -b; the one value of --rates; common clocks for --uart-clock;
# the modes of --flow; file names for --log; the map names for the last name of --map's
# list; the address kinds and port prefixes for --share; program names for --send-command
# and --receive-command; the values of --backspace and a few command keys for
# --command-key.

_quintrel_options=(-b --com1 --com2 --rates --uart-clock --flow --log --map --share --send-command --receive-command
                  --zmodem-auto --console --command-key --backspace --timestamp --no-status-line --list --help -h --version)
_quintrel_kinds=(sim sim:loopback sim:echo sim:talker sim:lines sim:cable none ioport rfc2217:// tcp://)
_quintrel_maps=(ICRNL IGNCR INLCR INLCRNL OCRNL OCRCRNL ONLCRNL ODELBS OLTU)
_quintrel_rates=(50 75 110 150 300 600 1200 2400 4800 9600 19200 38400 57600 115200 230400 460800 921600 1000000 1500000 3000000)
_quintrel_clocks=(1.8432M 14.7456M 24M 48M)
_quintrel_flows=(rtscts xonxoff none COM1: COM2:)

_quintrel_serial_devices() {
    local dev
    for dev in /dev/serial/by-id/* /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [ -e "$dev" ] && printf '%s\n' "$dev"
    done
}

# Whether the word at index $1 is a DEVICE: the value of --com1 or --com2, or a word alone.
_quintrel_is_device() {
    local i=$1 before=${COMP_WORDS[$1-1]}
    [[ $before == = ]] && before=${COMP_WORDS[$1-2]}
    case $before in
        --com1|--com2) return 0 ;;
        -b|--rates|--uart-clock|--flow|--log|--map|--share|--send-command|--receive-command|--command-key|--backspace) return 1 ;;
    esac
    [[ $i -ge 1 && ${COMP_WORDS[$i]} != -* ]]
}

_quintrel() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    # --opt=value is split by bash at '=' (it is in COMP_WORDBREAKS).
    if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    fi

    case $prev in
        :)
            # "sim:lo" reaches us split at ':' (a word break): "sim" ":" "lo".
            if [[ ${COMP_WORDS[COMP_CWORD-2]} == sim ]] && _quintrel_is_device $((COMP_CWORD-2)); then
                local kind sim_kinds=()
                for kind in "${_quintrel_kinds[@]}"; do [[ $kind == sim:* ]] && sim_kinds+=("${kind#sim:}"); done
                COMPREPLY=($(compgen -W "${sim_kinds[*]}" -- "$cur"))
            fi
            return
            ;;
        -b)
            COMPREPLY=($(compgen -W "${_quintrel_rates[*]}" -- "$cur"))
            return
            ;;
        --rates)
            COMPREPLY=($(compgen -W "extended" -- "$cur"))
            return
            ;;
        --backspace)
            COMPREPLY=($(compgen -W "del bs" -- "$cur"))
            return
            ;;
        --command-key)
            COMPREPLY=($(compgen -W "ctrl-t ctrl-a ctrl-b ctrl-x ctrl-]" -- "$cur"))
            return
            ;;
        --send-command|--receive-command)
            COMPREPLY=($(compgen -c -- "$cur"))
            return
            ;;
        --share)
            COMPREPLY=($(compgen -W "unix: tcp: COM1: COM2:" -- "$cur"))
            compopt -o nospace 2>/dev/null
            return
            ;;
        --uart-clock)
            COMPREPLY=($(compgen -W "${_quintrel_clocks[*]}" -- "$cur"))
            return
            ;;
        --flow)
            COMPREPLY=($(compgen -W "${_quintrel_flows[*]}" -- "$cur"))
            return
            ;;
        --map)
            # The names already in the list stay; the last one is completed.
            local done=""
            [[ $cur == *,* ]] && done=${cur%,*},
            COMPREPLY=($(compgen -P "$done" -W "${_quintrel_maps[*]}" -- "${cur##*,}"))
            compopt -o nospace 2>/dev/null
            return
            ;;
        --log)
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac

    if [[ $cur == -* || ( -z $cur && $prev != --com1 && $prev != --com2 ) ]]; then
        COMPREPLY=($(compgen -W "${_quintrel_options[*]}" -- "$cur"))
    elif _quintrel_is_device "$COMP_CWORD"; then
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$(printf '%s\n' "${_quintrel_kinds[@]}"; _quintrel_serial_devices)" -- "$cur"))
        [[ $cur == */* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
    fi
}

complete -F _quintrel quintrel
