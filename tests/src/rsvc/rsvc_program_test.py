#!/usr/bin/python3
"""The remote-service group and the bridge's commands on booted units, answered by net-snmp's
tools: a dormant unit (no "rsvc_port", no "zwb_test") refuses every daemon Set and cannot enable
the bridge; a unit with both takes the forwarding row's settings (the Counter64 protocol id in a
SetRequest this test encodes, which snmpset cannot send), keeps a row's old status when its
activation fails (the V2X radio service is not in the program yet), and has "zwb" on the console
and the first telnet instance only.

Usage: rsvc_program_test.py STATIONFW"""

import hashlib
import os
import random
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import Unit, telnet_login, wait_listening  # noqa: E402

COMMUNITY = "rsvc-Comm-3"
OFFSET = random.randint(20000, 40000)
PORT = 161 + OFFSET
RSVC = ".1.3.6.1.4.1.99917.1.7"
DEST = RSVC + ".2.1"
FWD = RSVC + ".3.2.1"
BRIDGE = RSVC + ".3.3"


def tool(name, address, *args):
    r = subprocess.run([name, "-v2c", "-c", COMMUNITY, "-On", "-t", "3", "-r", "0", f"udp:{address}:{PORT}", *args],
                       capture_output=True, text=True, timeout=60)
    return r.stdout + r.stderr


def tlv(tag, body):
    n = len(body)
    length = bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + length + body


def ber_int(tag, value):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=False)
    return tlv(tag, body)


def ber_oid(text):
    arcs = [int(a) for a in text.strip(".").split(".")]
    body = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        while arc > 0x7F:
            arc >>= 7
            chunk.insert(0, 0x80 | (arc & 0x7F))
        body += bytes(chunk)
    return tlv(0x06, bytes(body))


def counter64_set(address, oid, value):
    """A v2c SetRequest of one Counter64 binding; the answer's error status."""
    binding = tlv(0x30, ber_oid(oid) + ber_int(0x46, value))
    pdu = tlv(0xA3, ber_int(0x02, 4711) + ber_int(0x02, 0) + ber_int(0x02, 0) + tlv(0x30, binding))
    message = tlv(0x30, ber_int(0x02, 1) + tlv(0x04, COMMUNITY.encode()) + pdu)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(5)
        s.sendto(message, (address, PORT))
        answer = s.recv(2048)
    # The answer's PDU: request id, then the error status (a one-byte INTEGER).
    at = answer.index(b"\xa2")
    at += 2 if answer[at + 1] < 128 else 2 + (answer[at + 1] & 0x7F)
    at += 2 + answer[at + 1]   # request id
    return answer[at + 2]


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what, context=""):
        if not condition:
            self.failures.append(f"{what}\n--- context:\n{context[-3000:]}\n---")


def main():
    program = sys.argv[1]
    digest = hashlib.sha256(COMMUNITY.encode()).hexdigest()
    c = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        common = [f"snmp_community_sha256={digest}"]
        dormant = Unit(program, os.path.join(tmp, "dormant"), extra_params=common,
                       args=("--port-offset", str(OFFSET)))
        live = Unit(program, os.path.join(tmp, "live"), extra_params=[*common, "rsvc_port=7100", "zwb_test=1"],
                    args=("--port-offset", str(OFFSET)))
        units = [dormant, live]
        try:
            for unit in units:
                c.expect(unit.wait_ready(timeout=90), "the unit boots", unit.out)
            d, a = dormant.address, live.address

            # Dormant: every daemon Set is refused and opens nothing; the Gets read 0.
            for oid, kind, value in [(DEST, "a", "127.0.0.1"), (FWD + ".3.1", "u", "7001"), (FWD + ".4.1", "i", "1"),
                                     (FWD + ".5.1", "i", "0"), (FWD + ".2.1", "i", "1")]:
                out = tool("snmpset", d, oid, kind, value)
                c.expect("wrongValue" in out, f"dormant: set {oid} is wrongValue", out)
            out = tool("snmpget", d, DEST, FWD + ".2.1", FWD + ".3.1", FWD + ".6.1")
            for want in ["IpAddress: 0.0.0.0", "INTEGER: 0", "Gauge32: 0", "Counter64: 0"]:
                c.expect(want in out, f"dormant: a Get reads {want}", out)
            # The bridge is not ready: enabling it fails; its settings read their defaults and
            # values out of range are refused.
            start = len(dormant.out)
            out = tool("snmpset", d, BRIDGE + ".1", "i", "1")
            c.expect("genErr" in out, "dormant: enabling the bridge is genErr", out)
            c.expect(dormant.read_until("(zorvek_wave_bridge.c) zwb_start: Zorvek WAVE Bridge is not ready", start),
                     "dormant: the bridge says it is not ready", dormant.out[start:])
            out = tool("snmpget", d, BRIDGE + ".1", BRIDGE + ".2", BRIDGE + ".3")
            c.expect(f"{BRIDGE}.1 = INTEGER: 2" in out and f"{BRIDGE}.2 = INTEGER: 2" in out
                     and f"{BRIDGE}.3 = INTEGER: 10" in out, "dormant: the bridge reads false, 2 and 10", out)
            for oid, value in [(BRIDGE + ".3", "4095"), (BRIDGE + ".2", "65537"), (BRIDGE + ".2", "3")]:
                out = tool("snmpset", d, oid, "i", value)
                c.expect("wrongValue" in out, f"set {oid} {value} is wrongValue", out)
            walk = tool("snmpwalk", d, RSVC + ".3.2")
            got = [line.split(" = ")[0] for line in walk.splitlines() if " = " in line]
            c.expect(got == [f"{FWD}.{col}.{row}" for col in range(2, 7) for row in (1, 2)],
                     "the forwarding columns walk rows 1 and 2", walk)

            # Live: the row's settings are taken, the protocol id through a Counter64 Set.
            for oid, kind, value, then in [(DEST, "a", "127.0.0.1", "IpAddress: 127.0.0.1"),
                                           (FWD + ".3.1", "u", "7001", "Gauge32: 7001"),
                                           (FWD + ".4.1", "i", "1", "INTEGER: 1"),
                                           (FWD + ".5.1", "i", "0", "INTEGER: 0"),
                                           (FWD + ".3.5", "u", "7005", "Gauge32: 7005")]:
                out = tool("snmpset", a, oid, kind, value)
                c.expect(then in out, f"live: set {oid} {value}", out)
                c.expect(f"{oid} = {then}" in tool("snmpget", a, oid), f"live: {oid} reads {then}", out)
            c.expect(counter64_set(a, FWD + ".6.1", 0x88B5) == 0, "live: the Counter64 Set succeeds")
            out = tool("snmpget", a, FWD + ".6.1")
            c.expect("Counter64: 34997" in out, "live: the protocol id reads back", out)
            for oid, value in [(FWD + ".2.1", "7"), (FWD + ".5.1", "1"), (FWD + ".3.1", "65536")]:
                out = tool("snmpset", a, oid, "u" if oid.endswith(".3.1") else "i", value)
                c.expect("wrongValue" in out, f"live: set {oid} {value} is wrongValue", out)
            start = len(live.out)
            out = tool("snmpset", a, FWD + ".2.1", "i", "4")
            c.expect("INTEGER: 4" in out, "live: status 4 is stored", out)
            c.expect(live.read_until("(rsvc_mib.c) mib_set_rsvcWlanFwdRowStatus: Undefined operation", start),
                     "live: status 4 is an undefined operation", live.out[start:])
            # Without the V2X service an activation fails and leaves the status it had.
            start = len(live.out)
            out = tool("snmpset", a, FWD + ".2.1", "i", "1")
            c.expect("wrongValue" in out, "live: a failed activation answers an error", out)
            c.expect(live.read_until("mib_set_rsvcWlanFwdRowStatus: Error creating a local V2X socket", start),
                     "live: the failed activation is logged", live.out[start:])
            c.expect(f"{FWD}.2.1 = INTEGER: 4" in tool("snmpget", a, FWD + ".2.1"), "live: the old status stays")

            # The bridge's commands: on the console and Telnet1, not on Telnet2.
            table = [
                ("zwb info", ["--info---", "ENABLE :  \t   Disable", "VLAN ID:  \t        10",
                              "WLAN IF:  \t         2", "PROT ID:  \t      86dd"]),
                ("zwb enable ?", ["zwb enable <0/1>   0 - Disable   1 - Enabl1"]),
                ("zwb enable", ["Wrong number of arguments"]),
                ("zwb enable 2", ["'enable' argument value is wrong"]),
                ("zwb vlan_id 4096", ["vlan_id is not vlaid (0x000-0xfff)"]),
                ("zwb vlan_id 4097", ["Failed to set 'vlan_id'"]),
                ("zwb vlan_id", ["Wrong number of arguments"]),
                ("zwb wlan_if 7", ["'wlan_if' argument value is wrong"]),
                ("zwb wlan_if 3", ["Failed to set 'wlan_if'"]),
                ("zwb stats", ["---Ethernet---", "Packets Received:      \t         0", "---V2X---",
                               "Packets Tx Error:       \t         0"]),
                ("help zwb", ["get wlan IF", "get vlan ID"]),
            ]
            for line, wants in table:
                out = live.command(line).replace("\r", "")
                for want in wants:
                    c.expect(want in out, f"console: {line!r} prints {want!r}", out)
            c.expect(wait_listening(a, 23 + OFFSET), "Telnet1 listens")
            ok, out = telnet_login(a, 23 + OFFSET, [line for line, _ in table])
            out = out.replace("\r", "")
            c.expect(ok, "Telnet1 runs the table", out)
            for line, wants in table:
                for want in wants:
                    c.expect(want in out, f"Telnet1: {line!r} prints {want!r}", out)
            help_lines = [l for l in out.splitlines() if "wlan_if" in l or "vlan_id" in l]
            c.expect(any("wlan_if" in l and "get wlan IF" in l for l in help_lines)
                     and any("vlan_id" in l and "get vlan ID" in l for l in help_lines),
                     "each help text beside its own command", out)
            c.expect(wait_listening(a, 1123 + OFFSET), "Telnet2 listens")
            ok, out = telnet_login(a, 1123 + OFFSET, ["zwb info"])
            c.expect('Invalid command "zwb"' in out, "Telnet2 has no zwb", out)
            # Enabling fails without the V2X service and leaves the bridge disabled.
            start = len(live.out)
            live.command("zwb enable 1")
            c.expect(live.read_until("Zorvek WAVE Bridge control init failed, rc=5", start),
                     "enabling without the V2X service fails", live.out[start:])
            c.expect("ENABLE :  \t   Disable" in live.command("zwb info").replace("\r", ""), "the bridge stays off")
            for unit in units:
                c.expect(unit.alive(), "the unit runs on", unit.out)
        finally:
            for unit in units:
                unit.stop()
    for f in c.failures:
        print("FAIL:", f)
    print(f"{0 if c.failures else 1} passed, {1 if c.failures else 0} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
