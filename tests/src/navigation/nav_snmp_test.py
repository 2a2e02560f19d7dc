#!/usr/bin/env python3
"""The navigation group's time objects on a booted unit, net-snmp's tools the judge: with the
receiver silent (no fix, time never set) navSysTimeAccuracy reads notKnown (254) although the
WAVE start wrote milliSec1, also on the console; navSysTimeLeapSeconds takes only a leap-second
count (0 to 255) and refuses others with wrongValue, leaving the count, the time of day and the
saved file as they were. Usage: nav_snmp_test.py STATIONFW"""

import hashlib
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import Unit, volume_read  # noqa: E402

COMMUNITY = "nav-Comm-52"
OFFSET = random.randint(20000, 40000)
NAV = ".1.3.6.1.4.1.99917.1.6"
LEAP, ACCURACY, SAVE = NAV + ".7.4.0", NAV + ".7.6.0", NAV + ".8.0"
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
        unit = Unit(program, state, extra_params=[f"snmp_community_sha256={digest}"], logins=False,
                    args=("--port-offset", str(OFFSET)))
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
        finally:
            unit.stop()
        # The save wrote the file before it answered; the later counts were not saved.
        text = (volume_read(state, "/nav-mib.conf") or b"").decode()
        check(f"navSysTimeLeapSeconds={known}" in text, "the saved count is the known one", text)
    for f in failures:
        print("FAIL:", f)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
