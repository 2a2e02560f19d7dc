#!/usr/bin/python3
"""The remote-service daemon between two booted units on one air group: a host on 127.0.0.1
sets up row 1 on A and on B with net-snmp's tools, sends A a V2X send request over UDP, and B's
row 1 hands the frame back to the host as a receive indication; tshark finds the frame in A's air
capture. A request from another host address is dropped; malformed requests are refused with
their log lines and send nothing; a failed activation (a binding that overlaps row 1's) keeps the
row's old status, and a failed re-activation of row 1 (an interface that does not exist) keeps
its socket.

Usage: rsvc_air_test.py STATIONFW"""

import hashlib
import os
import random
import socket
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, HERE)
from rsvc_host import request  # noqa: E402
from rsvc_snmp import DEST, FWD, Agent  # noqa: E402
from air_checks import Failures, tshark  # noqa: E402
from stationfw_unit import Unit  # noqa: E402

COMMUNITY = "rsvc-Air-7"
OFFSET = random.randint(20000, 40000)
RSVC_PORT = 7100
HOST_PORT = 7001
PAYLOAD = bytes(i & 0xFF for i in range(100))
# A's frame: the payload whole, after its EtherType (the default link header is EPD).
ON_AIR = "frame contains 88:b5:" + ":".join(f"{x:02x}" for x in PAYLOAD)
CH178_MHZ = "5890"
DAEMON = "(v2x_rsvc_daemon.c) v2x_rsvcd_tx_packet_received_callback: "



def main():
    program = sys.argv[1]
    snmp = Agent(COMMUNITY, 161 + OFFSET)
    failures = Failures()
    check = failures.check

    with tempfile.TemporaryDirectory() as tmp:
        air = f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"
        params = [f"snmp_community_sha256={hashlib.sha256(COMMUNITY.encode()).hexdigest()}", f"rsvc_port={RSVC_PORT}"]
        units = [Unit(program, os.path.join(tmp, name), extra_params=params,
                      args=["--port-offset", str(OFFSET), "--air", air, "--capture", os.path.join(tmp, f"{name}.pcap")])
                 for name in ("A", "B")]
        a, b = units
        host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        host.bind(("127.0.0.1", HOST_PORT + OFFSET))
        foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        foreign.bind(("127.0.0.5", 0))
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.bind(("127.0.0.1", 0))

        def indications(wait):
            """The datagrams that reach the host within `wait` seconds of quiet."""
            got = []
            host.settimeout(wait)
            try:
                while True:
                    got.append(host.recv(4096))
            except socket.timeout:
                return got

        try:
            for u in units:
                if not u.wait_ready(timeout=120):
                    raise RuntimeError("a unit did not start:\n" + u.out)
            # Row 1 on both units: the host's address, its port, interface 1 (which the WAVE stack
            # keeps on channel 178: a request, which carries no channel, goes on that channel), data
            # frames of 0x88B5.
            for u in units:
                for oid, kind, value, then in [(DEST, "a", "127.0.0.1", "IpAddress: 127.0.0.1"),
                                               (FWD + ".3.1", "u", str(HOST_PORT), f"Gauge32: {HOST_PORT}"),
                                               (FWD + ".4.1", "i", "1", "INTEGER: 1"),
                                               (FWD + ".5.1", "i", "0", "INTEGER: 0")]:
                    out = snmp.tool("snmpset", u.address, oid, kind, value)
                    check(then in out, f"set {oid} {value}", out)
                check(snmp.counter64_set(u.address, FWD + ".6.1", 0x88B5) == 0, "the Counter64 Set succeeds")
                out = snmp.tool("snmpget", u.address, FWD + ".6.1")
                check("Counter64: 34997" in out, "the protocol id reads back", out)
                out = snmp.tool("snmpset", u.address, FWD + ".2.1", "i", "1")
                check("INTEGER: 1" in out, "row 1 becomes active", out)

            # The registered host's request goes out on A's radio and comes back through B.
            sender.sendto(request(1, PAYLOAD), (a.address, RSVC_PORT + OFFSET))
            got = indications(20)
            if check(len(got) == 1, f"one indication from B: {[g.hex() for g in got]}"):
                m = got[0]
                check(len(m) == 143, f"the indication is 143 bytes: {len(m)}", m.hex())
                check(m[:10] == bytes.fromhex("564c5404000103000000"), "header: VLT, version 4, message id 3", m.hex())
                check(struct.unpack_from("<I", m, 10)[0] == 100 and m[20:26] == b"\xff" * 6,
                      "100 payload bytes to the broadcast address", m.hex())
                check(m[43:] == PAYLOAD, "the payload is unchanged", m.hex())
                a_radio = ":".join(f"{x:02x}" for x in m[14:20])
                time.sleep(1)
                on_air = tshark(os.path.join(tmp, "A.pcap"), ON_AIR, "wlan.sa", "wlan.da", "radiotap.channel.freq")
                check(on_air == [[a_radio, "ff:ff:ff:ff:ff:ff", CH178_MHZ]],
                      f"A's capture holds the frame from A's radio address {a_radio} on channel 178", on_air)

            # Another host's request is dropped: nothing on the air, nothing back.
            foreign.sendto(request(1, PAYLOAD), (a.address, RSVC_PORT + OFFSET))
            check(indications(5) == [], "a request from 127.0.0.5 is dropped")

            # Refusals: each logs its line and nothing reaches the air.
            too_long = bytearray(request(1, PAYLOAD))
            too_long[11:15] = struct.pack("<I", 0xFFFFFFF0)
            wrong_id = bytearray(request(1, PAYLOAD))
            wrong_id[6] = 3   # the message id's low byte
            for data, line in [(bytes(wrong_id), "Not a valid socket send req: 3"),
                               (request(9, PAYLOAD), "Invalid socket index: 9"),
                               (request(2, PAYLOAD), "Invalid socket index, points to NULL socket: 2"),
                               (request(1, bytes(10))[:40], "Invalid V2X socket packet received"),
                               (bytes(too_long), "Invalid V2X socket packet received")]:
                mark = len(a.out)
                sender.sendto(data, (a.address, RSVC_PORT + OFFSET))
                check(a.read_until(DAEMON + line, mark, timeout=20), f"refused with {line!r}", a.out[mark:])
            check(indications(3) == [], "no refused request reaches B")
            time.sleep(1)
            on_air = tshark(os.path.join(tmp, "A.pcap"), ON_AIR, "frame.time_relative")
            check(len(on_air) == 1, "only the first request went on the air", on_air)

            # An activation that fails (row 2's binding overlaps row 1's) keeps row 2's status.
            for oid, kind, value in [(FWD + ".4.2", "i", "1"), (FWD + ".5.2", "i", "0"), (FWD + ".2.2", "i", "4")]:
                snmp.tool("snmpset", a.address, oid, kind, value)
            check(snmp.counter64_set(a.address, FWD + ".6.2", 0x88B5) == 0, "row 2's protocol id")
            mark = len(a.out)
            out = snmp.tool("snmpset", a.address, FWD + ".2.2", "i", "1")
            check("wrongValue" in out, "the overlapping activation answers an error", out)
            check(a.read_until("v2x_socket_create", mark), "the failed activation is logged", a.out[mark:])
            check(f"{FWD}.2.2 = INTEGER: 4" in snmp.tool("snmpget", a.address, FWD + ".2.2"), "row 2 keeps status 4")
            # Activating row 1 again replaces its socket: the next request still goes through.
            out = snmp.tool("snmpset", a.address, FWD + ".2.1", "i", "1")
            check("INTEGER: 1" in out, "row 1 is activated again", out)
            sender.sendto(request(1, PAYLOAD), (a.address, RSVC_PORT + OFFSET))
            got = indications(20)
            check(len(got) == 1 and got[0][43:] == PAYLOAD, "after the re-activation a request still reaches B",
                  [g.hex() for g in got])
            # A re-activation on an interface that does not exist fails: the row stays active on the
            # socket it had, and the host's next request still goes on the air and reaches B.
            check("INTEGER: 3" in snmp.tool("snmpset", a.address, FWD + ".4.1", "i", "3"), "row 1 set to interface 3")
            out = snmp.tool("snmpset", a.address, FWD + ".2.1", "i", "1")
            check("wrongValue" in out, "the re-activation on interface 3 answers an error", out)
            check(f"{FWD}.2.1 = INTEGER: 1" in snmp.tool("snmpget", a.address, FWD + ".2.1"), "row 1 reads active")
            mark = len(a.out)
            sender.sendto(request(1, PAYLOAD), (a.address, RSVC_PORT + OFFSET))
            got = indications(20)
            check(len(got) == 1 and got[0][43:] == PAYLOAD, "after the failed re-activation a request reaches B",
                  [g.hex() for g in got])
            a.read_until("never", mark, timeout=1)
            check("NULL socket: 1" not in a.out[mark:], "row 1 keeps its socket", a.out[mark:])
            check(all(u.alive() for u in units), "the units run on")
        finally:
            for s in (host, foreign, sender):
                s.close()
            for u in units:
                u.stop()
    return failures.report(units)


if __name__ == "__main__":
    sys.exit(main())
