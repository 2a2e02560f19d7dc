#!/usr/bin/env python3
"""The navigation group's time objects on a booted unit, net-snmp's tools the judge: with the
receiver silent (no fix, time never set) navSysTimeAccuracy reads notKnown (254) although the
WAVE start wrote milliSec1, also on the console; navSysTimeLeapSeconds takes only a leap-second
count (0 to 255) and refuses others with wrongValue, leaving the count, the time of day and the
saved file as they were. navSysTimeStatus and navSysTimeAccuracy take only their enumerations'
values (wrongValue otherwise), and the status cannot be set to "set" while the time never was;
the antenna offsets take no more than the Earth's equatorial radius (637813700 cm).
Usage: nav_snmp_test.py STATIONFW"""

import hashlib
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import Unit, report_failures, volume_read  # noqa: E402

COMMUNITY = "nav-Comm-52"
OFFSET = random.randint(20000, 40000)
NAV = ".1.3.6.1.4.1.99917.1.6"
LEAP, ACCURACY, SAVE = NAV + ".7.4.0", NAV + ".7.6.0", NAV + ".8.0"
STATUS = NAV + ".7.3.0"
OFFSETS = [NAV + ".13.%d.0" % axis for axis in (1, 2, 3)]
RADIUS_CM = 637813700
failures = []


def check(ok, what, context=""):
    if not ok:
        failures.append(f"{what}\n--- context:\n{context[-2500:]}\n---")


def snmp(tool, address, *args, wait=3):
    r = subprocess.run([tool, "-v2c", "-c", COMMUNITY, "-On", "-t", str(wait), "-r", "0", f"udp:{address}:{161 + OFFSET}",
                        *args], capture_output=True, text=True, timeout=60)
    return r.stdout + r.stderr


def main():
    program = sys.argv[1]
    digest = hashlib.sha256(COMMUNITY.encode()).hexdigest()
    with tempfile.TemporaryDirectory() as tmp:
        state = os.path.join(tmp, "silent")
        # A receiver that never speaks.
        unit = Unit(program, state, extra_params=[f"snmp_community_sha256={digest}"], logins=False,
                    args=("--port-offset", str(OFFSET), "--gnss", os.devnull))
        try:
            ready = unit.wait_ready(timeout=120)
            check(ready, "the unit boots", unit.out)
            check("Initializing DOT4 ... OK" in unit.out, "the WAVE start ran", unit.out)
            a = unit.address
            out = snmp("snmpget", a, ACCURACY)
            check(f"{ACCURACY} = INTEGER: 254" in out, "no time, no accuracy: notKnown", out)
            time.sleep(3)   # the update thread's samples (none) change nothing
            out = snmp("snmpget", a, ACCURACY)
            check(f"{ACCURACY} = INTEGER: 254" in out, "still notKnown a while later", out)
            out = unit.command("gettimeofday extended")
            check("  o navSysTimeAccuracy : unknown" in out, "the console says unknown", out)

            before = snmp("snmpget", a, LEAP)
            known = before.split("INTEGER: ")[-1].split()[0] if "INTEGER: " in before else None
            check(known is not None, "navSysTimeLeapSeconds reads", before)
            for value in ("100000", "-5", "256", "-1"):
                out = snmp("snmpset", a, LEAP, "i", value)
                check("wrongValue" in out, f"a count of {value} is refused with wrongValue", out)
                out = snmp("snmpget", a, LEAP)
                check(f"{LEAP} = INTEGER: {known}" in out, f"after {value} the count stays {known}", out)
            out = snmp("snmpset", a, SAVE, "i", "2", wait=30)   # answered once the file is on the flash
            check(f"{SAVE} = INTEGER: 2" in out, "save", out)
            for value in ("0", "255", "7"):
                out = snmp("snmpset", a, LEAP, "i", value)
                check(f"{LEAP} = INTEGER: {value}" in out, f"a count of {value} is taken", out)

            for oid, refused, taken in ((STATUS, ("2", "255", "-1"), ("0",)),
                                        (ACCURACY, ("0", "42", "50", "253", "255"), ("41", "47", "48", "49", "254"))):
                for value in refused:
                    out = snmp("snmpset", a, oid, "i", value)
                    check("wrongValue" in out, f"{oid} {value} is refused with wrongValue", out)
                for value in taken:
                    out = snmp("snmpset", a, oid, "i", value)
                    check(f"{oid} = INTEGER: {value}" in out, f"{oid} takes {value}", out)
            out = snmp("snmpset", a, STATUS, "i", "1")
            check("Error" in out and f"{STATUS} = INTEGER" not in out, "no time set: the status cannot say set", out)
            out = snmp("snmpget", a, STATUS, ACCURACY)
            check(f"{STATUS} = INTEGER: 0" in out and f"{ACCURACY} = INTEGER: 254" in out,
                  "still notSet, the accuracy notKnown", out)
            for oid in OFFSETS:
                for value in (str(RADIUS_CM), str(-RADIUS_CM)):
                    out = snmp("snmpset", a, oid, "i", value)
                    check(f"{oid} = INTEGER: {value}" in out, f"{oid} takes {value}", out)
                for value in (str(RADIUS_CM + 1), "2147483647", "-2147483648"):
                    out = snmp("snmpset", a, oid, "i", value)
                    check("wrongValue" in out, f"{oid} {value} is refused with wrongValue", out)
                out = snmp("snmpget", a, oid)
                check(f"{oid} = INTEGER: {-RADIUS_CM}" in out, f"{oid} stays {-RADIUS_CM}", out)
        finally:
            unit.stop()
        # The save wrote the file before it answered; the later counts were not saved.
        text = (volume_read(state, "/nav-mib.conf") or b"").decode()
        check(f"navSysTimeLeapSeconds={known}" in text, "the saved count is the known one", text)
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
