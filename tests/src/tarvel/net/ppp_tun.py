#!/usr/bin/python3
"""Linux's own TCP/IP stack as the host on the unit's PPP link. Run inside a network namespace
of the caller's: the project's handshake, LCP, PAP and IPCP (ppp_peer), then a tun device
"ppp0" with the address IPCP gave (and each further address given) and a route to the unit;
IP packets go both ways between the tun device and the line until stdin ends.

Usage: ppp_tun.py TTY USER PASSWORD [EXTRA_ADDRESS...]

Prints "READY ours unit" once the device is up, "FAIL ..." and exits 1 when the link does not
come up. The framing is RFC 1662's (flags, byte stuffing, FCS-16); frames that fail their FCS
are counted and printed as "BAD n" at the end."""

import fcntl
import os
import re
import select
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ppp_peer  # noqa: E402

TUNSETIFF = 0x400454CA
IFF_TUN, IFF_NO_PI = 0x0001, 0x1000
FLAG = b"\x7e"
IP_HEADER = b"\xff\x03\x00\x21"
LINE_BACKLOG = 65536   # bytes for the line that hold back reading the tun device


def fcs_table():
    table = []
    for b in range(256):
        v = b
        for _ in range(8):
            v = (v >> 1) ^ 0x8408 if v & 1 else v >> 1
        table.append(v)
    return table


TABLE = fcs_table()
ESCAPED = re.compile(rb"[\x00-\x1f\x7d\x7e]")
UNESCAPE = re.compile(rb"\x7d(.)", re.S)


def fcs16(data):
    fcs = 0xFFFF
    for b in data:
        fcs = (fcs >> 8) ^ TABLE[(fcs ^ b) & 0xFF]
    return fcs


def frame(packet):
    body = IP_HEADER + packet
    fcs = fcs16(body) ^ 0xFFFF
    body += bytes([fcs & 0xFF, fcs >> 8])
    return FLAG + ESCAPED.sub(lambda m: bytes([0x7D, m[0][0] ^ 0x20]), body) + FLAG


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def ip(*args):
    subprocess.run(["ip", *args], check=True)


def main():
    path, user, password, extra = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    line = ppp_peer.Line(path)
    rc, unit, ours = ppp_peer.negotiate(line, user.encode(), password.encode())
    if rc != 0:
        print("FAIL no link", rc, flush=True)
        return 1
    tun = open_tun("ppp0")
    ip("link", "set", "lo", "up")
    ip("link", "set", "ppp0", "mtu", "1500", "up")
    ip("addr", "add", ours, "peer", unit, "dev", "ppp0")
    for address in extra:
        ip("addr", "add", address + "/32", "dev", "ppp0")
    print("READY", ours, unit, flush=True)
    pending = bytes(line.pending)
    to_line = b""
    bad = 0
    # The line is written without blocking: like a serial line's two wires, each direction
    # goes on while the other waits (the unit may send while it does not read).
    os.set_blocking(line.fd, False)
    while True:
        readers = [line.fd, sys.stdin] + ([tun] if len(to_line) < LINE_BACKLOG else [])
        ready, writable, _ = select.select(readers, [line.fd] if to_line else [], [])
        if sys.stdin in ready and not os.read(sys.stdin.fileno(), 1024):
            break
        if tun in ready:
            to_line += frame(os.read(tun, 65536))
        if writable:
            try:
                to_line = to_line[os.write(line.fd, to_line):]
            except BlockingIOError:
                pass
        if line.fd in ready:
            pending += os.read(line.fd, 65536)
            *frames, pending = pending.split(FLAG)
            for raw in frames:
                if not raw:
                    continue
                f = UNESCAPE.sub(lambda m: bytes([m[1][0] ^ 0x20]), raw)
                if len(f) < 6 or fcs16(f) != 0xF0B8:
                    bad += 1
                elif f[:4] == IP_HEADER:
                    os.write(tun, f[4:-2])
    print("BAD", bad, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
