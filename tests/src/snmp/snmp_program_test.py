#!/usr/bin/python3
"""Booted units answered by net-snmp's tools: the start-up step, reads (the description with the
GNSS receiver's version or without a receiver), the walk against the table of the groups that
stand, Sets each read back (the navigation group's ranges and address order, its save), access (a
wrong, missing or unconfigured community, SNMPv3), two units side by side, and a unit whose UDP
port another process holds.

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
NAV = ".1.3.6.1.4.1.99917.1.6"
RSVC = ".1.3.6.1.4.1.99917.1.7"
GNSS_VERSION = "BINIMG_4.6.8.1_ARM"   # the receiver model's firmware text
GPSD_ADDRESS, GPSD_PORT = "127.0.0.7", 2950   # unit b's "gpsd_remote"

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
    (NAV + ".2", "navFixAvailable", "INTEGER", "rw"),
    (NAV + ".3", "navDataSource", "INTEGER", "rw"),
    (NAV + ".4", "navGpsdServerPort", "Gauge32", "rw"),
    (NAV + ".5", "navGpsdServerIpAddressType", "INTEGER", "r"),
    (NAV + ".6", "navGpsdServerIpAddressIPv4", "IpAddress", "rw"),
    (NAV + ".7.1", "navSysTimeUpdateEnabled", "INTEGER", "rw"),
    (NAV + ".7.2", "navSysTimePpsSyncEnabled", "INTEGER", "rw"),
    (NAV + ".7.3", "navSysTimeStatus", "INTEGER", "rw"),
    (NAV + ".7.4", "navSysTimeLeapSeconds", "INTEGER", "rw"),
    (NAV + ".7.5", "navSysTimePpsCnt", "Counter32", "r"),
    (NAV + ".7.6", "navSysTimeAccuracy", "INTEGER", "rw"),
    (NAV + ".8", "navConfigSaveStatus", "INTEGER", "rw"),
    (NAV + ".9", "navGnssInputDeviceIndex", "INTEGER", "rw"),
    (NAV + ".10.1", "navGpsSatelliteCnt", "Gauge32", "rw"),
    (NAV + ".10.2", "navGlonassSatelliteCnt", "Gauge32", "rw"),
    (NAV + ".11.1", "navGnssRxBytesCnt", "Counter32", "r"),
    (NAV + ".11.2", "navGnssRxNmeaSentencesCnt", "Counter32", "r"),
    (NAV + ".11.3", "navGnssTxBytesCnt", "Counter32", "r"),
    (NAV + ".11.4", "navGnssTxNmeaSentencesCnt", "Counter32", "r"),
    (NAV + ".11.5", "navGnssRxNmeaSentencesErrorCnt", "Counter32", "r"),
    (NAV + ".11.6", "navGnssTxNmeaSentencesErrorCnt", "Counter32", "r"),
    (NAV + ".12", "navGnssAntennaStatus", "INTEGER", "r"),
    (NAV + ".13.1", "navGnssAntennaOffsetX", "INTEGER", "rw"),
    (NAV + ".13.2", "navGnssAntennaOffsetY", "INTEGER", "rw"),
    (NAV + ".13.3", "navGnssAntennaOffsetZ", "INTEGER", "rw"),
    (RSVC + ".2.1", "rsvcDefaultDestIpAddressIPv4", "IpAddress", "rw"),
    *[(f"{RSVC}.3.2.1.{column}.{row}", f"{name}.{row}", kind, "rw")
      for column, name, kind in [(2, "rsvcWlanFwdRowStatus", "INTEGER"), (3, "rsvcWlanFwdDestPortNumber", "Gauge32"),
                                 (4, "rsvcWlanFwdIfIndex", "INTEGER"), (5, "rsvcWlanFwdFrameType", "INTEGER"),
                                 (6, "rsvcWlanFwdProtocolId", "Counter64")] for row in (1, 2)],
    (RSVC + ".3.3.1", "rsvcWlanBridgeEnabled", "INTEGER", "rw"),
    (RSVC + ".3.3.2", "rsvcWlanBridgeIfIndex", "INTEGER", "rw"),
    (RSVC + ".3.3.3", "rsvcWlanBridgeVlanId", "INTEGER", "rw"),
]

# Sets on unit a, in order, what each answers and what a Get then reads (None: not read). A
# read-only object, VCA variables no application provides, and the navigation group: values its
# accessors cannot hold are refused before them, never cut to their low bits (65,616 would be 80,
# 65,537 would be 1, 258 would be 2).
SETS = [
    (SYS_DESCR + ".0", "s", "x", "notWritable", None),
    (VCA + ".3", "i", "1", "wrongValue", "INTEGER: 0"),
    (VCA + ".3", "i", "300", "wrongValue", "INTEGER: 0"),
    (VCA + ".4.1.1.1", "u", "5", "wrongValue", "Gauge32: 0"),
    (VCA + ".4.1.3.1", "i", "1", "wrongValue", "INTEGER: 2"),
    (VCA + ".4.1.3.1", "i", "7", "wrongValue", "INTEGER: 2"),
    (VCA + ".4.1.3.2", "i", "1", "wrongValue", "INTEGER: 2"),
    (VCA + ".4.1.3.1", "s", "x", "wrongType", "INTEGER: 2"),
    (VCA + ".5", "i", "2", "wrongValue", "INTEGER: 0"),
    (NAV + ".4", "u", "2951", "Gauge32: 2951", "Gauge32: 2951"),
    (NAV + ".4", "u", "65536", "wrongValue", "Gauge32: 2951"),
    (NAV + ".4", "u", "65616", "wrongValue", "Gauge32: 2951"),
    (NAV + ".4", "i", "80", "wrongType", "Gauge32: 2951"),
    (NAV + ".6", "a", "127.0.0.9", "IpAddress: 127.0.0.9", "IpAddress: 127.0.0.9"),
    (NAV + ".9", "i", "65537", "wrongValue", "INTEGER: 1"),
    (NAV + ".9", "i", "-1", "wrongValue", "INTEGER: 1"),
    (NAV + ".2", "i", "1", "INTEGER: 1", "INTEGER: 1"),
    (NAV + ".2", "i", "3", "wrongValue", "INTEGER: 1"),
    (NAV + ".3", "i", "258", "wrongValue", "INTEGER: 0"),
    (NAV + ".13.1", "i", "-150", "INTEGER: -150", "INTEGER: -150"),
    (NAV + ".5", "i", "1", "notWritable", "INTEGER: 1"),
    (NAV + ".7.5", "u", "5", "notWritable", None),
    (NAV + ".8", "i", "1", "wrongValue", None),
    (NAV + ".8", "i", "2", "INTEGER: 2", None),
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


def boot(program, tmp, name, params, args=()):
    return Unit(program, os.path.join(tmp, name), extra_params=params, logins=False,
                args=("--port-offset", str(OFFSET), *args))


def kinds(walk):
    """A walk's objects with their kinds, without the values (counters move between walks)."""
    return [line.split(":")[0] for line in walk.splitlines() if " = " in line]


def main():
    program = sys.argv[1]
    digest = hashlib.sha256(COMMUNITY.encode()).hexdigest()
    c = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        units = {
            "a": boot(program, tmp, "a", [f"snmp_community_sha256={digest}", "ethaddr=02:11:22:33:44:55",
                                           "uboot_version=2024.01-v2x"], ("--gnss", "default")),
            # No receiver on b: its UART stays silent.
            "b": boot(program, tmp, "b", [f"snmp_community_sha256={digest}", "ethaddr=02:aa:bb:cc:dd:ee",
                                           f"gpsd_remote={GPSD_ADDRESS}:{GPSD_PORT}"]),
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
            descr = f'STRING: "SDK: sdk-4.11.0-wn, HSM: 2.0.1-17#OPEN#ISO7816, U-BOOT: 2024.01-v2x, GNSS: {GNSS_VERSION}"'
            out = tool("snmpget", a, SYS_DESCR + ".0", SYS_DESCR)
            c.expect(out.count(descr) == 2, "sysDescr with and without .0", out)
            out = tool("snmpget", a, ".1.3.6.1.2.1.1.10.0")
            c.expect(NO_OBJECT in out, "1.3.6.1.2.1.1.10.0 is no object", out)
            out = tool("snmpget", b, SYS_DESCR + ".0")
            c.expect("U-BOOT: N/A" in out, "without uboot_version the item reads N/A", out)
            c.expect("GNSS: N/A" in out, "with the receiver silent its item reads N/A", out)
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
            c.expect(kinds(bulk) == kinds(walk), "snmpbulkwalk gives the same list", bulk)
            v1 = tool("snmpwalk", a, ".1.3.6.1", version="-v1")
            v1_objects = [w for w in WALK if w[2] != "Counter64"]   # v1 has no Counter64: a GetNext goes past
            c.expect(v1.rstrip().endswith("End of MIB") and v1.count(" = ") == len(v1_objects), "a v1 walk", v1)

            # b's navigation settings come from its boot parameters, in their own byte order.
            out = tool("snmpget", b, NAV + ".4", NAV + ".6")
            c.expect(f"{NAV}.4 = Gauge32: {GPSD_PORT}" in out and f"{NAV}.6 = IpAddress: {GPSD_ADDRESS}" in out,
                     "the gpsd server of the boot parameters", out)
            for oid, kind, value, answer, then in SETS:
                out = tool("snmpset", a, oid, kind, value)
                c.expect(answer in out, f"set {oid} {kind} {value} answers {answer}", out)
                if then:
                    out = tool("snmpget", a, oid)
                    c.expect(f"{oid} = {then}" in out, f"after set {oid} {kind} {value}, {oid} reads {then}", out)
            c.expect(descr in tool("snmpget", a, SYS_DESCR + ".0"), "sysDescr stays", "")
            # The save ran before its answer: the file holds the values set, the address as text.
            conf = open(os.path.join(tmp, "a", "B", "nav-mib.conf")).read()
            c.expect("navGpsdServerIpAddressIPv4=127.0.0.9\n" in conf and "navGpsdServerPort=2951\n" in conf,
                     "the saved navigation file", conf)
            out = tool("snmpget", b, NAV + ".4", NAV + ".6")
            c.expect(f"Gauge32: {GPSD_PORT}" in out and f"IpAddress: {GPSD_ADDRESS}" in out,
                     "a Set on one unit changes nothing on the other", out)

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
