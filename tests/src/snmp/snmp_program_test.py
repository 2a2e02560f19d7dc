#!/usr/bin/python3
"""Booted units answered by net-snmp's tools: the start-up step, reads (the description with the
GNSS receiver's version or without a receiver, which is asked once, the interface addresses), the walk against the
table of the groups, Sets each read back (the WLAN group's kinds, look-up tables and save, the
navigation group's ranges and address order, its save, the VCA group's diversity rule), access (a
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
from stationfw_unit import (PASSWORD, USER, Piped, Unit, ftp_delete, ftp_get, ftp_put, unit_address,  # noqa: E402
                            write_bootparams)

COMMUNITY = "fld-Comm-7"
OFFSET = random.randint(20000, 40000)
PORT = 161 + OFFSET
FTP_PORT = 21 + OFFSET
# A save answers once the file is on the flash: a slow machine's block rewrites take seconds.
SAVE_WAIT = 30
# FTP alone (no console or telnet login), to reach the units' B: while they run.
FTP_LOGIN = [f"ftp_admin_user={USER}", f"ftp_admin_sha256={hashlib.sha256(PASSWORD.encode()).hexdigest()}"]
NO_OBJECT = "No Such Object available on this agent at this OID"
NO_INSTANCE = "No Such Instance currently exists at this OID"
END_V2 = "No more variables left in this MIB View (It is past the end of the MIB tree)"
SYS_DESCR = ".1.3.6.1.2.1.1.1"
IF_PHYS = ".1.3.6.1.2.1.2.2.1.6"
WLAN = ".1.3.6.1.4.1.99917.1.1"
VCA = ".1.3.6.1.4.1.99917.1.5"
NAV = ".1.3.6.1.4.1.99917.1.6"
RSVC = ".1.3.6.1.4.1.99917.1.7"
GNSS_VERSION = "BINIMG_4.6.8.1_ARM"   # the receiver model's firmware text
GPSD_ADDRESS, GPSD_PORT = "127.0.0.7", 2950   # unit b's "gpsd_remote"

# The WLAN group's objects: arcs under WLAN, name, rows (0: scalar), kind as net-snmp prints it,
# access. MAC addresses print as hexadecimal, the look-up table text as a string.
WLAN_OBJECTS = [
    (".2.1.0", "wlanConfigSaveStatus", 0, "INTEGER", "rw"),
    *[(f".3.1.1.{n}", name, 2, kind, "rw") for n, name, kind in [
        (1, "wlanDefaultTxDataRate", "INTEGER"), (2, "wlanDefaultTxPower", "INTEGER"),
        (3, "wlanRandomBackoffEnabled", "INTEGER"), (4, "wlanMacAddress", "Hex-STRING"),
        (5, "wlanTxSaOverrideEnabled", "INTEGER"), (6, "wlanRxUcastDaFilterEnabled", "INTEGER"),
        (7, "wlanShortRetryLimit", "INTEGER"), (8, "wlanDefaultTxPowerDbm8", "INTEGER"),
        (9, "wlanQosDataEnabled", "INTEGER"), (10, "wlanBssid", "Hex-STRING")]],
    *[(f".3.2.1.{n}", name, 2, "Counter32", "r") for n, name in enumerate(
        ["wlanFrameTxCnt", "wlanFrameRxCnt", "wlanTxFailCnt", "wlanTxAllocFailCnt", "wlanTxQueueFailCnt",
         "wlanRxFailCnt", "wlanRxAllocFailCnt", "wlanRxQueueFailCnt", "wlanRxCrcFailCnt"], start=1)],
    (".3.3.1.0", "wlanRxDuplicateFrameFilteringEnabled", 0, "INTEGER", "rw"),
    (".3.4.1.2", "wlanEdcaCWmin", 8, "Gauge32", "rw"),
    (".3.4.1.3", "wlanEdcaCWmax", 8, "Gauge32", "rw"),
    (".3.5.1.4", "wlanCsIntervalA", 2, "INTEGER", "rw"),
    (".3.5.1.5", "wlanCsIntervalB", 2, "INTEGER", "rw"),
    (".3.5.1.6", "wlanCsSyncTolerance", 2, "INTEGER", "rw"),
    (".3.6", "wlanEpdEnabled", 0, "INTEGER", "rw"),
    (".4.1.1.0", "wlanTxDiversityEnabled", 0, "INTEGER", "rw"),
    (".4.1.2.0", "wlanTxCsd", 0, "INTEGER", "rw"),
    (".4.2.1.0", "wlanRxDiversityEnabled", 0, "INTEGER", "rw"),
    (".4.2.2.0", "wlanRxDiversityCnt", 0, "Counter32", "r"),
    (".4.3.1.1", "wlanChannelProbingInterval", 2, "INTEGER", "rw"),
    (".4.3.1.2", "wlanChannelLoadThreshold", 2, "INTEGER", "rw"),
    (".4.3.1.3", "wlanChannelBusyRatio", 2, "INTEGER", "r"),
    (".4.3.1.4", "wlanPhyHeaderErrCnt", 2, "Counter32", "r"),
    *[(f".5.1.1.{n}", name, 2, kind, access) for n, name, kind, access in [
        (2, "wlanFrequency", "INTEGER", "rw"), (3, "wlanDcocStatus", "INTEGER", "r"),
        (4, "wlanRfFrontEndConnected", "INTEGER", "rw"), (5, "wlanRfEnabled", "INTEGER", "rw"),
        (6, "wlanRfFrontEndOffset", "INTEGER", "rw"), (7, "wlanPhyOFDMChannelWidth", "INTEGER", "rw"),
        (8, "wlanPresetFrequency0", "INTEGER", "rw"), (9, "wlanPresetFrequency1", "INTEGER", "rw"),
        (10, "wlanDcocEnabled", "INTEGER", "rw"), (11, "wlanRssiLatestFrame", "INTEGER", "r"),
        (12, "wlanRficTemperature", "INTEGER", "r"), (13, "wlanRcpiLatestFrame", "INTEGER", "r"),
        (14, "wlanAntennaStatus", "INTEGER", "r")]],
    (".5.2.1.3", "wlanRfTestMode", 2, "INTEGER", "rw"),
    *[(f".5.3.1.1.{n}", name, 2, "INTEGER", "rw") for n, name in enumerate(
        ["wlanTssiInterval", "wlanRxSampleGainLow", "wlanRxSampleGainMid", "wlanRxSampleGainHigh",
         "wlanGrfiSignalDelayResolution", "wlanRxIqImbalanceAmplitude", "wlanRxIqImbalancePhase",
         "wlanTxIqImbalanceAmplitude", "wlanTxIqImbalancePhase", "wlanPantLutIndex"], start=3)],
    (".5.3.1.1.13", "wlanTssiDetectorReading", 2, "INTEGER", "r"),
    (".5.3.1.1.14", "wlanRfCalibrationRequired", 2, "INTEGER", "rw"),
    (".5.3.2.1.1", "wlanPantLut", 4, "STRING", "rw"),
    (".5.3.3.1.2", "wlanLoLeakage", 32, "INTEGER", "rw"),
    (".5.3.4.1.2", "wlanPantLutDbm8", 1024, "INTEGER", "rw"),
]
# The receiver's IQ imbalance is known only after its calibration: until then the walk skips it.
UNCALIBRATED = {f"{WLAN}.5.3.1.1.{column}.{row}" for column in (8, 9) for row in (1, 2)}

# The walk of a unit with both radios enabled: OID, name, kind and access from the group tables.
WALK = [
    (SYS_DESCR, "sysDescr", "STRING", "r"),
    *[(f"{IF_PHYS}.{row}", f"ifPhysAddress.{row}", "Hex-STRING", "r") for row in (1, 2, 20)],
    *[(WLAN + arcs, name, kind, access) if rows == 0 else (f"{WLAN}{arcs}.{row}", f"{name}.{row}", kind, access)
      for arcs, name, rows, kind, access in WLAN_OBJECTS
      for row in range(1, max(rows, 1) + 1)],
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

RADIO_1 = "02 11 22 34 44 55"   # unit a's radio 1: its ethaddr with octet 3 + 1
# Power look-up tables as text: 256 values in dBm are a table, 255 are refused.
LUT = ",".join(str(n % 50 - 10) for n in range(256))
LUT_SHORT = ",".join(str(n % 50 - 10) for n in range(255))

# Sets on unit a, in order, what each answers and what a Get then reads (None: not read). A
# read-only object; the WLAN group's truth values, addresses (length and type) and look-up table
# texts; VCA variables no application provides; and the navigation group: values its accessors
# cannot hold are refused before them, never cut to their low bits (65,616 would be 80, 65,537
# would be 1, 258 would be 2; 7 would switch random backoff off).
SETS = [
    (SYS_DESCR + ".0", "s", "x", "notWritable", None),
    (WLAN + ".3.1.1.3.1", "i", "2", "INTEGER: 2", "INTEGER: 2"),
    (WLAN + ".3.1.1.3.1", "i", "1", "INTEGER: 1", "INTEGER: 1"),
    (WLAN + ".3.1.1.3.1", "i", "7", "wrongValue", "INTEGER: 1"),
    (WLAN + ".3.1.1.3.1", "i", "257", "wrongValue", "INTEGER: 1"),
    (WLAN + ".3.1.1.4.1", "x", "0011223344", "wrongLength", "Hex-STRING: " + RADIO_1),
    (WLAN + ".3.1.1.4.1", "x", "00112233445566", "wrongLength", "Hex-STRING: " + RADIO_1),
    (WLAN + ".3.1.1.4.1", "i", "5", "wrongType", "Hex-STRING: " + RADIO_1),
    (WLAN + ".3.1.1.4.1", "x", "02A1B2C3D4E5", "Hex-STRING: 02 A1 B2 C3 D4 E5", "Hex-STRING: 02 A1 B2 C3 D4 E5"),
    (IF_PHYS + ".1", "x", "02A1B2C3D4E6", "notWritable", "Hex-STRING: 02 A1 B2 C3 D4 E5"),
    (WLAN + ".5.3.2.1.1.2", "s", "", "wrongLength", None),
    (WLAN + ".5.3.2.1.1.2", "s", LUT, "STRING: ", f'STRING: "{LUT}"'),
    (WLAN + ".5.3.4.1.2.258", "i", "-8", "INTEGER: -8", "INTEGER: -8"),
    (WLAN + ".5.3.4.1.2.258", "i", "321", "genErr", "INTEGER: -8"),
    (WLAN + ".5.3.2.1.1.2", "s", LUT_SHORT, "wrongValue", f'STRING: "-10,-1,{LUT[7:]}"'),
    (WLAN + ".5.3.2.1.1.2", "i", "1", "wrongType", None),
    (WLAN + ".3.1.1.7.2", "i", "9", "INTEGER: 9", "INTEGER: 9"),
    (WLAN + ".3.1.1.7.2", "i", "256", "wrongValue", "INTEGER: 9"),
    (WLAN + ".3.4.1.2.5", "u", "63", "Gauge32: 63", "Gauge32: 63"),   # key 5: interface 2, category 0
    (WLAN + ".3.2.1.1.1", "u", "5", "notWritable", None),
    (WLAN + ".3.5.1.4.1", "i", "60", "INTEGER: 60", "INTEGER: 60"),
    (WLAN + ".3.5.1.4.1", "i", "256", "wrongValue", "INTEGER: 60"),
    (WLAN + ".3.6", "i", "2", "INTEGER: 2", "INTEGER: 2"),
    (WLAN + ".3.6", "i", "1", "INTEGER: 1", "INTEGER: 1"),
    (WLAN + ".5.1.1.14.1", "i", "1", "notWritable", None),
    (WLAN + ".2.1.0", "i", "1", "wrongValue", "INTEGER: 1"),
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


def tool(name, address, *args, version="-v2c", community=COMMUNITY, wait=3, bound=60):
    r = subprocess.run([name, version, "-c", community, "-On", "-t", str(wait), "-r", "0", f"udp:{address}:{PORT}",
                        *args], capture_output=True, text=True, timeout=bound)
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
                                           "uboot_version=2024.01-v2x", *FTP_LOGIN], ("--gnss", "default")),
            # No receiver on b: its UART stays silent. Its B: is filled up later for a save that fails.
            "b": boot(program, tmp, "b", [f"snmp_community_sha256={digest}", "ethaddr=02:aa:bb:cc:dd:ee",
                                           f"gpsd_remote={GPSD_ADDRESS}:{GPSD_PORT}", *FTP_LOGIN]),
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
            # The silent receiver is asked once (again only after its watchdog resets it): a
            # request waits for it once at most, so forty bindings of the description are
            # answered (tooBig: they do not fit) within a two-second time-out, and twenty whole.
            out = tool("snmpget", b, *[SYS_DESCR + ".0"] * 40, wait=2)
            c.expect("Timeout" not in out and "tooBig" in out, "forty sysDescr bindings are answered", out)
            out = tool("snmpget", b, *[SYS_DESCR + ".0"] * 20, wait=2)
            c.expect(out.count("GNSS: N/A") == 20, "twenty sysDescr bindings are answered whole", out)
            out = tool("snmpget", a, IF_PHYS + ".20", IF_PHYS + ".7")
            c.expect(f"Hex-STRING: {hex_mac('02:11:22:33:44:55')}" in out, "ifPhysAddress.20 is ethaddr", out)
            c.expect(NO_INSTANCE in out, "ifPhysAddress.7 is no instance", out)
            out = tool("snmpget", b, IF_PHYS + ".20")
            c.expect(f"Hex-STRING: {hex_mac('02:aa:bb:cc:dd:ee')}" in out, "the other unit answers its own", out)
            # The radios' addresses: each unit's ethaddr with octet 3 + 1 and + 2.
            for unit, radios in ((a, (RADIO_1, "02 11 22 35 44 55")), (b, ("02 AA BB CD DD EE", "02 AA BB CE DD EE"))):
                out = tool("snmpget", unit, IF_PHYS + ".1", IF_PHYS + ".2", WLAN + ".3.1.1.4.1", WLAN + ".3.1.1.4.2")
                c.expect(out.count(f"Hex-STRING: {radios[0]}") == 2 and out.count(f"Hex-STRING: {radios[1]}") == 2,
                         "ifPhysAddress rows 1 and 2 are the radios' addresses", out)
            b_before = tool("snmpget", b, WLAN + ".3.1.1.3.1", WLAN + ".3.1.1.7.2", WLAN + ".5.3.2.1.1.2")

            walk = tool("snmpwalk", a, ".1.3.6.1", wait=10, bound=600)
            got = [line.split(" = ")[0] for line in walk.splitlines() if " = " in line]
            c.expect([o for o in got[:-1] if o not in UNCALIBRATED] == [w[0] for w in WALK if w[0] not in UNCALIBRATED],
                     "the walk lists the table's objects in order", walk)
            c.expect(walk.rstrip().endswith(END_V2), "the walk ends past the end of the MIB", walk)
            c.expect("not increasing" not in walk, "OIDs rise", walk)
            for oid, name, kind, _ in WALK:
                c.expect(f"{oid} = {kind}:" in walk or oid in UNCALIBRATED and oid not in got, f"{name} is a {kind}",
                         walk)
            bulk = tool("snmpbulkwalk", a, ".1.3.6.1", wait=10, bound=600)
            c.expect(kinds(bulk) == kinds(walk), "snmpbulkwalk gives the same list", bulk)
            v1 = tool("snmpwalk", a, ".1.3.6.1", version="-v1", wait=10, bound=600)
            v1_objects = [w for w in WALK if w[2] != "Counter64"]   # v1 has no Counter64: a GetNext goes past
            c.expect(v1.rstrip().endswith("End of MIB") and v1.count(" = ") == len(v1_objects) - (
                len(UNCALIBRATED - set(got))), "a v1 walk", v1)

            # b's navigation settings come from its boot parameters, in their own byte order.
            out = tool("snmpget", b, NAV + ".4", NAV + ".6")
            c.expect(f"{NAV}.4 = Gauge32: {GPSD_PORT}" in out and f"{NAV}.6 = IpAddress: {GPSD_ADDRESS}" in out,
                     "the gpsd server of the boot parameters", out)
            for oid, kind, value, answer, then in SETS:
                out = tool("snmpset", a, oid, kind, value, wait=SAVE_WAIT)   # a save among them
                c.expect(answer in out, f"set {oid} {kind} {value} answers {answer}", out)
                if then:
                    out = tool("snmpget", a, oid)
                    c.expect(f"{oid} = {then}" in out, f"after set {oid} {kind} {value}, {oid} reads {then}", out)
            c.expect(descr in tool("snmpget", a, SYS_DESCR + ".0"), "sysDescr stays", "")
            out = tool("snmpget", a, IF_PHYS + ".1")
            c.expect("Hex-STRING: 02 A1 B2 C3 D4 E5" in out, "ifPhysAddress.1 follows wlanMacAddress.1", out)
            out = tool("snmpget", a, WLAN + ".3.4.1.2.1", WLAN + ".3.4.1.2.6")
            c.expect(out.count("Gauge32: 63") == 0 and out.count("Gauge32:") == 2,
                     "the EDCA key reaches the accessor: interface 1's and category 1's CWmin stay", out)
            out = tool("snmpget", a, WLAN + ".5.3.2.1.1.5")
            c.expect("genError" in out, "a look-up table text of table 5 is a general error", out)

            # The WLAN save runs before its answer: the file then holds the value set just before.
            def b_file(unit, name):
                return (ftp_get(unit, "B:/" + name, FTP_PORT) or b"").decode()
            c.expect("wlanShortRetryLimit.2=9\n" not in b_file(a, "wlan-mib.conf"), "the boot's file has the old limit")
            out = tool("snmpset", a, WLAN + ".2.1.0", "i", "2", wait=SAVE_WAIT)
            conf = b_file(a, "wlan-mib.conf")
            c.expect(f"{WLAN}.2.1.0 = INTEGER: 2" in out and "wlanShortRetryLimit.2=9\n" in conf,
                     "the saved WLAN file", out + conf)
            out = tool("snmpget", a, WLAN + ".2.1.0")
            c.expect("INTEGER: 0" in out, "the WLAN configuration is then up to date", out)

            # Transmit diversity on: enabling VCA transmission on interface 2 is refused before
            # any hook; interface 1 reaches the (missing) hook.
            out = tool("snmpset", a, WLAN + ".4.1.1.0", "i", "1", wait=10)
            c.expect(f"{WLAN}.4.1.1.0 = INTEGER: 1" in out, "transmit diversity switched on", out)
            mark = len(units["a"].out)
            out = tool("snmpset", a, VCA + ".4.1.3.2", "i", "1")
            c.expect("genError" in out, "vcaTxEnabled.2 with diversity on is refused", out)
            c.expect(units["a"].read_until("Cannot enable vca TX on interface other than 1 when wlanTxDiversityEnabled "
                                           "set to true", start=mark, timeout=10),
                     "the refusal is logged", units["a"].out[mark:])
            out = tool("snmpset", a, VCA + ".4.1.3.1", "i", "1")
            c.expect("wrongValue" in out, "vcaTxEnabled.1 reaches the setter, which has no hook", out)
            out = tool("snmpset", a, WLAN + ".4.1.1.0", "i", "2", wait=10)
            c.expect(f"{WLAN}.4.1.1.0 = INTEGER: 2" in out, "transmit diversity switched off", out)
            out = tool("snmpset", a, VCA + ".4.1.3.2", "i", "1")
            c.expect("wrongValue" in out, "with diversity off vcaTxEnabled.2 reaches the setter", out)
            # The save ran before its answer: the file holds the values set, the address as text.
            conf = b_file(a, "nav-mib.conf")
            c.expect("navGpsdServerIpAddressIPv4=127.0.0.9\n" in conf and "navGpsdServerPort=2951\n" in conf,
                     "the saved navigation file", conf)
            out = tool("snmpget", b, NAV + ".4", NAV + ".6")
            c.expect(f"Gauge32: {GPSD_PORT}" in out and f"IpAddress: {GPSD_ADDRESS}" in out,
                     "a Set on one unit changes nothing on the other", out)
            out = tool("snmpget", b, WLAN + ".3.1.1.3.1", WLAN + ".3.1.1.7.2", WLAN + ".5.3.2.1.1.2")
            c.expect(out == b_before and "INTEGER: 9" not in out and LUT not in out,
                     "WLAN Sets on one unit change nothing on the other", b_before + out)

            # A save onto a full volume answers genErr and leaves the status saveError; once there
            # is room again the save goes through.
            c.expect(units["b"].wait_ready(), "unit b's console answers", units["b"].out[-2000:])
            stat = units["b"].command("fs stat 1")
            free = int(stat.split("Num Block Free")[1].split()[0]) if "Num Block Free" in stat else 0
            c.expect(free > 0 and ftp_put(b, "B:/filler.bin", bytes(free * 512), FTP_PORT),
                     "a file takes B:'s free space", stat)
            out = tool("snmpset", b, WLAN + ".2.1.0", "i", "2", wait=SAVE_WAIT)
            c.expect("genError" in out, "a save onto a full volume is a general error", out)
            out = tool("snmpget", b, WLAN + ".2.1.0")
            c.expect("INTEGER: 4" in out, "the status says saveError", out)
            c.expect(ftp_delete(b, "B:/filler.bin", FTP_PORT), "the filler goes")
            out = tool("snmpset", b, WLAN + ".2.1.0", "i", "2", wait=SAVE_WAIT)
            c.expect(f"{WLAN}.2.1.0 = INTEGER: 2" in out and "wlanShortRetryLimit.2=" in b_file(b, "wlan-mib.conf"),
                     "with room the save goes through", out)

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
