#!/usr/bin/python3
"""A PPP peer on a serial line for the unit's PPP bridge, built on scapy's PPP layers.

Usage: ppp_peer.py TTY USER PASSWORD

Sends the Windows direct-cable handshake ("CLIENT", in two writes) and waits for
"CLIENTSERVER"; then negotiates LCP, logs in with PAP and asks IPCP for an address
(0.0.0.0, so the unit must name one). Framing (RFC 1662: flags, byte stuffing, FCS-16) is
done here. Prints one line per result; exit status 0 when IPCP gave an address (the link is
then terminated), 2 when PAP refused the login (the unit then ends the link), 1 on any other
failure or a time-out.
"""
import os
import select
import sys
import time
import tty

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
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.fd], [], [], left)
        if ready:
            self.pending += os.read(self.fd, 4096)
        return True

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
            if not self.read_some(deadline):
                return

    def send(self, packet):
        self.write(stuff(bytes(HDLC() / PPP() / packet)))


def main():
    path, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    line = Line(path)
    line.write(b"CLI")
    time.sleep(0.05)
    line.write(b"ENT")
    if not line.wait_text(b"CLIENTSERVER", 10):
        print("no CLIENTSERVER")
        return 1
    print("handshake CLIENTSERVER")

    line.send(PPP_LCP_Configure(code=1, id=1, options=[PPP_LCP_Magic_Number_Option(magic_number=0x11223344)]))
    ours_acked = peers_acked = False
    pap_sent = ipcp_sent = False
    for p in line.frames(15):
        if PPP_LCP_Configure in p:
            c = p[PPP_LCP_Configure]
            if c.code == 1:
                auth = [o for o in c.options if o.type == 3]
                if auth and auth[0].auth_protocol != 0xC023:
                    print("unit asks for an unknown authentication")
                    return 1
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
                return 2
            print("PAP accepted")
            line.send(PPP_IPCP(code=1, id=1, options=[PPP_IPCP_Option_IPAddress(data="0.0.0.0")]))
            ipcp_sent = True
        if PPP_IPCP in p and ipcp_sent:
            c = p[PPP_IPCP]
            if c.code == 1:   # the unit's own address request
                line.send(PPP_IPCP(code=2, id=c.id, options=c.options))
                print("IPCP unit address", c.options[0].data)
            elif c.code == 3:   # nak: the address the unit gives us
                address = c.options[0].data
                print("IPCP address", address)
                line.send(PPP_IPCP(code=1, id=2, options=[PPP_IPCP_Option_IPAddress(data=address)]))
            elif c.code == 2 and c.id == 2:
                print("IPCP acknowledged", c.options[0].data)
                line.send(PPP_LCP_Terminate(code=5, id=9))
                for q in line.frames(3):
                    if PPP_LCP_Terminate in q and q[PPP_LCP_Terminate].code == 6:
                        print("terminated")
                        break
                return 0
    print("time-out")
    return 1


if __name__ == "__main__":
    sys.exit(main())
