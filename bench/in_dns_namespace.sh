#!/usr/bin/env bash
# Runs a command (a benchmark) in a network and mount namespace of its own, as root: its
# loopback is up, bench/dns_responder.py serves DNS on 127.0.0.1:53, and the system's
# resolver asks that server alone (a resolv.conf and an nsswitch.conf "hosts: files dns" of
# its own, bind-mounted over the machine's inside the namespace; the machine's files are
# not changed). /etc/hosts stays the machine's.
#
#   bench/in_dns_namespace.sh build-bench/bench/engine_resolvers
set -euo pipefail
if [[ "${1:-}" != --inside ]]; then
    exec unshare --mount --net --propagation private "$0" --inside "$@"
fi
shift
here=$(cd "$(dirname "$0")" && pwd)
files=$(mktemp -d)
responder=
finish() {
    if [[ -n $responder ]]; then
        kill "$responder" 2>/dev/null || true
        wait "$responder" 2>/dev/null || true
    fi
    rm -rf "$files"
}
trap finish EXIT

# One try with a limit past the slow name's five seconds, so that its late answer counts.
printf 'nameserver 127.0.0.1\noptions timeout:8 attempts:1\n' >"$files/resolv.conf"
printf 'hosts: files dns\n' >"$files/nsswitch.conf"
ip link set lo up
mount --bind "$files/resolv.conf" /etc/resolv.conf
mount --bind "$files/nsswitch.conf" /etc/nsswitch.conf

coproc RESPONDER { exec python3 "$here/dns_responder.py"; }
responder=$RESPONDER_PID
read -r ready <&"${RESPONDER[0]}"
[[ $ready == ready ]]
"$@"
