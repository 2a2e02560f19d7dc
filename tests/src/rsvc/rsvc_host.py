#!/usr/bin/python3
"""A remote-service host: sends one V2X send request for row 1 (PAYLOAD bytes 0, 1, 2, ...,
destination FF:FF:FF:FF:FF:FF) from SOURCE to the unit and prints, in hex, the first datagram
that reaches 127.0.0.1:LISTEN within WAIT seconds ("none" without one).

Usage: rsvc_host.py UNIT PORT LISTEN SOURCE PAYLOAD WAIT"""

import socket
import struct
import sys


def request(row, payload):
    header = b"VLT" + bytes([4, 0, 1]) + struct.pack("<HH", 2, 0)
    params = bytes(6) + b"\xff" * 6 + struct.pack("<IbhH", 12, -128, -32768, 0)
    return header + bytes([row]) + struct.pack("<I", len(payload)) + params + payload


def main():
    unit, port, listen, source, size, wait = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], \
        int(sys.argv[5]), float(sys.argv[6])
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as rx, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as tx:
        rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        rx.bind(("127.0.0.1", listen))
        rx.settimeout(wait)
        tx.bind((source, 0))
        tx.sendto(request(1, bytes(i & 0xFF for i in range(size))), (unit, port))
        try:
            print(rx.recv(4096).hex())
        except socket.timeout:
            print("none")


if __name__ == "__main__":
    main()
