#!/usr/bin/env python3
"""A host's client of the link's command port: sends 44-byte records and prints the replies.

usage: oslink_client.py [--from ADDRESS] UNIT_ADDRESS PORT REQUEST...
The client sends from ADDRESS (default 127.0.0.30) on a port of the host's choosing.
A REQUEST is "op,rule,radio,channel,power,psid,local_port,host_port,host_ip,rate" (missing
fields are 0), or "short" for a 43-byte datagram. Each request's replies are printed on one
line as their result codes ("none" when nothing came within 1.5 s); a LIST's line also
carries each listed rule as rule:psid:local_port:host_ip.
"""
import socket
import struct
import sys

RECORD = struct.Struct("<BBBBBB2xIII16sBBBxH2x")


def record(fields):
    f = fields.split(",")
    f += ["0"] * (10 - len(f))
    op, rule, radio, chan, power, psid, dport, pport = (int(x) for x in f[:8])
    return RECORD.pack(op, rule, 0, radio, chan, power, psid, dport, pport, f[8].encode(), 0, 0, int(f[9]), 0)


def main():
    args = sys.argv[1:]
    source = "127.0.0.30"
    if args[:1] == ["--from"]:
        source, args = args[1], args[2:]
    unit, port = args[0], int(args[1])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    for req in args[2:]:
        data = record("1,0,1,178,18,1,1,1,127.0.0.40,12")[:43] if req == "short" else record(req)
        assert req == "short" or len(data) == 44
        s.sendto(data, (unit, port))
        out = []
        s.settimeout(1.5)
        while True:
            try:
                reply, _ = s.recvfrom(1500)
            except socket.timeout:
                out.append("none")
                break
            code = reply[0]
            if code == 8:
                r = RECORD.unpack(reply)
                out.append("8=%d:%d:%d:%s" % (r[1], r[6], r[7], r[9].split(b"\0")[0].decode()))
                continue
            out.append(str(code))
            if req.split(",")[0] != "3" or code == 9:
                break
        print(" ".join(out), flush=True)


main()
