#!/usr/bin/python3
"""Two units and a scapy peer on one Ethernet wire (a UDP multicast group on loopback): unit 1
runs the Ethernet driver on the MAC model in a kernel of its own (ether_unit) and sends one
frame; unit 2 is a booted unit with --ether and --ether-capture; the peer sends a VLAN-tagged
IPv6 frame. Each unit's capture, read by tshark, holds what it sent and received; unit 1 takes
the peer's frame into its receive ring and never its own.

Usage: ether_wire_test.py ETHER_UNIT STATIONFW"""

import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ether_peer import EtherPeer  # noqa: E402
from stationfw_unit import Piped, Unit  # noqa: E402
from scapy.layers.inet6 import ICMPv6EchoRequest, IPv6  # noqa: E402
from scapy.layers.l2 import Dot1Q, Ether  # noqa: E402

GROUP = f"239.255.{random.randint(1, 250)}.{random.randint(1, 250)}"
PORT = random.randint(20000, 60000)
UNIT1_MAC = "02:00:00:00:01:01"
PEER_MAC = "02:00:00:00:0e:01"
PAYLOAD = bytes(range(100))


def tshark(path, count, timeout=30):
    """The capture's frames as (length, source, type, VLAN id, VLAN's type), once it holds `count`
    of them."""
    deadline = time.monotonic() + timeout
    while True:
        r = subprocess.run(["tshark", "-r", path, "-T", "fields", "-e", "frame.len", "-e", "eth.src",
                            "-e", "eth.type", "-e", "vlan.id", "-e", "vlan.etype"], capture_output=True, text=True)
        rows = [tuple(line.split("\t")) for line in r.stdout.splitlines() if line]
        if len(rows) >= count or time.monotonic() > deadline:
            return rows
        time.sleep(0.2)


def main():
    unit1_program, program = sys.argv[1], sys.argv[2]
    failures = []

    def expect(ok, what, context=""):
        if not ok:
            failures.append(f"{what}\n--- context:\n{str(context)[-3000:]}\n---")

    tagged = (Ether(dst=UNIT1_MAC, src=PEER_MAC) / Dot1Q(vlan=10) / IPv6(src="fe80::1", dst="fe80::2") /
              ICMPv6EchoRequest(data=b"w" * 40))
    frame1 = ("114", UNIT1_MAC, "0x0800", "", "")
    frame2 = (str(len(bytes(tagged))), PEER_MAC, "0x8100", "10", "0x86dd")
    with tempfile.TemporaryDirectory() as tmp:
        peer = EtherPeer(GROUP, PORT, pcap=os.path.join(tmp, "peer.pcap"))
        wire = f"{GROUP}:{PORT}"
        unit2 = Unit(program, os.path.join(tmp, "unit2"), logins=False,
                     args=("--port-offset", str(random.randint(20000, 40000)), "--ether", wire,
                           "--ether-capture", os.path.join(tmp, "unit2.pcap")))
        unit1 = None
        try:
            expect(unit2.wait_ready(), "unit 2 boots", unit2.out)
            unit1 = Piped([unit1_program, wire, os.path.join(tmp, "unit1.pcap"), UNIT1_MAC, "1"])
            expect(unit1.read_until("ready", timeout=60), "unit 1 brings its port up", unit1.out)

            # Unit 1's frame as the driver built it: broadcast, its own address, IPv4, the payload.
            got = peer.receive(1)
            expect(len(got) == 1, "the peer hears unit 1", unit1.out)
            if got:
                f = got[0]
                expect(f.dst == "ff:ff:ff:ff:ff:ff" and f.src == UNIT1_MAC and f.type == 0x0800
                       and bytes(f.payload) == PAYLOAD, "unit 1's frame on the wire", f.show(dump=True))

            peer.send(tagged)
            expect(unit1.read_until("received ", timeout=60) and unit1.read_until("\n", len(unit1.out) - 1),
                   "unit 1 reports", unit1.out)
            # One frame in: the peer's; its own frame came back from the group and was skipped.
            expect("received 1 mmc 1 own 1" in unit1.out, "unit 1 takes the peer's frame, never its own",
                   unit1.out)

            rows = tshark(os.path.join(tmp, "unit1.pcap"), 2)
            expect(rows == [frame1, frame2], "unit 1's capture: its frame, then the peer's", rows)
            rows = tshark(os.path.join(tmp, "unit2.pcap"), 2)
            expect(rows == [frame1, frame2], "unit 2's capture: both frames it received", rows)
            expect(unit2.alive(), "unit 2 runs on", unit2.out)
        finally:
            if unit1:
                unit1.read_until("never", timeout=1)
                unit1.stop()
            unit2.stop()
            peer.close()
        rows = tshark(os.path.join(tmp, "peer.pcap"), 2)
        expect(rows == [frame1, frame2], "the peer's own pcap", rows)
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
