#!/usr/bin/python3
"""A unit reached over its PPP link by a real peer (scapy on the test program's pty line).
"credentials": the PAP login takes the boot parameters "ppp_user" and "ppp_sha256". "services":
ICMP echo, telnet, FTP and UDP through the IP layer's packet stack, and traffic that must not
stop the unit (another address, malformed IP, a SYN flood), after which the console and telnet
on the Ethernet side still answer. The unit runs with a port offset: the peer uses the system's
ports, the unit's services hold them plus the offset.

Usage: ppp_stack_test.py STATIONFW_TEST credentials|services"""

import os
import random
import re
import socket
import struct
import sys
import tempfile
import threading

from scapy.layers.inet import ICMP, IP, TCP, UDP

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "support"))
sys.path.insert(0, here)
from stationfw_unit import PASSWORD, PROMPT, USER, telnet_login  # noqa: E402
import ppp_peer  # noqa: E402
import ppp_test_unit  # noqa: E402
from ppp_test_unit import OFFSET, PPP_PASSWORD, PPP_USER, UNIT  # noqa: E402

COMMAND = "hwregs r c 0 41016844"   # a memory-controller register: any value answers
UDP_PORT = 3339                      # a port the unit leaves free; a stand-in service answers on it


def link(unit, user=PPP_USER, password=PPP_PASSWORD):
    """A peer on the unit's line after the handshake, LCP, PAP and IPCP: (result, IpPeer)."""
    line = ppp_peer.Line(unit.line)
    rc, unit_address, ours = ppp_peer.negotiate(line, user.encode(), password.encode())
    return rc, ppp_peer.IpPeer(line, ours, unit_address) if rc == 0 else None


def telnet(peer, port, lines):
    """Over the link: the prompt, then each line after the text that asks for it."""
    conn = ppp_peer.Tcp(peer, UNIT, port)
    if not conn.open:
        return False, "no connection"
    ok = conn.read_until("Username: ")
    for text, answer in lines:
        if not ok:
            break
        start = len(conn.data)
        conn.send(text.encode() + b"\r\n")
        ok = conn.read_until(answer, start=start)
    conn.close()
    return ok, conn.text()


def ftp_session(peer, passive):
    """Over the link: login and a listing of "/" through EPSV or PASV; (listing or None, log)."""
    conn = ppp_peer.Tcp(peer, UNIT, 21)
    log = []
    if not conn.open or not ppp_peer.ftp_reply(conn, "220", 0):
        return None, "no greeting " + conn.text()

    def command(text, code):
        start = len(conn.data)
        conn.send(text.encode() + b"\r\n")
        reply = ppp_peer.ftp_reply(conn, code, start)
        log.append(f"{text.split()[0]} -> {reply}")
        return reply

    listing = None
    if command(f"USER {USER}", "331") and command(f"PASS {PASSWORD}", "230"):
        reply = command(passive, "229" if passive == "EPSV" else "227")
        port = None
        if reply and passive == "EPSV":
            port = int(re.search(r"\|\|\|(\d+)\|", reply).group(1))
        elif reply:
            numbers = [int(n) for n in re.search(r"\((\d+(?:,\d+){5})\)", reply).group(1).split(",")]
            log.append("address " + ".".join(map(str, numbers[:4])))
            port = numbers[4] * 256 + numbers[5] if numbers[:4] == [1, 2, 3, 4] else None
        if port:
            data = ppp_peer.Tcp(peer, UNIT, port)
            if data.open and command("LIST", "150") and peer.wait(lambda: data.fin or data.reset, 15):
                listing = data.text()
            data.close()
            log.append("226 " + str(ppp_peer.ftp_reply(conn, "226", 0)))
        command("QUIT", "221")
    conn.close()
    return listing, "\n".join(log) + "\n" + conn.text()


def credentials(unit, c):
    """The PAP login takes the boot parameters' name and digest only."""
    for user, password, expected in ((PPP_USER, PPP_PASSWORD, 0), (PPP_USER, "line-Pass-8", 2),
                                     ("dialout", PPP_PASSWORD, 2)):
        rc, peer = link(unit, user, password)
        c.expect(rc == expected, f"PAP login {user}/{password}: result {rc}, expected {expected}")
        if peer:
            ppp_peer.terminate(peer.line)


def services(unit, peer, c):
    c.expect(peer.unit == UNIT, f"IPCP names the unit {peer.unit}")
    c.expect(peer.ping(UNIT, 0x1234), "no echo reply from the unit's PPP address")
    # Larger than one of the PPP pool's own packets (128 bytes), within the link's MTU.
    c.expect(peer.ping(UNIT, 0x1235, bytes(range(256)) * 5), "no echo reply with 1280 bytes of data")
    ok, out = telnet(peer, 23, [(USER, "Password: "), (PASSWORD, PROMPT), (COMMAND, PROMPT), ("logout", "")])
    c.expect(ok and "0x" in out.split(COMMAND, 1)[-1], "telnet over the link: login and a command", out)
    ok, out = telnet(peer, 1123, [(USER, "Password: "), ("wrong", "Access denied")])
    c.expect(ok and PROMPT not in out, "telnet over the link: a wrong password is refused", out)
    for passive in ("EPSV", "PASV"):
        listing, log = ftp_session(peer, passive)
        c.expect(listing is not None and "B:" in listing, f"FTP over the link with {passive}: the root listing", log)
    udp(unit, peer, c)


def udp_service(address, port):
    """A stand-in UDP service on the unit's address (the unit's own UDP services come later):
    answers each datagram with its text upper-cased; the senders' addresses in a list."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, port))
    s.settimeout(60)
    senders = []

    def serve():
        try:
            while True:
                data, sender = s.recvfrom(2048)
                senders.append(sender[0])
                s.sendto(data.upper(), sender)
        except OSError:
            pass
    threading.Thread(target=serve, daemon=True).start()
    return s, senders


def udp(unit, peer, c):
    service, senders = udp_service(unit.address, UDP_PORT + OFFSET)
    try:
        peer.send(IP(src=peer.ours, dst=UNIT) / UDP(sport=40001, dport=UDP_PORT) / b"to the service")

        def answer():
            return [p for p in peer.other if UDP in p and p[UDP].sport == UDP_PORT and p[UDP].dport == 40001]
        got = peer.wait(answer, 10)
        c.expect(got and bytes(answer()[0][UDP].payload) == b"TO THE SERVICE" and answer()[0][IP].src == UNIT,
                 "UDP over the link: the service's answer", repr(peer.other[-3:]))
        c.expect(senders == [unit.address], f"UDP over the link: the service heard {senders}")
    finally:
        service.close()


def malformed(ours):
    """IP packets the stack must drop without harm."""
    good = bytes(IP(src=ours, dst=UNIT) / ICMP(type=8, id=7) / (b"x" * 20))
    bad_checksum = bytearray(good)
    bad_checksum[10] ^= 0xFF
    return [
        b"\x45",                                             # one byte
        good[:12],                                           # a header cut short
        bytes([0x65]) + good[1:],                            # version 6 in an IPv4 header
        bytes([0x4F]) + good[1:],                            # a header length past the packet
        good[:2] + struct.pack(">H", 1400) + good[4:],       # a total length past the packet
        bytes(bad_checksum),
        bytes(IP(src=ours, dst=UNIT, flags="MF", frag=0) / TCP(dport=23, flags="S")),   # a lone fragment
        bytes(IP(src=ours, dst=UNIT, proto=6) / b"\x00\x17"),                           # TCP header cut short
        bytes(random.Random(21).randbytes(300)),
    ]


def abuse(unit, peer, c):
    """Another address, malformed IP and a SYN flood; then the unit on every side."""
    for other in ("1.2.3.9", "10.9.8.7"):
        c.expect(not peer.ping(other, 0x4321, seconds=2), f"an echo to {other} was answered")
        conn = ppp_peer.Tcp(peer, other, 23, seconds=2)
        c.expect(not conn.open, f"a connection to {other} was accepted")
    for raw in malformed(peer.ours):
        peer.line.send_ip(raw)
    for port in (23, 21, 4444):
        for sport in range(10000, 10150):   # below the connections' own source ports
            peer.send(IP(src=peer.ours, dst=UNIT) / TCP(sport=sport, dport=port, flags="S", seq=sport))
            peer.poll(0)
    # The answers come at the line's speed, after the flood itself: waited for, not polled once.
    def resets():
        return {p[TCP].dport for p in peer.other if TCP in p and p[TCP].flags.R and 10000 <= p[TCP].dport < 10150}
    peer.wait(lambda: len(resets()) >= 150 - 64, 30)
    c.expect(len(resets()) >= 150 - 64, f"the flood's oldest handshakes are reset: {len(resets())} of 150 ports")
    c.expect(peer.ping(UNIT, 0x5678), "no echo reply after the flood")
    ok, out = telnet(peer, 23, [(USER, "Password: "), (PASSWORD, PROMPT), ("logout", "")])
    c.expect(ok, "telnet over the link after the flood", out)
    ok, out = telnet_login(unit.address, 23 + OFFSET, [COMMAND])
    c.expect(ok, "telnet on the Ethernet side after the flood", out)
    start = len(unit.out)
    unit.send(COMMAND + "\n")
    c.expect(unit.read_until(PROMPT, start, 20), "the console after the flood", unit.out[start:])


def main():
    program, part = sys.argv[1], sys.argv[2]
    c = ppp_test_unit.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        unit = ppp_test_unit.start(program, os.path.join(tmp, "unit"))
        if not unit:
            return 1
        try:
            if part == "credentials":
                credentials(unit, c)
            else:
                rc, peer = link(unit)
                c.expect(rc == 0, "no link for the services")
                if peer:
                    services(unit, peer, c)
                    abuse(unit, peer, c)
                    ppp_peer.terminate(peer.line)
            ppp_test_unit.still_up(unit, c)
        finally:
            unit.stop()
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
