#!/usr/bin/env python3
"""A DNS server on 127.0.0.1:53 for the name benchmarks, run by in_dns_namespace.sh.

fast.bench.test answers at once, slow.bench.test after five seconds; both are 127.0.0.1
with no IPv6 address (an empty AAAA answer, after the same delay). Any other name is
NXDOMAIN at once. Each answer has a TTL of 0. Prints "ready" once it listens.
"""
import socket
import struct
import sys
import threading

ADDRESS = bytes([127, 0, 0, 1])
DELAYS = {"fast.bench.test": 0.0, "slow.bench.test": 5.0}
TYPE_A, TYPE_AAAA, CLASS_IN = 1, 28, 1


def parse_question(query):
    """The question's name (lower case), its type and the question's bytes, or None."""
    if len(query) < 12:
        return None
    labels, at = [], 12
    while True:
        if at >= len(query):
            return None
        length = query[at]
        if length == 0:
            at += 1
            break
        if length > 63 or at + 1 + length > len(query):
            return None
        labels.append(query[at + 1:at + 1 + length].decode("ascii", "replace").lower())
        at += 1 + length
    if at + 4 > len(query):
        return None
    qtype, qclass = struct.unpack("!HH", query[at:at + 4])
    return ".".join(labels), qtype, qclass, query[12:at + 4]


def answer(query):
    parsed = parse_question(query)
    if parsed is None:
        return None, 0.0
    name, qtype, qclass, question = parsed
    delay = DELAYS.get(name)
    records = b""
    count = 0
    if delay is None:
        rcode, delay = 3, 0.0  # NXDOMAIN
    else:
        rcode = 0
        if qtype == TYPE_A and qclass == CLASS_IN:
            # The name as a pointer to the question's, type A, class IN, TTL 0, four bytes.
            records = struct.pack("!HHHIH", 0xC00C, TYPE_A, CLASS_IN, 0, 4) + ADDRESS
            count = 1
    flags = 0x8180 | rcode  # a response, recursion desired and available
    header = struct.pack("!HHHHHH", struct.unpack("!H", query[:2])[0], flags, 1, count, 0, 0)
    return header + question + records, delay


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    print("ready", flush=True)
    send_lock = threading.Lock()

    def send(reply, client):
        with send_lock:
            server.sendto(reply, client)

    while True:
        query, client = server.recvfrom(4096)
        reply, delay = answer(query)
        if reply is None:
            continue
        if delay > 0:
            timer = threading.Timer(delay, send, (reply, client))
            timer.daemon = True
            timer.start()
        else:
            send(reply, client)


if __name__ == "__main__":
    sys.exit(main())
