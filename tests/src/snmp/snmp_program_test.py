#!/usr/bin/python3
"""Booted units answered by net-snmp's tools: the start-up step, reads, the walk against the table
of the groups that stand, Sets, access (a wrong, missing or unconfigured community, SNMPv3), two
units side by side, and a unit whose UDP port another process holds.

Usage: snmp_program_test.py STATIONFW"""

import hashlib
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import Piped, Unit, unit_address, write_bootparams  # noqa: E402

COMMUNITY = "fld-Comm-7"
OFFSET = random.randint(20000, 40000)
PORT = 161 + OFFSET
NO_OBJECT = "No Such Object available on this agent at this OID"
NO_INSTANCE = "No Such Instance currently exists at this OID"
END_V2 = "No more variables left in this MIB View (It is past the end of the MIB tree)"
SYS_DESCR = ".1.3.6.1.2.1.1.1"
IF_PHYS = ".1.3.6.1.2.1.2.2.1.6"
VCA = ".1.3.6.1.4.1.99917.1.5"

# The walk of a unit whose groups stand so far: OID, name, kind and access from the group tables.
WALK = [
    (SYS_DESCR, "sysDescr", "STRING", "r"),
    (IF_PHYS + ".20", "ifPhysAddress.20", "Hex-STRING", "r"),
    (VCA + ".3", "vcaLogMode", "INTEGER", "rw"),
    (VCA + ".4.1.1.1", "vcaTxPeriod.1", "Gauge32", "rw"),
    (VCA + ".4.1.1.2", "vcaTxPeriod.2", "Gauge32", "rw"),
    (VCA + ".4.1.2.1", "vcaFrameLen.1", "Gauge32", "rw"),
    (VCA + ".4.1.2.2", "vcaFrameLen.2", "Gauge32", "rw"),
    (VCA + ".4.1.3.1", "vcaTxEnabled.1", "INTEGER", "rw"),
    (VCA + ".4.1.3.2", "vcaTxEnabled.2", "INTEGER", "rw"),
    (VCA + ".5", "vcaConfigSaveStatus", "INTEGER", "rw"),
]

# Sets and what they answer: a read-only object, and VCA variables no application provides.
SETS = [
    (SYS_DESCR + ".0", "s", "x", "notWritable"),
    (VCA + ".3", "i", "1", "wrongValue"),
    (VCA + ".3", "i", "300", "wrongValue"),
    (VCA + ".4.1.1.1", "u", "5", "wrongValue"),
    (VCA + ".4.1.3.1", "i", "1", "wrongValue"),
    (VCA + ".4.1.3.1", "i", "7", "wrongValue"),
    (VCA + ".4.1.3.2", "i", "1", "wrongValue"),
    (VCA + ".4.1.3.1", "s", "x", "wrongType"),
    (VCA + ".5", "i", "2", "wrongValue"),
]


def tool(name, address, *args, version="-v2c", community=COMMUNITY):
    r = subprocess.run([name, version, "-c", community, "-On", "-t", "3", "-r", "0", f"udp:{address}:{PORT}", *args],
                       capture_output=True, text=True, timeout=60)
    return r.stdout + r.stderr


def hex_mac(text):
    return " ".join(text.upper().split(":"))


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what, context=""):
        if not condition:
            self.failures.append(f"{what}\n--- context:\n{context[-3000:]}\n---")


def boot(program, tmp, name, params):
    unit = Unit(program, os.path.join(tmp, name), extra_params=params, logins=False,
                args=("--port-offset", str(OFFSET)))
    return unit


def main():
    program = sys.argv[1]
    digest = hashlib.sha256(COMMUNITY.encode()).hexdigest()
    c = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        units = {
            "a": boot(program, tmp, "a", [f"snmp_community_sha256={digest}", "ethaddr=02:11:22:33:44:55",
                                           "uboot_version=2024.01-v2x"]),
            "b": boot(program, tmp, "b", [f"snmp_community_sha256={digest}", "ethaddr=02:aa:bb:cc:dd:ee"]),
            "none": boot(program, tmp, "none", []),
        }
        # A unit whose port another process holds: socat listens there before it boots.
        held_state = os.path.join(tmp, "held")
        held_address = unit_address()
        params = write_bootparams(held_state, held_address, [f"snmp_community_sha256={digest}"], logins=False)
        socat = Piped(["socat", "-u", f"UDP-RECV:{PORT},bind={held_address}", "-"])
        time.sleep(0.5)
        held = Unit(program, held_state, bootparams=False,
                    args=("--bootparams", params, "--port-offset", str(OFFSET)))
        held.address = held_address
        try:
            for unit in [*units.values(), held]:
                c.expect(unit.read_until("Initializing FTP server ... OK", timeout=60), "the unit boots", unit.out)
                seq = unit.out.replace("\r", "")
                c.expect("Initializing SNMP agent ... OK\nInitializing HSM ... " in seq,
                         "the SNMP step says OK at its place", seq)
            c.expect(held.read_until("snmp_start failed, status=", timeout=30),
                     "a port held by another process is logged", held.out)
            c.expect("Timeout" in tool("snmpget", held.address, SYS_DESCR + ".0"), "that unit has no agent")

            a, b = units["a"].address, units["b"].address
            descr = 'STRING: "SDK: sdk-4.11.0-wn, HSM: 2.0.1-17#OPEN#ISO7816, U-BOOT: 2024.01-v2x, GNSS: N/A"'
            out = tool("snmpget", a, SYS_DESCR + ".0", SYS_DESCR)
            c.expect(out.count(descr) == 2, "sysDescr with and without .0", out)
            out = tool("snmpget", a, ".1.3.6.1.2.1.1.10.0")
            c.expect(NO_OBJECT in out, "1.3.6.1.2.1.1.10.0 is no object", out)
            out = tool("snmpget", b, SYS_DESCR + ".0")
            c.expect("U-BOOT: N/A" in out, "without uboot_version the item reads N/A", out)
            out = tool("snmpget", a, IF_PHYS + ".20", IF_PHYS + ".7")
            c.expect(f"Hex-STRING: {hex_mac('02:11:22:33:44:55')}" in out, "ifPhysAddress.20 is ethaddr", out)
            c.expect(NO_INSTANCE in out, "ifPhysAddress.7 is no instance", out)
            out = tool("snmpget", b, IF_PHYS + ".20")
            c.expect(f"Hex-STRING: {hex_mac('02:aa:bb:cc:dd:ee')}" in out, "the other unit answers its own", out)

            walk = tool("snmpwalk", a, ".1.3.6.1")
            got = [line.split(" = ")[0] for line in walk.splitlines() if " = " in line]
            c.expect(got[:-1] == [w[0] for w in WALK], "the walk lists the table's objects in order", walk)
            c.expect(walk.rstrip().endswith(END_V2), "the walk ends past the end of the MIB", walk)
            c.expect("not increasing" not in walk, "OIDs rise", walk)
            for oid, name, kind, _ in WALK:
                c.expect(f"{oid} = {kind}:" in walk, f"{name} is a {kind}", walk)
            bulk = tool("snmpbulkwalk", a, ".1.3.6.1")
            c.expect(bulk == walk, "snmpbulkwalk gives the same list", bulk)
            v1 = tool("snmpwalk", a, ".1.3.6.1", version="-v1")
            c.expect(v1.rstrip().endswith("End of MIB") and v1.count(" = ") == len(WALK), "a v1 walk", v1)

            for oid, kind, value, answer in SETS:
                out = tool("snmpset", a, oid, kind, value)
                c.expect(answer in out, f"set {oid} {kind} {value} answers {answer}", out)
            out = tool("snmpget", a, VCA + ".3", VCA + ".4.1.3.1")
            c.expect(f"{VCA}.3 = INTEGER: 0" in out and f"{VCA}.4.1.3.1 = INTEGER: 2" in out,
                     "VCA reads 0 (false) with no hook", out)
            c.expect(descr in tool("snmpget", a, SYS_DESCR + ".0"), "sysDescr stays", "")

            out = tool("snmpget", a, SYS_DESCR + ".0", community="wrong")
            c.expect("authorizationError (access denied to that object)" in out, "a wrong community on v2c", out)
            out = tool("snmpget", a, SYS_DESCR + ".0", community="wrong", version="-v1")
            c.expect("Timeout: No Response from" in out, "a wrong community on v1 gets no answer", out)
            r = subprocess.run(["snmpget", "-v3", "-l", "noAuthNoPriv", "-u", COMMUNITY, "-On", "-t", "2", "-r", "0",
                                f"udp:{a}:{PORT}", SYS_DESCR + ".0"], capture_output=True, text=True, timeout=60)
            c.expect("Timeout" in r.stdout + r.stderr, "SNMPv3 gets no answer", r.stdout + r.stderr)
            out = tool("snmpget", units["none"].address, SYS_DESCR + ".0")
            c.expect("authorizationError" in out, "a unit without a community refuses", out)
            for unit in [*units.values(), held]:
                c.expect(unit.alive(), "the unit runs on", unit.out)
        finally:
            for unit in [*units.values(), held]:
                unit.stop()
            socat.stop()
    for f in c.failures:
        print("FAIL:", f)
    print(f"{0 if c.failures else 1} passed, {1 if c.failures else 0} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
