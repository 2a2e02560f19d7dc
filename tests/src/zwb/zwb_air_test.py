#!/usr/bin/python3
"""The WAVE bridge between two booted units: A and B share one air group, each has an Ethernet
wire of its own with a scapy peer on it. IPv6 on VLAN 10 crosses from peer 1 through A's radio
and B's to peer 2 and back; tshark reads B's wire capture and A's air capture. A's counts of
refused frames (those too long in "eth dump mmc" too), unicast both ways (the radios' unicast
destination filter off through the WLAN MIB file), the VLAN change, the interface change, the
threads in "dump_system_info 0 full" and the stop (threads gone, the packet pool as it was).

Usage: zwb_air_test.py STATIONFW"""

import os
import random
import re
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from ether_peer import EtherPeer  # noqa: E402
from scapy.layers.inet import IP, UDP  # noqa: E402
from scapy.layers.inet6 import ICMPv6EchoRequest, IPv6  # noqa: E402
from scapy.layers.l2 import Dot1Q, Ether  # noqa: E402
from air_checks import Failures, tshark  # noqa: E402
from stationfw_unit import Unit, volume_write  # noqa: E402

PEER1, PEER2 = "02:00:00:00:0a:01", "02:00:00:00:0b:02"
# Most frames go to all nodes (ff02::1); the unicast ones need the radios' destination filter off.
ALL_NODES, ALL_NODES6 = "33:33:00:00:00:01", "ff02::1"
MIB_FILE = "@module=VELTRANE-WLAN-MIB\n@revision=201608160000\nwlanRxUcastDaFilterEnabled.1=0\nwlanRxUcastDaFilterEnabled.2=0\n"
THREADS = ("Thread Name: WAVE Bridge: Upstream", "Thread Name: WAVE Bridge: Downstream")
LOG_LINE = re.compile(r"<\d>\d+: ARM: [^\r\n]*\r?\n")


def group():
    return f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}", random.randint(20000, 60000)


def ipv6_packet(size, seq, src="fe80::a01", dst=ALL_NODES6):
    return bytes(IPv6(src=src, dst=dst) / ICMPv6EchoRequest(id=7, seq=seq, data=b"z" * (size - 48)))


def tagged(dst, src, vlan, packet, kind=0x86DD):
    return Ether(dst=dst, src=src) / Dot1Q(vlan=vlan, type=kind) / packet



def mac(text):
    return bytes.fromhex(text.replace(":", ""))


def console(unit, line, timeout=60):
    """A console command's answer without the log lines that may cut into it."""
    return LOG_LINE.sub("", unit.command(line, timeout))


def counts(text):
    return {name.strip(): int(value) for name, value in re.findall(r"Packets ([^:\n]+?) ?:\s+(\d+)", text)}


def pool_free(unit):
    m = re.search(r"pool_free_packets\s+=\s+(\d+)", console(unit, "nxstats"))
    return int(m.group(1)) if m else None


def main():
    program = sys.argv[1]
    failures = Failures()
    check = failures.check

    with tempfile.TemporaryDirectory() as tmp:
        air = "%s:%d" % group()
        wires = [group(), group()]
        for name in ("A", "B"):
            # Unicast frames for the peers cross only a radio that takes frames for other stations:
            # both units' WLAN MIB file turns the unicast destination filter off.
            volume_write(os.path.join(tmp, name), "/wlan-mib.conf", MIB_FILE)
        units = [Unit(program, os.path.join(tmp, name), extra_params=["zwb_test=1"],
                      args=["--air", air, "--capture", os.path.join(tmp, f"{name}-air.pcap"),
                            "--ether", "%s:%d" % wire, "--ether-capture", os.path.join(tmp, f"{name}-wire.pcap")])
                 for name, wire in zip(("A", "B"), wires)]
        a, b = units
        peer1 = EtherPeer(*wires[0], os.path.join(tmp, "peer1.pcap"))
        peer2 = EtherPeer(*wires[1], os.path.join(tmp, "peer2.pcap"))

        def cross(sender, receiver, dst, src, vlan, seqs, src6="fe80::a01", dst6=ALL_NODES6, size=1000):
            packets = [ipv6_packet(size, n, src6, dst6) for n in seqs]
            for p in packets:
                sender.send(tagged(dst, src, vlan, p))
            return packets, [bytes(f) for f in receiver.receive(len(packets), timeout=60)]

        try:
            for u in units:
                if not u.wait_ready(timeout=120):
                    raise RuntimeError("a unit did not start:\n" + u.out)
            pool_before = pool_free(a)
            for u in units:
                check("zwb is enabled" in console(u, "zwb enable 1"), "zwb enable 1")
            dump = console(a, "dump_system_info 0 full", timeout=120)
            check(all(t in dump for t in THREADS), "the bridge's threads in dump_system_info 0 full", dump)
            check(dump.count("Thread Name: WAVE Bridge") == 2, "one thread of each", dump)

            # Peer 1 to peer 2: the same destination, VLAN 10 of B's bridge, the same IPv6 bytes.
            sent, got = cross(peer1, peer2, ALL_NODES, PEER1, 10, range(5))
            check(len(got) == 5, f"peer 2 receives the five frames: {len(got)}")
            for f in got:
                check(len(f) == 1018 and f[:6] == mac(ALL_NODES) and f[12:14] == b"\x81\x00"
                      and f[14:16] == b"\x00\x0a" and f[16:18] == b"\x86\xdd" and f[18:] in sent,
                      "a 1,018-byte frame, TPID 0x8100, VLAN 10, 0x86DD, the same destination and IPv6 bytes", f.hex())
            # The way back: peer 2 to peer 1.
            sent, back = cross(peer2, peer1, ALL_NODES, PEER2, 10, range(5, 8), "fe80::b02")
            check(len(back) == 3 and all(f[18:] in sent and len(f) == 1018 for f in back),
                  f"peer 1 receives the three frames back: {len(back)}")
            # Full-size IPv6 (1,500 bytes, the usual MTU) both ways: 1,518-byte tagged frames.
            for sender, receiver, src6, seq in ((peer1, peer2, "fe80::a01", 60), (peer2, peer1, "fe80::b02", 61)):
                sent, got = cross(sender, receiver, ALL_NODES, PEER1 if sender is peer1 else PEER2, 10, [seq], src6,
                                  size=1500)
                check(len(got) == 1 and len(got[0]) == 1518 and got[0][18:] == sent[0],
                      f"a 1,500-byte IPv6 packet crosses whole from peer {1 if sender is peer1 else 2}",
                      [len(f) for f in got])
            # Longer than Ethernet's longest frame: A's MAC counts them as oversize, its driver
            # drops them, and the bridge counts them (below); none crosses.
            for length in (3018, 9000):
                peer1.tx.sendto(bytes(tagged(ALL_NODES, PEER1, 10, ipv6_packet(length - 18, 62))), wires[0])
            check(peer2.receive(1, timeout=3) == [], "no frame longer than 1,518 bytes crosses")
            mmc = console(a, "eth dump mmc")
            check("No. Of Rx Oversize Frames (Good) (0x01a8) = 0x00000002" in mmc,
                  "eth dump mmc shows A's two oversize frames", mmc)

            # Unicast both ways: peer 1 to peer 2's address and back, the destinations kept.
            sent, got = cross(peer1, peer2, PEER2, PEER1, 10, [50, 51], dst6="fe80::b02")
            check(len(got) == 2 and all(f[:6] == mac(PEER2) and f[18:] in sent for f in got),
                  f"peer 2 receives the two frames for its own address: {len(got)}", [f[:18].hex() for f in got])
            sent, got = cross(peer2, peer1, PEER1, PEER2, 10, [52], "fe80::b02", "fe80::a01")
            check(len(got) == 1 and got[0][:6] == mac(PEER1) and got[0][18:] in sent,
                  "peer 1 receives the frame for its own address", [f[:18].hex() for f in got])
            time.sleep(1)
            wire = tshark(os.path.join(tmp, "B-wire.pcap"), "icmpv6.type == 128 && icmpv6.echo.sequence_number < 5",
                          "frame.len", "vlan.id", "eth.type", "vlan.etype", "icmpv6.checksum.status")
            check(len(wire) == 5 and all(r == ["1018", "10", "0x8100", "0x86dd", "1"] for r in wire),
                  "tshark: B's wire carries five 1,018-byte frames of VLAN 10 with good ICMPv6 checksums", wire)

            # The unit never hears its own frames: A's count is peer 1's ten (the two too long
            # among them, dropped) plus nothing of its own.
            first = counts(console(a, "zwb stats"))
            check(first.get("Received") == 10 and first.get("Dropped") == 2 and first.get("Rx") == 5
                  and first.get("Send") == 5, "A received peer 1's ten frames, dropped the two too long and sent "
                  "the five from B", first)
            check(set(counts(console(a, "zwb stats")).values()) == {0}, "a second zwb stats reads zeros")

            # A's refusals, each counted.
            peer1.send(Ether(dst=ALL_NODES, src=PEER1) / ipv6_packet(100, 20))
            peer1.send(tagged(ALL_NODES, PEER1, 11, ipv6_packet(100, 21)))
            peer1.send(tagged(ALL_NODES, PEER1, 10, IP(src="10.0.0.1", dst="10.0.0.2") / UDP(), 0x0800))
            peer1.tx.sendto(bytes(10), wires[0])
            deadline = time.monotonic() + 30
            seen = {}
            while time.monotonic() < deadline:
                seen = {k: seen.get(k, 0) + v for k, v in counts(console(a, "zwb stats")).items()}
                if seen.get("Received", 0) >= 4:
                    break
                time.sleep(0.5)
            want = {"Received": 4, "Dropped": 4, "TPID Error": 1, "VID Error": 1, "PROTO ID Error": 1, "Tx": 0}
            check(all(seen.get(k) == v for k, v in want.items()), f"A's counts of the refused frames: {want}", seen)
            check(peer2.receive(1, timeout=3) == [], "no refused frame crosses")

            # VLAN 11 holds from the next frame.
            console(a, "zwb vlan_id 11")
            _, got = cross(peer1, peer2, ALL_NODES, PEER1, 11, [30])
            check(len(got) == 1, "a VLAN-11 frame crosses once A's VLAN id is 11")
            _, got = cross(peer1, peer2, ALL_NODES, PEER1, 10, [31])
            check(got == [], "and a VLAN-10 frame no longer does")
            console(a, "zwb vlan_id 10")

            # Interface 1 while enabled: the bridge restarts there and sends on the channel the
            # WAVE stack keeps radio 1 on (178, 5,890 MHz); radio 2's frames are at 5,920 MHz.
            for u in units:
                console(u, "zwb wlan_if 1")
            check("WLAN IF:  \t         1" in console(a, "zwb info"), "A's bridge is on interface 1")
            dump = console(a, "dump_system_info 0 full", timeout=120)
            check(all(t in dump for t in THREADS), "the restarted bridge's threads run", dump)
            _, got = cross(peer1, peer2, ALL_NODES, PEER1, 10, [40, 41])
            check(len(got) == 2, f"two frames cross over radio 1: {len(got)}")
            time.sleep(1)
            freqs = {}
            for seq, freq in tshark(os.path.join(tmp, "A-air.pcap"), "icmpv6.type == 128", "icmpv6.echo.sequence_number",
                                    "radiotap.channel.freq"):
                freqs.setdefault(freq, set()).add(int(seq))
            check(freqs.get("5890") == {40, 41} and {0, 1, 2, 3, 4, 30} <= freqs.get("5920", set()),
                  "A's air capture: the frames before on radio 2's frequency, the last two on radio 1's", freqs)
            for u in units:
                console(u, "zwb wlan_if 2")

            # Stop: both threads leave the list; ten cycles leave the pool as it was.
            for u in units:
                check("zwb is disabled" in console(u, "zwb enable 0"), "zwb enable 0")
            dump = console(a, "dump_system_info 0 full", timeout=120)
            check("Thread Name: " in dump and not any(t in dump for t in THREADS), "the threads are gone", dump)
            for _ in range(10):
                console(a, "zwb enable 1")
                console(a, "zwb enable 0")
            after = pool_free(a)
            check(pool_before is not None and after == pool_before, f"the pool's free packets: {pool_before}, {after}")
            check(all(u.alive() for u in units), "the units run on")
        finally:
            peer1.close()
            peer2.close()
            for u in units:
                u.stop()
    return failures.report(units)


if __name__ == "__main__":
    sys.exit(main())
