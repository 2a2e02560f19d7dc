#!/usr/bin/python3
"""Three units and a scapy peer on one Ethernet wire (a UDP multicast group on loopback). Units
1 and 3 each run the Ethernet driver on the MAC model in a kernel of their own (ether_unit);
unit 2 is a booted unit with --ether and --ether-capture. The peer sends a VLAN-tagged IPv6
frame; at it units 1 and 3 each send a frame of their own, which the other takes into its
receive ring. No unit takes its own frame, which the group loops back. Each unit's capture,
read by tshark, holds what it sent and received; the peer's pcap holds the three frames.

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
UNIT_MACS = {1: "02:00:00:00:01:01", 3: "02:00:00:00:01:03"}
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
    unit_program, program = sys.argv[1], sys.argv[2]
    failures = []

    def expect(ok, what, context=""):
        if not ok:
            failures.append(f"{what}\n--- context:\n{str(context)[-3000:]}\n---")

    tagged = (Ether(dst="ff:ff:ff:ff:ff:ff", src=PEER_MAC) / Dot1Q(vlan=10) / IPv6(src="fe80::1", dst="fe80::2") /
              ICMPv6EchoRequest(data=b"w" * 40))
    peer_row = (str(len(bytes(tagged))), PEER_MAC, "0x8100", "10", "0x86dd")
    unit_row = {n: ("114", mac, "0x0800", "", "") for n, mac in UNIT_MACS.items()}
    with tempfile.TemporaryDirectory() as tmp:
        peer = EtherPeer(GROUP, PORT, pcap=os.path.join(tmp, "peer.pcap"))
        wire = f"{GROUP}:{PORT}"
        unit2 = Unit(program, os.path.join(tmp, "unit2"), logins=False,
                     args=("--port-offset", str(random.randint(20000, 40000)), "--ether", wire,
                           "--ether-capture", os.path.join(tmp, "unit2.pcap")))
        units = {}
        try:
            expect(unit2.wait_ready(), "unit 2 boots", unit2.out)
            for n, mac in UNIT_MACS.items():
                units[n] = Piped([unit_program, wire, os.path.join(tmp, f"unit{n}.pcap"), mac, "2"])
                expect(units[n].read_until("ready", timeout=60), f"unit {n} brings its port up", units[n].out)

            peer.send(tagged)
            # The units' frames as the driver built them: broadcast, their own address, IPv4.
            got = peer.receive(2)
            expect(sorted(f.src for f in got) == sorted(UNIT_MACS.values()), "the peer hears units 1 and 3",
                   [f.summary() for f in got])
            for f in got:
                expect(f.dst == "ff:ff:ff:ff:ff:ff" and f.type == 0x0800 and bytes(f.payload) == PAYLOAD,
                       "a unit's frame on the wire", f.show(dump=True))
            for n, unit in units.items():
                expect(unit.read_until("received ", timeout=60) and unit.read_until("\n", unit.out.index("received ")),
                       f"unit {n} reports", unit.out)
                # In: the peer's frame and the other unit's; its own came back from the group and
                # was skipped.
                expect("received 2 mmc 2 own 1" in unit.out, f"unit {n} takes the others' frames, never its own",
                       unit.out)
                other = unit_row[4 - n]
                rows = tshark(os.path.join(tmp, f"unit{n}.pcap"), 3)
                expect(rows[:1] == [peer_row] and sorted(rows[1:]) == sorted([unit_row[n], other]),
                       f"unit {n}'s capture: the peer's frame, then its own and the other unit's", rows)
            rows = tshark(os.path.join(tmp, "unit2.pcap"), 3)
            expect(rows[:1] == [peer_row] and sorted(rows[1:]) == sorted(unit_row.values()),
                   "unit 2's capture: the three frames it received", rows)
            expect(unit2.alive(), "unit 2 runs on", unit2.out)
        finally:
            for unit in units.values():
                unit.read_until("never", timeout=1)
                unit.stop()
            unit2.stop()
            peer.close()
        rows = tshark(os.path.join(tmp, "peer.pcap"), 3)
        expect(rows[:1] == [peer_row] and sorted(rows[1:]) == sorted(unit_row.values()), "the peer's own pcap", rows)
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
