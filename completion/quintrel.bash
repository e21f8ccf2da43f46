# bash completion for quintrel
#
# Completes the options; for --com1 and --com2 the device forms and this machine's serial
# devices (lasting /dev/serial/by-id names first, then ttyS, ttyUSB and ttyACM); for
# --rates its one value; for --log file names.

_quintrel_serial_devices() {
    local dev
    for dev in /dev/serial/by-id/* /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [ -e "$dev" ] && printf '%s\n' "$dev"
    done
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
        --com1|--com2)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(printf '%s\n' sim sim:loopback none ioport; _quintrel_serial_devices)" -- "$cur"))
            [[ $cur == */* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
            return
            ;;
        :)
            # "sim:lo" reaches us split at ':' (a word break): "sim" ":" "lo".
            local opt=${COMP_WORDS[COMP_CWORD-3]}
            [[ $opt == = ]] && opt=${COMP_WORDS[COMP_CWORD-4]}
            if [[ ${COMP_WORDS[COMP_CWORD-2]} == sim && ( $opt == --com1 || $opt == --com2 ) ]]; then
                COMPREPLY=($(compgen -W "loopback" -- "$cur"))
            fi
            return
            ;;
        --rates)
            COMPREPLY=($(compgen -W "extended" -- "$cur"))
            return
            ;;
        --log)
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac

    if [[ $cur == -* || -z $cur ]]; then
        COMPREPLY=($(compgen -W "--com1 --com2 --rates --log --list --help --version" -- "$cur"))
    fi
}

complete -F _quintrel quintrel
