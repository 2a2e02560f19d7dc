#!/usr/bin/env python3
"""Boots stationfw with a fresh state folder and checks that the start-up thread runs; a boot whose
B:/boot.conf is gone logs that it read the backup."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import Unit, volume_write  # noqa: E402


def boot(program, state, extra, expect, timeout=20):
    unit = Unit(program, state, args=extra, bootparams=False)
    try:
        unit.read_until(expect, timeout=timeout)
    finally:
        unit.stop()
    return unit.out


# The start-up thread has run its initialisation sequence this far.
STARTED = "Initializing syslog ... OK"


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        state = os.path.join(tmp, "unit")
        out = boot(program, state, [], STARTED)
        if STARTED not in out:
            failures.append("start-up thread did not report:\n" + out)
        for name in ("sram.bin", "bootparams"):
            if not os.path.exists(os.path.join(state, name)):
                failures.append(f"state folder lacks {name}")
        if os.path.getsize(os.path.join(state, "sram.bin")) != 128 * 1024:
            failures.append("internal SRAM file is not 128 KiB")
        # A boot without a parameter area, and a bad option.
        out = boot(program, state, ["--bootparams", "none"], STARTED)
        if STARTED not in out:
            failures.append("boot without boot loader parameters failed:\n" + out)
        # Without the boot loader's area the parameters come from B:/boot.conf; with only its
        # backup there the backup is read, and the line saying so reaches the console although
        # the file is read before syslog takes warnings.
        fallback = os.path.join(tmp, "fallback")
        volume_write(fallback, "/boot.conf.bak", "ipaddr=127.0.9.9\nnetmask=255.0.0.0\ngatewayip=127.0.0.1\nsyslog_level=4\n")
        line = '"B:/boot.conf" is missing, loading "B:/boot.conf.bak"'
        out = boot(program, fallback, ["--bootparams", "none"], line, timeout=60)
        if line not in out:
            failures.append("the boot.conf fallback is not logged:\n" + out)
        bad = subprocess.run([program, "--no-such-option"], capture_output=True, text=True)
        if bad.returncode != 2 or "usage" not in bad.stderr:
            failures.append("a bad option is not refused with the usage text")
        for offset in ("abc", "-1", "70000"):
            bad = subprocess.run([program, "--state", state, "--port-offset", offset], capture_output=True, text=True)
            if bad.returncode != 2 or "bad port offset" not in bad.stderr:
                failures.append(f"port offset {offset} is not refused")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
