#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Asks copies of the program for their host lists (CMD_GET_LIST, page by
# page) until each lists what is wanted; prints the seconds since the given
# start. Runs inside the probe host's namespace of bench/lan_bench.sh.
#   lan_probe.py converge START WANT ADDR...   every copy lists WANT hosts
#   lan_probe.py gone START HOSTNAME ADDR...   no copy lists HOSTNAME
import socket
import sys
import time

CMD_GET_LIST, CMD_ANSWER_LIST = 0x12, 0x13
SEP = '\a'
packet_no = [1000]


def host_list(sock, addr):
    """Host names listed by the copy at addr, or None when it did not answer."""
    names, index = [], 0
    for _ in range(50):
        packet_no[0] += 1
        sock.sendto(f"1:{packet_no[0]}:lister:PROBE:{CMD_GET_LIST}:{index}\0".encode(), (addr, 2425))
        deadline = time.monotonic() + 1.0
        page = None
        while page is None:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            sock.settimeout(left)
            try:
                data, src = sock.recvfrom(65536)
            except socket.timeout:
                return None
            head = data.split(b':', 5)
            if src[0] == addr and len(head) == 6 and int(head[4]) & 0xff == CMD_ANSWER_LIST:
                page = head[5].split(b'\0')[0].decode('gb18030', 'replace')
        fields = page.split(SEP)
        nxt, count = int(fields[0]), int(fields[1])
        for k in range(count):
            names.append(fields[2 + 7 * k + 1])
        if nxt == 0:
            return names
        index = nxt
    return names


def main():
    mode, start, what, addrs = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4:]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(('', 0))
    pending = set(addrs)
    limit = time.time() + 120
    while pending and time.time() < limit:
        for addr in sorted(pending):
            names = host_list(sock, addr)
            if names is None:
                continue
            if (mode == 'converge' and len(names) == int(what)) or (mode == 'gone' and what not in names):
                pending.discard(addr)
        if pending:
            time.sleep(0.05)
    took = time.time() - start
    if pending:
        print(f"NOT DONE after {took:.2f} s: {len(pending)} copies, e.g. {sorted(pending)[:5]}")
        sys.exit(1)
    print(f"{took:.2f}")


main()
