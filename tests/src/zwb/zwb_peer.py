#!/usr/bin/python3
"""A host on a unit's Ethernet wire for the bridge test (scapy, tests/support/ether_peer.py).

  zwb_peer.py GROUP PORT PCAP bridge COUNT SIZE VLAN EXPECT
      sends COUNT frames tagged VLAN carrying SIZE-byte IPv6 packets (ICMPv6 echo requests) and
      prints each frame of the others that comes back within 30 s, until EXPECT have:
      "frame LEN VLAN INNER_TYPE DST SAME" (SAME: its IPv6 bytes are those sent), then "got N".
  zwb_peer.py GROUP PORT PCAP faults
      sends an untagged IPv6 frame, one of VLAN 11, an IPv4 packet on VLAN 10 and a 10-byte
      frame, then "sent 4"."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ether_peer import EtherPeer  # noqa: E402
from scapy.layers.inet import IP, UDP  # noqa: E402
from scapy.layers.inet6 import ICMPv6EchoRequest, IPv6  # noqa: E402
from scapy.layers.l2 import Dot1Q, Ether  # noqa: E402

DST, SRC = "02:00:00:00:0b:01", "02:00:00:00:0a:99"


def ipv6_packet(size, seq):
    return bytes(IPv6(src="fe80::a99", dst="fe80::b01") / ICMPv6EchoRequest(id=7, seq=seq, data=b"z" * (size - 48)))


def main():
    group, port, pcap, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    peer = EtherPeer(group, port, pcap)
    try:
        if mode == "bridge":
            count, size, vlan, expect = (int(a) for a in sys.argv[5:9])
            sent = [ipv6_packet(size, n) for n in range(count)]
            for packet in sent:
                peer.send(Ether(dst=DST, src=SRC) / Dot1Q(vlan=vlan, type=0x86DD) / packet)
            got = peer.receive(expect, timeout=30) if expect else []
            for frame in got:
                data = bytes(frame)
                tagged = data[12:14] == b"\x81\x00"
                vid = int.from_bytes(data[14:16], "big") & 0xFFF if tagged else 0
                inner = data[16:18].hex() if tagged else data[12:14].hex()
                print(f"frame {len(data)} {vid} {inner} {frame.dst} {int(data[18:] in sent)}")
            print(f"got {len(got)}")
        else:
            frames = [
                Ether(dst=DST, src=SRC) / ipv6_packet(100, 0),
                Ether(dst=DST, src=SRC) / Dot1Q(vlan=11, type=0x86DD) / ipv6_packet(100, 1),
                Ether(dst=DST, src=SRC) / Dot1Q(vlan=10) / IP(src="10.0.0.1", dst="10.0.0.2") / UDP(),
            ]
            for f in frames:
                peer.send(f)
            peer.tx.sendto(bytes(10), (group, port))   # shorter than any Ethernet header
            print(f"sent {len(frames) + 1}")
    finally:
        peer.close()


if __name__ == "__main__":
    main()
