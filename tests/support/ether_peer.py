"""A host peer on a unit's Ethernet wire (the launcher's --ether GROUP:PORT): it joins the UDP
multicast group on loopback, sends frames built with scapy (bytes or a scapy packet such as
Ether()/Dot1Q()/IPv6()), receives the frames of the others as scapy Ether packets (never its
own), and writes what it sent and received to its own pcap file."""

import select
import socket
import time

from scapy.layers.l2 import Ether
from scapy.utils import wrpcap

LOOPBACK = "127.0.0.1"


class EtherPeer:
    def __init__(self, group, port, pcap=None):
        self.group, self.port, self.pcap = group, port, pcap
        self.rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.rx.bind((group, port))
        self.rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                           socket.inet_aton(group) + socket.inet_aton(LOOPBACK))
        self.tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.tx.bind((LOOPBACK, 0))
        self.tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(LOOPBACK))
        self.tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        self.tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.me = self.tx.getsockname()
        self.frames = []   # (time, Ether) of everything sent and received, for the pcap

    def send(self, frame):
        data = bytes(frame)
        self.tx.sendto(data, (self.group, self.port))
        self._keep(data)

    def receive(self, count=1, timeout=20):
        """Up to `count` frames of other senders, waiting at most `timeout` seconds."""
        got = []
        deadline = time.monotonic() + timeout
        while len(got) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.rx], [], [], left)[0]:
                break
            data, sender = self.rx.recvfrom(65536)
            if sender == self.me:
                continue
            got.append(self._keep(data))
        return got

    def _keep(self, data):
        frame = Ether(data)
        frame.time = time.time()
        self.frames.append(frame)
        return frame

    def close(self):
        if self.pcap:
            wrpcap(self.pcap, self.frames, linktype=1)
        self.rx.close()
        self.tx.close()
