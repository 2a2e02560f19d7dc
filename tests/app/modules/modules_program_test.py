#!/usr/bin/python3
"""The unlinked modules in the second program: stationfw has none of them and refuses "radvd";
stationfw-modules answers "radvd" and "netif" on the console and both telnet instances (a table
of usage and failure lines). Units A and B and a scapy peer share one Ethernet wire: IPv6 on
PRI (link-local from each unit's "ethaddr"), addresses, ping6 between the units and to and from
the peer, default routers and forwarding; then router advertisements from A, judged by tshark
on A's capture and by the peer, which parses them and checks their checksums.

Usage: modules_program_test.py STATIONFW_MODULES STATIONFW"""

import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ether_peer import EtherPeer  # noqa: E402
from stationfw_unit import PROMPT, Unit, telnet_login, wait_listening  # noqa: E402
from scapy.layers.inet6 import (ICMPv6EchoReply, ICMPv6EchoRequest, ICMPv6ND_NA, ICMPv6ND_NS,  # noqa: E402
                                ICMPv6ND_RA, ICMPv6NDOptDstLLAddr, ICMPv6NDOptPrefixInfo, ICMPv6NDOptSrcLLAddr,
                                IPv6, in6_chksum)
from scapy.layers.l2 import Ether  # noqa: E402

GROUP = f"239.255.{random.randint(1, 250)}.{random.randint(1, 250)}"
PORT = random.randint(20000, 60000)
MAC = {"a": "02:00:00:00:0a:01", "b": "02:00:00:00:0b:01"}
LINK_LOCAL = {"a": "fe80::ff:fe00:a01", "b": "fe80::ff:fe00:b01"}
PEER_MAC, PEER_LL = "02:00:00:00:0e:01", "fe80::ff:fe00:e01"

IFCONFIG_USAGE = ("  <command>: ifconfig - interface configuration\n\tnetif ifconfig [[<ip-instance-name>:]<if-name> "
                  "[add|del <ipv6address>/<prefixlength>]]")
PING6_USAGE = ("  <command>: ping6 - ICMPv6 ping via NetX interface\n\tnetif ping6 [<ip-instance-name>:]<if-name> "
               "<target-ipv6address> [<count>]")
GW6_USAGE = ("  <command>: gw6 - interface IPv6 gateway (default router) command\n\tnetif gw6 "
             "[<ip-instance-name>:]<if-name> [add|del <gw-ipv6address>]")
IPV6SET_USAGE = "  <command>: ipv6set - interface IPv6 enable command\n\tnetif ipv6set [<ip-instance-name>:]<if-name>"
FORWARD_USAGE = ("  <command>: forward - interface forwarding enable command\n\tnetif forward "
                 "[<ip-instance-name>:]<if-name> enable|disable")
START_USAGE = ("  <command>: start - start RA packet sending for a specific interface\n\tradvd start "
               "[<ip-instance-name>:]<if-name> <interval>\n\t            <ipv6prefix>/<prefixlength>\n\t            "
               "<valid-lifetime> <preferred-lifetime>")
NETIF_HELP = ["netif commands", "usage: netif <command>", "  <command>: ipv6set - enable interface IPv6  service",
              "\tnetif ifconfig [[<ip-instance-name>:]<if-name> [add|del "
              "<ipv6address>/<prefixlength>|<ipv4address>/<netmark>]]", "  <command>: ? - help"]
RADVD_HELP = ["radvd - ICMPv6 Router Advertisement (RA) daemon simulator\n        for RA message sending",
              "usage: radvd <command>", "  <command>: end - terminate and exit radvd process\n\tradvd end",
              "  <command>: ? - help"]
NO_LENGTH = "No specified the prefix length or netmask.\n"
NOT_FOR_HOSTS = "Prefix %s is not one hosts may use (unspecified, multicast, link-local or length 0).\n"

# (line, texts it prints, texts it must not print), on a unit whose IPv6 is not enabled.
ROWS = [
    ("netif", NETIF_HELP, []),
    ("netif bogus", NETIF_HELP, []),
    ("netif ifconfig help", [IFCONFIG_USAGE], []),
    ("netif ifconfig PRI add 2001:db8::2", [NO_LENGTH, IFCONFIG_USAGE], []),
    ("netif ifconfig PRI add 2001:db8::2/", [NO_LENGTH, IFCONFIG_USAGE], []),
    ("netif ifconfig PRI del 2001:db8::2/64", [IFCONFIG_USAGE], ["No specified"]),
    ("netif ifconfig PRI add", [IFCONFIG_USAGE], []),
    ("netif ifconfig PRI add 2001:db8::zz/64", [IFCONFIG_USAGE], []),
    ("netif ifconfig eth9", ["Not found the ip any interface eth9.\n"], []),
    ("netif ifconfig other:PRI", ["Not found the ip other interface PRI.\n"], []),
    ("netif ifconfig " + "p" * 40, [IFCONFIG_USAGE], ["Not found"]),
    ("netif ifconfig " + "i" * 40 + ":PRI", [IFCONFIG_USAGE], ["Not found"]),
    ("netif ping6 PRI", [PING6_USAGE], []),
    ("netif ping6 PRI fe80::1 1 2", [PING6_USAGE], []),
    ("netif ping6 PRI " + "1" * 40, [PING6_USAGE], []),
    ("netif ping6 eth9 fe80::1", ["Not found the ip any interface eth9.\n"], []),
    ("netif gw6 help", [GW6_USAGE], []),
    ("netif gw6 PRI add", [GW6_USAGE], []),
    ("netif gw6 PRI set fe80::1", [GW6_USAGE], []),
    ("netif gw6 PRI", ["gateway getting failed!!\n"], []),
    ("netif gw6 PRI del fe80::7", ["gateway deletion failed!!\n"], []),
    ("netif ipv6set", [IPV6SET_USAGE], []),
    ("netif ipv6set help", [IPV6SET_USAGE], []),
    ("netif ipv6set PRI extra", [IPV6SET_USAGE], []),
    ("netif ipv6set eth9", ["Not found the ip any interface eth9.\n"], []),
    ("netif forward PRI on", [FORWARD_USAGE], []),
    ("netif forward PRI", [FORWARD_USAGE], []),
    ("netif forward eth9 enable", ["Not found the ip any interface eth9.\n"], []),
    ("radvd", RADVD_HELP, []),
    ("radvd bogus", RADVD_HELP, []),
    ("radvd start PRI 10", [START_USAGE], []),
    ("radvd start PRI 10 2001:db8:: 86400 14400", [NO_LENGTH, START_USAGE], []),
    ("radvd start PRI 10 2001:db8::/ 86400 14400", ["No specified the prefix length.\n", START_USAGE], []),
    # A prefix length past 128 and an interval below 0 or not a number are refused.
    ("radvd start PRI 1 2001:db8:3::/129 10 5", [START_USAGE], ["failed"]),
    ("radvd start PRI 1 2001:db8:3::/64x 10 5", [START_USAGE], ["failed"]),
    ("radvd start PRI -5 2001:db8:3::/64 10 5", [START_USAGE], ["failed"]),
    ("radvd start PRI 2147483648 2001:db8:3::/64 10 5", [START_USAGE], ["failed"]),
    ("radvd start PRI ten 2001:db8:3::/64 10 5", [START_USAGE], ["failed"]),
    # Lifetimes are whole numbers of 32 bits, never cut to them.
    ("radvd start PRI 1 2001:db8:2::/64 4294967296 5", [START_USAGE], ["failed"]),
    ("radvd start PRI 1 2001:db8:2::/64 10 4294967296", [START_USAGE], ["failed"]),
    ("radvd start PRI 1 2001:db8:2::/64 -1 5", [START_USAGE], ["failed"]),
    ("radvd start PRI 1 2001:db8:2::/64 10 5s", [START_USAGE], ["failed"]),
    # A prefix no host may take for its addresses.
    *[(f"radvd start PRI 1 {p} 10 5", [NOT_FOR_HOSTS % p], ["failed", START_USAGE])
      for p in ("::/64", "ff02::1/64", "ff00::/8", "fe80::/64", "febf::/64", "2001:db8::/0")],
    ("radvd start eth9 10 2001:db8::/64 1 1", ["Not found the ip any interface eth9.\n"], []),
    ("radvd start x:PRI 10 2001:db8::/64 1 1", ["Not found the ip x interface PRI.\n"], []),
    ("radvd start PRI 10 2001:db8::/64 86400 14400", ["radvd start failed!!\n"], ["running"]),
    ("radvd end x", ["  <command>: end - terminate and exit radvd process\n\tradvd end"], []),
    ("radvd state x", ["  <command>: state - get radvd running state\n\tradvd state"], []),
    ("radvd state", ["***** radvd is not started.\n"], []),
]


def normal(text):
    return text.replace("\r\n", "\n").replace("\r", "")


def settle(unit):
    """After the boot: the prompt of wait_ready's own line may still come; read until the console
    is quiet, so that each command's output ends at its own prompt."""
    unit.command("")
    while unit.read_some(0.5):
        pass


def silent(text):
    """A command's output without log lines (syslog and standard error share the console)."""
    return "".join(line for line in normal(text).replace(PROMPT, "").splitlines()
                   if line.strip() and not re.match(r"<\d+>\d+: ", line) and " failed, " not in line) == ""


def output_of(transcript, line):
    """What a command printed, without its echo."""
    text = normal(transcript)
    at = text.find(line)
    return text[at + len(line):] if at >= 0 else text


def tshark(path, fields, display_filter, count=0, timeout=30):
    """Rows of the capture's frames that pass the filter, once there are `count` of them."""
    deadline = time.monotonic() + timeout
    while True:
        argv = ["tshark", "-r", path, "-Y", display_filter, "-T", "fields", "-E", "occurrence=f"]
        for f in fields:
            argv += ["-e", f]
        r = subprocess.run(argv, capture_output=True, text=True)
        rows = [dict(zip(fields, line.split("\t"))) for line in r.stdout.splitlines() if line]
        if len(rows) >= count or time.monotonic() > deadline:
            return rows
        time.sleep(0.3)


RA_FIELDS = ["frame.number", "frame.time_epoch", "frame.len", "eth.dst", "eth.src", "ipv6.src", "ipv6.dst",
             "ipv6.hlim", "icmpv6.checksum.status", "icmpv6.nd.ra.cur_hop_limit", "icmpv6.nd.ra.router_lifetime",
             "icmpv6.opt.prefix", "icmpv6.opt.prefix.length", "icmpv6.opt.prefix.flag.l", "icmpv6.opt.prefix.flag.a",
             "icmpv6.opt.prefix.valid_lifetime", "icmpv6.opt.prefix.preferred_lifetime", "icmpv6.opt.linkaddr"]


class Responder(threading.Thread):
    """The peer on the wire: answers neighbour solicitations for its address and echo requests to
    it, and keeps every frame it hears."""

    def __init__(self, peer):
        super().__init__(daemon=True)
        self.peer, self.frames, self.stop, self.lock = peer, [], False, threading.Lock()

    def run(self):
        while not self.stop:
            for f in self.peer.receive(1, timeout=0.2):
                with self.lock:
                    self.frames.append(f)
                if ICMPv6ND_NS in f and f[ICMPv6ND_NS].tgt == PEER_LL:
                    self.peer.send(Ether(dst=f.src, src=PEER_MAC) / IPv6(src=PEER_LL, dst=f[IPv6].src, hlim=255) /
                                   ICMPv6ND_NA(tgt=PEER_LL, R=0, S=1, O=1) / ICMPv6NDOptDstLLAddr(lladdr=PEER_MAC))
                elif ICMPv6EchoRequest in f and f[IPv6].dst == PEER_LL:
                    q = f[ICMPv6EchoRequest]
                    self.peer.send(Ether(dst=f.src, src=PEER_MAC) / IPv6(src=PEER_LL, dst=f[IPv6].src) /
                                   ICMPv6EchoReply(id=q.id, seq=q.seq, data=q.data))

    def taken(self, kind):
        with self.lock:
            return [f for f in self.frames if kind in f]


def main():
    modules, plain = sys.argv[1], sys.argv[2]
    failures = []

    def expect(ok, what, context=""):
        if not ok:
            failures.append(f"{what}\n--- context:\n{str(context)[-3000:]}\n---")
        return ok

    # Linked and unlinked.
    for program, linked in ((plain, False), (modules, True)):
        symbols = subprocess.run(["nm", "-C", program], capture_output=True, text=True, check=True).stdout
        for name in ("cmd_radvd(", "cmd_netif(", "elev_encode("):
            expect((name in symbols) == linked, f"{os.path.basename(program)}: {name} {'in' if linked else 'not in'} nm")

    with tempfile.TemporaryDirectory() as tmp:
        wire = f"{GROUP}:{PORT}"
        offsets = random.sample(range(20000, 40000, 10), 3)
        peer = EtherPeer(GROUP, PORT, pcap=os.path.join(tmp, "peer.pcap"))
        responder = Responder(peer)
        responder.start()
        units = {}
        try:
            main_unit = Unit(plain, os.path.join(tmp, "plain"), logins=False, args=("--port-offset", str(offsets[2])))
            units["plain"] = main_unit
            if expect(main_unit.wait_ready(), "stationfw boots", main_unit.out):
                settle(main_unit)
                expect('Invalid command "radvd"' in main_unit.command("radvd"), "stationfw refuses radvd", main_unit.out)
            main_unit.stop()
            for n, offset in zip("ab", offsets):
                units[n] = Unit(modules, os.path.join(tmp, n), extra_params=[f"ethaddr={MAC[n]}"],
                                args=("--port-offset", str(offset), "--ether", wire,
                                      "--ether-capture", os.path.join(tmp, f"{n}.pcap")))
            a, b = units["a"], units["b"]
            for n in "ab":
                if not expect(units[n].wait_ready(), f"unit {n} boots", units[n].out):
                    return report(failures)
                settle(units[n])

            # The table on B's console and both telnet instances, before B has IPv6.
            transcripts = {"U": [output_of(b.command(line, timeout=20), line) for line, _, _ in ROWS]}
            for name, port in (("T1", 23), ("T2", 1123)):
                expect(wait_listening(b.address, port + offsets[1]), f"{name} listens")
                ok, out = telnet_login(b.address, port + offsets[1], [line for line, _, _ in ROWS])
                expect(ok, f"{name}: every row reaches the prompt", out)
                parts = normal(out).split(PROMPT)[1:]
                transcripts[name] = [output_of(part, line) for part, (line, _, _) in zip(parts, ROWS)]
            for name, outputs in transcripts.items():
                for (line, wanted, unwanted), got in zip(ROWS, outputs):
                    expect(all(w in got for w in wanted) and not any(u in got for u in unwanted),
                           f"{name}: {line!r} prints {wanted}", got)
            expect("Sent=0, Received=0, Loss=0 (0% loss)" not in transcripts["U"], "no stray ping")

            # IPv6 on PRI: each unit's link-local address, from its own MAC.
            for n in "ba":
                expect(silent(output_of(units[n].command("netif ipv6set PRI"), "ipv6set PRI")),
                       f"{n}: ipv6set prints nothing", units[n].out)
            shown = output_of(a.command("netif ifconfig"), "ifconfig")
            expect(shown.lstrip().startswith("NetX: Trusted IP Instance: interface PRI") and MAC["a"] in shown and
                   f"IPv6 address: {LINK_LOCAL['a']}/10" in shown and f"IPv4 address: {a.address} " in shown,
                   "ifconfig lists the trusted instance with PRI's addresses", shown)
            again = output_of(a.command("netif ipv6set PRI"), "ipv6set PRI")
            expect("IPv6 is already enabled and initialized\n" in again, "a second ipv6set is refused", again)
            expect(output_of(a.command("netif ifconfig PRI"), "ifconfig PRI").count("IPv6 address:") == 1,
                   "and sets no address", a.out)
            added = output_of(a.command("netif ifconfig PRI add 2001:db8::2/64"), "/64")
            shown = output_of(a.command("netif ifconfig PRI"), "ifconfig PRI")
            expect("IPv6 address: 2001:db8::2/64" in shown, "the added address shows", added + shown)

            # ping6 between the units, the target typed in upper case.
            typed = LINK_LOCAL["b"].upper()
            got = output_of(a.command(f"netif ping6 PRI {typed} 3", timeout=60), typed)
            expect(f"Ping {LINK_LOCAL['b']} with 4 bytes of data:" in got and
                   got.count(f"Reply 4 bytes from {LINK_LOCAL['b']}.") == 3 and
                   f"Ping statistics for {LINK_LOCAL['b']} ---\n    Packets: Sent=3, Received=3, Loss=0 (0% loss)"
                   in got and typed not in got, "ping6 A to B", got)
            icmp = tshark(os.path.join(tmp, "a.pcap"), ["frame.number", "icmpv6.type", "icmpv6.checksum.status",
                                                        "ipv6.dst", "icmpv6.nd.ns.target_address"],
                          f"icmpv6 and not ipv6.dst == {PEER_LL}", count=8)
            kinds = [int(r["icmpv6.type"]) for r in icmp]
            ns_b = [i for i, r in enumerate(icmp) if r["icmpv6.type"] == "135" and
                    r["icmpv6.nd.ns.target_address"] == LINK_LOCAL["b"]]
            expect(ns_b and 136 in kinds and 128 in kinds and ns_b[0] < kinds.index(128) and
                   kinds.index(136) < kinds.index(128) and kinds.count(128) == 3 and kinds.count(129) == 3,
                   "in A's capture neighbour discovery comes before the echoes", icmp)
            expect(all(r["icmpv6.checksum.status"] == "1" for r in icmp), "every ICMPv6 checksum is good", icmp)

            # Nobody holds the target: each request times out, at once followed by the next.
            got = output_of(a.command("netif ping6 PRI fe80::99 3", timeout=60), "fe80::99 3")
            expect(got.count("Request timed out. NO RESPONSE!!") == 3 and "Loss=3 (100% loss)" in got,
                   "ping6 of nobody", got)
            got = output_of(a.command(f"netif ping6 PRI {LINK_LOCAL['b']} 0"), " 0")
            expect("Sent=0, Received=0, Loss=0 (0% loss)" in got and "Reply" not in got, "ping6 count 0", got)

            # The peer answers a ping6 the same way, and A answers the peer's.
            got = output_of(a.command(f"netif ping6 PRI {PEER_LL} 2", timeout=60), f"{PEER_LL} 2")
            expect(got.count(f"Reply 4 bytes from {PEER_LL}.") == 2 and "Sent=2, Received=2" in got,
                   "ping6 A to the peer", got)
            peer.send(Ether(dst=MAC["a"], src=PEER_MAC) / IPv6(src=PEER_LL, dst=LINK_LOCAL["a"]) /
                      ICMPv6EchoRequest(id=7, seq=9, data=b"peer"))
            deadline = time.monotonic() + 20
            replies = []
            while time.monotonic() < deadline and not replies:
                replies = [f for f in responder.taken(ICMPv6EchoReply) if f[IPv6].src == LINK_LOCAL["a"] and
                           f[ICMPv6EchoReply].id == 7]
                time.sleep(0.2)
            expect(replies and replies[0][ICMPv6EchoReply].seq == 9 and replies[0][ICMPv6EchoReply].data == b"peer",
                   "A answers the peer's echo request", [f.summary() for f in responder.frames[-10:]])

            # Default routers by hand, and forwarding.
            expect(silent(output_of(a.command("netif gw6 PRI add fe80::1"), "fe80::1")), "gw6 add", a.out)
            got = output_of(a.command("netif gw6 PRI"), "gw6 PRI")
            expect("\tdefault router associated to NetX: Trusted IP Instance PRI: fe80::1/64\n" in got, "gw6 get", got)
            a.command("netif gw6 PRI del fe80::1")
            expect("gateway getting failed!!\n" in output_of(a.command("netif gw6 PRI"), "gw6 PRI"),
                   "gw6 after del", a.out)
            expect(silent(output_of(a.command("netif forward PRI enable"), "enable")), "forward enable", a.out)
            expect(silent(output_of(a.command("netif forward PRI disable"), "disable")), "forward disable", a.out)

            check_advertisements(a, os.path.join(tmp, "a.pcap"), responder, expect)
        finally:
            responder.stop = True
            responder.join(timeout=5)
            peer.close()
            for u in units.values():
                u.stop()
    return report(failures)


def check_advertisements(a, capture, responder, expect):
    def advertisements(count, timeout=40):
        return tshark(capture, RA_FIELDS, "icmpv6.type == 134", count=count, timeout=timeout)

    got = output_of(a.command("radvd start PRI 10 2001:db8::/64 86400 14400"), "14400")
    expect("failed" not in got, "radvd start", got)
    ras = advertisements(3)
    if expect(len(ras) >= 3, "three advertisements within 20 s", ras):
        times = [float(r["frame.time_epoch"]) for r in ras[:3]]
        expect(all(abs(t2 - t1 - 10) <= 0.5 for t1, t2 in zip(times, times[1:])), "one every 10 s", times)
    want = {"frame.len": "110", "eth.dst": "33:33:00:00:00:01", "eth.src": "02:00:00:00:0a:01",
            "ipv6.src": LINK_LOCAL["a"], "ipv6.dst": "ff02::1", "ipv6.hlim": "255", "icmpv6.checksum.status": "1",
            "icmpv6.nd.ra.cur_hop_limit": "64", "icmpv6.nd.ra.router_lifetime": "90", "icmpv6.opt.prefix": "2001:db8::",
            "icmpv6.opt.prefix.length": "64", "icmpv6.opt.prefix.flag.l": "True", "icmpv6.opt.prefix.flag.a": "True",
            "icmpv6.opt.prefix.valid_lifetime": "86400", "icmpv6.opt.prefix.preferred_lifetime": "14400",
            "icmpv6.opt.linkaddr": "02:00:00:00:0a:01"}
    for r in ras[:3]:
        for k, v in want.items():
            # tshark writes flags as 1 or True by version.
            expect(r.get(k) == v or (v == "True" and r.get(k) == "1"), f"advertisement {k} = {v}", r)
    # The peer parses the same advertisement and finds its checksum right.
    peer_ras = responder.taken(ICMPv6ND_RA)
    if expect(peer_ras, "the peer hears the advertisements"):
        f = peer_ras[0]
        ra = f[ICMPv6ND_RA]
        raw = bytes(ra)
        expect(in6_chksum(58, f[IPv6], raw[:2] + b"\0\0" + raw[4:]) == ra.cksum, "the peer checks the checksum",
               f.show(dump=True))
        expect(ra.routerlifetime == 90 and ra.chlim == 64 and f[ICMPv6NDOptPrefixInfo].prefix == "2001:db8::" and
               f[ICMPv6NDOptPrefixInfo].validlifetime == 86400 and f[ICMPv6NDOptPrefixInfo].preferredlifetime == 14400
               and f[ICMPv6NDOptSrcLLAddr].lladdr == MAC["a"], "the peer's view of the advertisement",
               f.show(dump=True))

    got = normal(a.command("radvd state"))
    expect("***** radvd is running!!!" in got and "   <Interfaces list for RA message sending>" in got and
           re.search(r"\tPRI\tinstance: NetX: Trusted IP Instance \(ID \d+\)", got), "radvd state running", got)
    a.command("radvd end")
    expect("***** radvd is not started.\n" in output_of(a.command("radvd state"), "state"), "state after end", a.out)
    expect(silent(output_of(a.command("radvd end"), "end")), "a second end prints nothing", a.out)

    # Lifetimes: preferred above valid goes out as valid; interval 0 once with router lifetime
    # 1; interval 8000 with 65,535 (never wrapped); the infinite lifetime as it is.
    for line, field, value in (("radvd start PRI 5 2001:db8:5::/64 86400 100000", "icmpv6.opt.prefix.preferred_lifetime",
                                "86400"),
                               ("radvd start PRI 0 2001:db8:6::/64 600 300", "icmpv6.nd.ra.router_lifetime", "1"),
                               ("radvd start PRI 8000 2001:db8:7::/64 600 300", "icmpv6.nd.ra.router_lifetime",
                                "65535"),
                               # The top lifetime (infinite) is taken whole.
                               ("radvd start PRI 5 2001:db8:8::/64 4294967295 4294967295",
                                "icmpv6.opt.prefix.valid_lifetime", "4294967295")):
        prefix = line.split()[4].split("/")[0]
        a.command(line)
        rows = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not rows:
            rows = [r for r in advertisements(0, 0) if r["icmpv6.opt.prefix"] == prefix]
            time.sleep(0.3)
        expect(rows and rows[0][field] == value, f"{line}: {field} {value}", rows)
        if prefix == "2001:db8:6::":
            # The thread counts on from the earlier start; wait past two seconds: no second one.
            time.sleep(2.5)
            rows = [r for r in advertisements(0, 0) if r["icmpv6.opt.prefix"] == prefix]
            expect(len(rows) == 1, "interval 0 sends one advertisement only", rows)

    # Starts alternating between two records every 100 ms with interval 1: each advertisement
    # carries one start's record whole.
    records = {"2001:db8:1::": ("1000", "500"), "2001:db8:2::": ("2000", "1500")}
    before = len(advertisements(0, 0))
    for i in range(30):
        prefix = list(records)[i % 2]
        valid, preferred = records[prefix]
        a.command(f"radvd start PRI 1 {prefix}/64 {valid} {preferred}")
        time.sleep(0.1)
    time.sleep(2.5)
    a.command("radvd end")
    rows = advertisements(0, 0)[before:]
    expect(len(rows) >= 30, "every start sent one", len(rows))
    mixed = [r for r in rows if records.get(r["icmpv6.opt.prefix"]) !=
             (r["icmpv6.opt.prefix.valid_lifetime"], r["icmpv6.opt.prefix.preferred_lifetime"])]
    expect(not mixed, "no advertisement mixes two starts", mixed[:5])


def report(failures):
    for f in failures:
        print("FAIL:", f)
    print("modules program test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
