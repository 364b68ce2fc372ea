# bash completion for varnholt-tcp-socket: its options, the values of those that take a
# known set, and file names for those that take a file.

_varnholt_tcp_socket()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local options='-h --help --help-all -v --version --mode --frame --port --bind --listen
        --connect -4 --ipv4 -6 --ipv6 --hex --send-hex --log-file --format --tls --tls-ca
        --tls-insecure --tls-cert --tls-key --tls-verify-client --alpn --tls-min --tls-timeout
        --no-window --stats-every --record --replay --replay-speed --replay-timeout'
    COMPREPLY=()
    case $prev in
    --mode)
        mapfile -t COMPREPLY < <(compgen -W 'normal prefixed telnet' -- "$cur")
        return
        ;;
    --frame)
        # The kinds; what follows their colon is the user's.
        mapfile -t COMPREPLY < <(compgen -W 'len: delim: delim:hex: fixed: none' -- "$cur")
        [[ ${COMPREPLY[0]} == *: ]] && compopt -o nospace
        return
        ;;
    --format)
        mapfile -t COMPREPLY < <(compgen -W 'text jsonl' -- "$cur")
        return
        ;;
    --tls-min)
        mapfile -t COMPREPLY < <(compgen -W '1.2 1.3' -- "$cur")
        return
        ;;
    --log-file | --tls-ca | --tls-cert | --tls-key | --tls-verify-client | --record | --replay)
        compopt -o filenames
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --port | --bind | --connect | --alpn | --tls-timeout | --stats-every | --replay-speed | --replay-timeout)
        return  # a value of the user's own
        ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    fi
}
complete -F _varnholt_tcp_socket varnholt-tcp-socket
