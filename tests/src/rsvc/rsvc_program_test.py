#!/usr/bin/python3
"""The remote-service group and the bridge's commands on booted units, answered by net-snmp's
tools: a dormant unit (no "rsvc_port", no "zwb_test") refuses every daemon Set and cannot enable
the bridge; a unit with both takes the forwarding row's settings (the Counter64 protocol id in a
SetRequest this test encodes, which snmpset cannot send), keeps a row's old status when its
activation fails (a binding that overlaps an active row's), and has "zwb" on the console and the
first telnet instance only (a table of rows typed on the console's pty and through
Debian's telnet client, as the command-set tests do).

Usage: rsvc_program_test.py STATIONFW"""

import hashlib
import os
import random
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "cli-commands"))
sys.path.insert(0, HERE)
import commands_test as ct  # noqa: E402  (the pexpect sessions: console on a pty, telnet clients)
from rsvc_snmp import BRIDGE, DEST, FWD, RSVC, Agent  # noqa: E402
from stationfw_unit import Unit, unit_address, wait_listening, write_bootparams  # noqa: E402

COMMUNITY = "rsvc-Comm-3"
OFFSET = random.randint(20000, 40000)
SNMP = Agent(COMMUNITY, 161 + OFFSET)
tool = SNMP.tool
counter64_set = SNMP.counter64_set


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what, context=""):
        if not condition:
            self.failures.append(f"{what}\n--- context:\n{context[-3000:]}\n---")


UT1 = ("U", "T1")
# (instances, line typed, lines expected): each usage and failure line of "zwb".
ZWB_ROWS = [
    (("T2",), "zwb info", ['Invalid command "zwb"']),
    (UT1, "zwb info", ["--info---", "ENABLE :  \t   Disable", "VLAN ID:  \t        10", "WLAN IF:  \t         2",
                       "PROT ID:  \t      86dd"]),
    (UT1, "zwb enable", ["Wrong number of arguments"]),
    (UT1, "zwb enable 2", ["'enable' argument value is wrong"]),
    (UT1, "zwb vlan_id", ["Wrong number of arguments"]),
    (UT1, "zwb vlan_id 1 2", ["Wrong number of arguments"]),
    (UT1, "zwb vlan_id 4096", ["vlan_id is not vlaid (0x000-0xfff)"]),
    (UT1, "zwb vlan_id 4097", ["Failed to set 'vlan_id'"]),
    (UT1, "zwb wlan_if", ["Wrong number of arguments"]),
    (UT1, "zwb wlan_if 7", ["'wlan_if' argument value is wrong"]),
    (UT1, "zwb wlan_if 3", ["Failed to set 'wlan_if'"]),
    (UT1, "zwb stats", ["---Ethernet---", "Packets Received:      \t         0", "---V2X---",
                        "Packets Tx Error:       \t         0"]),
]
# (line typed up to its '?', lines expected): the usages, and the help of each subcommand.
ZWB_USAGES = [
    ("zwb enable ?", ["zwb enable <0/1>   0 - Disable   1 - Enabl1"]),
    ("zwb stats ?", ["zwb stats"]),
    ("zwb info ?", ["zwb info"]),
    ("zwb wlan_if ?", ["zwb wlan_if <wlan if>"]),
    ("zwb vlan_id ?", ["zwb vlan_id <vlan_id>"]),
]


def zwb_commands(c, sessions):
    for instances, line, expected in ZWB_ROWS:
        for name in instances:
            got = ct.lines_of(sessions[name].run(line))
            c.expect(all(e in got for e in expected), f"{name}: {line!r} prints {expected}", "\n".join(got))
    for name in UT1:
        for line, expected in ZWB_USAGES:
            got = ct.lines_of(sessions[name].usage(line))
            c.expect(all(e in got for e in expected), f"{name}: {line!r} shows {expected}", "\n".join(got))
        shown = sessions[name].usage("zwb ?")
        c.expect(re.search(r"wlan_if\s+get wlan IF", shown) and re.search(r"vlan_id\s+get vlan ID", shown),
                 f"{name}: each help text beside its own command", shown)


def main():
    program = sys.argv[1]
    digest = hashlib.sha256(COMMUNITY.encode()).hexdigest()
    c = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        common = [f"snmp_community_sha256={digest}"]
        dormant = Unit(program, os.path.join(tmp, "dormant"), extra_params=common,
                       args=("--port-offset", str(OFFSET)))
        a = unit_address()
        params = write_bootparams(os.path.join(tmp, "live"), a, [*common, "rsvc_port=7100", "zwb_test=1"])
        live = ct.spawn_unit(os.path.join(tmp, "live"), ["--bootparams", params, "--port-offset", str(OFFSET)])
        sessions = {}
        try:
            c.expect(dormant.wait_ready(timeout=90), "the dormant unit boots", dormant.out)
            ct.wait_booted(live)
            console = sessions["U"] = ct.Session("U", live)
            d = dormant.address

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
            for oid, kind, value in [(FWD + ".2.1", "i", "7"), (FWD + ".5.1", "i", "1"), (FWD + ".3.1", "u", "65536")]:
                out = tool("snmpset", a, oid, kind, value)
                c.expect("wrongValue" in out, f"live: set {oid} {value} is wrongValue", out)
            out = tool("snmpset", a, FWD + ".2.1", "i", "4")
            c.expect("INTEGER: 4" in out, "live: status 4 is stored", out)
            c.expect(console.sees("(rsvc_mib.c) mib_set_rsvcWlanFwdRowStatus: Undefined operation"),
                     "live: status 4 is an undefined operation")
            # Row 1 becomes active; row 2 with the same binding fails to activate and keeps status 4.
            out = tool("snmpset", a, FWD + ".2.1", "i", "1")
            c.expect("INTEGER: 1" in out, "live: row 1 becomes active", out)
            for oid, kind, value in [(FWD + ".4.2", "i", "1"), (FWD + ".5.2", "i", "0"), (FWD + ".2.2", "i", "4")]:
                tool("snmpset", a, oid, kind, value)
            c.expect(counter64_set(a, FWD + ".6.2", 0x88B5) == 0, "live: row 2's protocol id")
            out = tool("snmpset", a, FWD + ".2.2", "i", "1")
            c.expect("wrongValue" in out, "live: a failed activation answers an error", out)
            c.expect(console.sees("mib_set_rsvcWlanFwdRowStatus: Error creating a local V2X socket"),
                     "live: the failed activation is logged")
            c.expect(f"{FWD}.2.2 = INTEGER: 4" in tool("snmpget", a, FWD + ".2.2"), "live: the old status stays")

            # The bridge's commands: on the console and Telnet1, not on Telnet2.
            for name, port in [("T1", 23), ("T2", 1123)]:
                c.expect(wait_listening(a, port + OFFSET), f"{name} listens")
                sessions[name] = ct.telnet(a, port + OFFSET)
                sessions[name].name = name
            zwb_commands(c, sessions)
            console.run("zwb vlan_id 11")
            c.expect("VLAN ID:  \t        11" in ct.lines_of(sessions["T1"].run("zwb info")),
                     "the VLAN id set on the console reads 11 on Telnet1")
            # With the V2X service the bridge starts and stops.
            c.expect("zwb is enabled" in console.run("zwb enable 1"), "zwb enable 1")
            c.expect("ENABLE :  \t    Enable" in ct.lines_of(console.run("zwb info")), "the bridge is on",
                     console.last)
            c.expect("zwb is disabled" in console.run("zwb enable 0"), "zwb enable 0")
            c.expect(dormant.alive() and live.isalive(), "the units run on")
        finally:
            for session in sessions.values():
                if session.name != "U":
                    session.child.close(force=True)
            dormant.stop()
            live.terminate(force=True)
    for f in c.failures:
        print("FAIL:", f)
    print(f"{0 if c.failures else 1} passed, {1 if c.failures else 0} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
