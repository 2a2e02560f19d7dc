#!/usr/bin/python3
"""A PPP peer on a serial line for the unit's PPP bridge, built on scapy's PPP layers.

Usage: ppp_peer.py TTY USER PASSWORD

Sends the Windows direct-cable handshake ("CLIENT", in two writes) and waits for
"CLIENTSERVER"; then negotiates LCP, logs in with PAP and asks IPCP for an address
(0.0.0.0, so the unit must name one). Framing (RFC 1662: flags, byte stuffing, FCS-16) is
done here. Prints one line per result; exit status 0 when IPCP gave an address (the link is
then terminated), 2 when PAP refused the login (the unit then ends the link), 1 on any other
failure or a time-out.

As a module it also carries IP over the open link (IpPeer): ICMP echo, and a small TCP client
(Tcp) that is enough for a telnet or FTP session: in-order data, acknowledgements, resends.
"""
import os
import random
import re
import select
import sys
import time
import tty

from scapy.layers.inet import ICMP, IP, TCP
from scapy.layers.ppp import (PPP, PPP_IPCP, PPP_IPCP_Option_IPAddress, PPP_LCP, PPP_LCP_Configure,
                              PPP_LCP_Magic_Number_Option, PPP_LCP_Terminate, PPP_PAP, PPP_PAP_Request,
                              PPP_PAP_Response, HDLC)

FLAG, ESC = 0x7E, 0x7D


def fcs16(data):
    fcs = 0xFFFF
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


def stuff(frame):
    fcs = fcs16(frame) ^ 0xFFFF
    body = frame + bytes([fcs & 0xFF, fcs >> 8])
    out = bytearray([FLAG])
    for b in body:
        if b < 0x20 or b in (FLAG, ESC):
            out += bytes([ESC, b ^ 0x20])
        else:
            out.append(b)
    out.append(FLAG)
    return bytes(out)


class Line:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.pending = bytearray()

    def write(self, data):
        os.write(self.fd, data)

    def read_some(self, deadline):
        """Reads what comes before the deadline (what is there already, once it has passed);
        False when the deadline has passed."""
        left = deadline - time.monotonic()
        ready, _, _ = select.select([self.fd], [], [], max(left, 0))
        if ready:
            self.pending += os.read(self.fd, 65536)
        return left > 0

    def wait_text(self, text, seconds):
        deadline = time.monotonic() + seconds
        while text not in self.pending:
            if not self.read_some(deadline):
                return False
        self.pending = self.pending[self.pending.index(text) + len(text):]
        return True

    def frames(self, seconds):
        """Yields received PPP packets (scapy PPP layers) until the time runs out."""
        deadline = time.monotonic() + seconds
        while True:
            yield from self.complete_frames()
            if not self.read_some(deadline):
                return

    def complete_frames(self):
        """The PPP packets whose frames arrived whole so far."""
        while FLAG in self.pending:
            start = self.pending.index(FLAG)
            end = self.pending.find(bytes([FLAG]), start + 1)
            if end < 0:
                break
            raw, self.pending = self.pending[start + 1:end], self.pending[end:]
            frame, esc = bytearray(), False
            for b in raw:
                if b == ESC:
                    esc = True
                else:
                    frame.append(b ^ 0x20 if esc else b)
                    esc = False
            if len(frame) >= 4 and fcs16(frame) == 0xF0B8:
                yield HDLC(bytes(frame[:-2]))[PPP]

    def send(self, packet):
        self.write(stuff(bytes(HDLC() / PPP() / packet)))

    def send_ip(self, raw):
        """An IP packet as bytes, sent as they are (malformed ones too)."""
        self.write(stuff(bytes(HDLC()) + b"\x00\x21" + bytes(raw)))


def negotiate(line, user, password):
    """Handshake, LCP, PAP and IPCP: (0, the unit's address, ours) with the link open; (2, ...)
    when PAP refused the login; (1, ...) on any other failure."""
    line.write(b"CLI")
    time.sleep(0.05)
    line.write(b"ENT")
    if not line.wait_text(b"CLIENTSERVER", 10):
        print("no CLIENTSERVER")
        return 1, None, None
    print("handshake CLIENTSERVER")

    line.send(PPP_LCP_Configure(code=1, id=1, options=[PPP_LCP_Magic_Number_Option(magic_number=0x11223344)]))
    ours_acked = peers_acked = False
    pap_sent = ipcp_sent = False
    unit = None
    for p in line.frames(15):
        if PPP_LCP_Configure in p:
            c = p[PPP_LCP_Configure]
            if c.code == 1:
                auth = [o for o in c.options if o.type == 3]
                if auth and auth[0].auth_protocol != 0xC023:
                    print("unit asks for an unknown authentication")
                    return 1, None, None
                line.send(PPP_LCP_Configure(code=2, id=c.id, options=c.options))
                peers_acked = True
                print("LCP unit request acknowledged, PAP asked" if auth else "LCP unit request acknowledged")
            elif c.code == 2 and c.id == 1:
                ours_acked = True
                print("LCP our request acknowledged")
        if ours_acked and peers_acked and not pap_sent:
            line.send(PPP_PAP_Request(id=1, username=user, password=password))
            pap_sent = True
        if PPP_PAP_Response in p:
            r = p[PPP_PAP_Response]
            if r.code == 3:
                print("PAP refused")
                for q in line.frames(3):
                    if PPP_LCP_Terminate in q and q[PPP_LCP_Terminate].code == 5:
                        line.send(PPP_LCP_Terminate(code=6, id=q[PPP_LCP_Terminate].id))
                        print("terminated by the unit")
                        break
                return 2, None, None
            print("PAP accepted")
            line.send(PPP_IPCP(code=1, id=1, options=[PPP_IPCP_Option_IPAddress(data="0.0.0.0")]))
            ipcp_sent = True
        if PPP_IPCP in p and ipcp_sent:
            c = p[PPP_IPCP]
            if c.code == 1:   # the unit's own address request
                line.send(PPP_IPCP(code=2, id=c.id, options=c.options))
                unit = c.options[0].data
                print("IPCP unit address", unit)
            elif c.code == 3:   # nak: the address the unit gives us
                address = c.options[0].data
                print("IPCP address", address)
                line.send(PPP_IPCP(code=1, id=2, options=[PPP_IPCP_Option_IPAddress(data=address)]))
            elif c.code == 2 and c.id == 2:
                print("IPCP acknowledged", c.options[0].data)
                return 0, unit, c.options[0].data
    print("time-out")
    return 1, None, None


def terminate(line):
    line.send(PPP_LCP_Terminate(code=5, id=9))
    for q in line.frames(3):
        if PPP_LCP_Terminate in q and q[PPP_LCP_Terminate].code == 6:
            print("terminated")
            return True
    return False


class IpPeer:
    """IP over an open link: sends packets, and sorts what comes back (echo replies, TCP
    segments by connection, everything else kept in `other`)."""

    def __init__(self, line, ours, unit):
        self.line, self.ours, self.unit = line, ours, unit
        self.replies = []
        self.connections = {}
        self.other = []

    def send(self, packet):
        self.line.send_ip(bytes(packet))

    def poll(self, seconds):
        self.line.read_some(time.monotonic() + seconds)
        for p in self.line.complete_frames():
            if IP not in p:
                self.other.append(p)
                continue
            ip = p[IP]
            if ICMP in ip and ip[ICMP].type == 0:
                self.replies.append(ip)
            elif TCP in ip and (ip[TCP].dport, ip.src, ip[TCP].sport) in self.connections:
                self.connections[(ip[TCP].dport, ip.src, ip[TCP].sport)].segment(ip[TCP])
            else:
                self.other.append(p)

    def wait(self, condition, seconds):
        deadline = time.monotonic() + seconds
        while not condition():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.poll(min(left, 0.2))
        return True

    def ping(self, to, ident, payload=b"stationfw-ping", seconds=5):
        """True when `to` answers the echo with the same identifier, sequence and data."""
        def answered():
            return any(r.src == to and r[ICMP].id == ident and bytes(r[ICMP].payload) == payload
                       for r in self.replies)
        for seq in range(3):
            self.send(IP(src=self.ours, dst=to) / ICMP(type=8, id=ident, seq=seq) / payload)
            if self.wait(answered, seconds / 3):
                return True
        return False


class Tcp:
    """One TCP connection from the peer: enough for a telnet or FTP session on a lossless
    line. Data from the unit is taken in order and acknowledged; ours is resent until
    acknowledged."""

    def __init__(self, peer, to, port, seconds=10):
        self.peer, self.to, self.port = peer, to, port
        self.sport = random.randint(20000, 60000)
        self.seq = random.randint(0, 2**31)
        self.rcv = None
        self.acked = self.seq
        self.data = bytearray()
        self.fin = self.reset = False
        peer.connections[(self.sport, to, port)] = self
        syn = self.packet("S", options=[("MSS", 1400)])
        for _ in range(3):
            peer.send(syn)
            if peer.wait(lambda: self.rcv is not None or self.reset, seconds / 3):
                break
        self.open = self.rcv is not None and not self.reset

    def packet(self, flags, payload=b"", **tcp):
        return IP(src=self.peer.ours, dst=self.to) / TCP(sport=self.sport, dport=self.port, flags=flags, seq=self.seq,
                                                         ack=self.rcv or 0, window=65535, **tcp) / payload

    def segment(self, t):
        if t.flags.R:
            self.reset = True
            return
        if t.flags.A:
            self.acked = max(self.acked, t.ack)
        if t.flags.S and t.flags.A and self.rcv is None:
            self.rcv = t.seq + 1
            self.seq += 1
            self.acked = self.seq
            self.peer.send(self.packet("A"))
            return
        if self.rcv is None:
            return
        payload = bytes(t.payload)
        if payload and t.seq == self.rcv:
            self.data += payload
            self.rcv += len(payload)
        if t.flags.F and t.seq + len(payload) == self.rcv:
            self.rcv += 1
            self.fin = True
        if payload or t.flags.F:
            self.peer.send(self.packet("A"))

    def send(self, data, seconds=10):
        for at in range(0, len(data), 500):
            chunk = data[at:at + 500]
            segment = self.packet("PA", chunk)
            self.seq += len(chunk)
            for _ in range(5):
                self.peer.send(segment)
                if self.peer.wait(lambda: self.acked >= self.seq or self.reset, seconds / 5):
                    break
        return self.acked >= self.seq

    def read_until(self, text, seconds=15, start=0):
        text = text.encode() if isinstance(text, str) else text
        return self.peer.wait(lambda: text in self.data[start:] or self.fin or self.reset, seconds) and \
            text in self.data[start:]

    def text(self):
        return self.data.decode(errors="replace")

    def close(self, seconds=5):
        if self.reset or self.rcv is None:
            return
        fin = self.packet("FA")
        self.seq += 1
        self.peer.send(fin)
        self.peer.wait(lambda: (self.acked >= self.seq and self.fin) or self.reset, seconds)


def ftp_reply(conn, code, start, seconds=15):
    """Waits for a reply line starting with `code` after offset `start`: its text, or None."""
    if not conn.peer.wait(lambda: re.search(rb"(^|\n)" + code.encode() + rb" [^\n]*\n", conn.data[start:]) or
                          conn.fin or conn.reset, seconds):
        return None
    m = re.search(rb"(^|\n)(" + code.encode() + rb" [^\r\n]*)", conn.data[start:])
    return m.group(2).decode() if m else None


def main():
    path, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    line = Line(path)
    rc, _, _ = negotiate(line, user, password)
    if rc == 0:
        terminate(line)
    return rc


if __name__ == "__main__":
    sys.exit(main())
