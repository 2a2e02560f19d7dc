#!/usr/bin/env python3
"""The WLAN MIB file at work on booted units: a fresh unit writes "B:/wlan-mib.conf" with the
module header and the radio's values; the next boot takes it and does not rewrite it; a file that
asks for a calibration is rewritten with the request cleared and its other values kept."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import Unit  # noqa: E402


def boot(program, state, failures, what):
    unit = Unit(program, state)
    try:
        if not unit.wait_ready(timeout=120):
            failures.append(f"{what}: no console prompt:\n" + unit.out)
        return unit.out
    finally:
        unit.stop()


def read(path):
    with open(path) as f:
        return f.read()


def main():
    program = sys.argv[1]
    failures = []
    checks = 0
    with tempfile.TemporaryDirectory() as tmp:
        state = os.path.join(tmp, "state")
        path = os.path.join(state, "B", "wlan-mib.conf")

        boot(program, state, failures, "first boot")
        checks += 1
        text = read(path) if os.path.exists(path) else ""
        lines = text.splitlines()
        wanted = ["wlanDefaultTxDataRate.1=12", "wlanDefaultTxPowerDbm8.2=", "wlanEdcaCWmax.", "wlanLoLeakage.32=",
                  "wlanPantLutDbm8.1024=", "wlanMacAddress.1=", "wlanRfEnabled.2=1", "wlanRfCalibrationRequired.1=0"]
        if lines[:2] != ["@module=VELTRANE-WLAN-MIB", "@revision=201608160000"] or \
                any(w not in text for w in wanted):
            failures.append("the fresh unit's file lacks its header or values:\n" + text[:2000])

        checks += 1
        before = (os.stat(path).st_mtime_ns, text) if text else None
        boot(program, state, failures, "second boot")
        if not text or (os.stat(path).st_mtime_ns, read(path)) != before:
            failures.append("the second boot rewrote the file")

        checks += 1
        # The calibration request set, and a value the live MIB takes at the load and saves again.
        changed = "".join(("wlanShortRetryLimit.2=9" if l.startswith("wlanShortRetryLimit.2=") else
                           "wlanRfCalibrationRequired.1=1" if l.startswith("wlanRfCalibrationRequired.1=") else l) + "\n"
                          for l in lines)
        with open(path, "w") as f:
            f.write(changed)
        boot(program, state, failures, "third boot")
        after = read(path)
        if "wlanRfCalibrationRequired.1=0" not in after or "wlanShortRetryLimit.2=9" not in after:
            failures.append("the calibration request was not cleared and saved with the file's values:\n" + after[:2000])
    for f in failures:
        print("FAIL:", f)
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
