#!/usr/bin/env python3
"""A unit reset twice through the watchdog (from the console, as a person would) comes back
with its services: telnet logins on both ports and an FTP listing after every boot, and the
same number of open descriptors as after the first boot (nothing leaks into the new image), and
the program's own process name."""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import PROMPT, Unit, ftp_list, telnet_login, wait_listening  # noqa: E402

BOOT = "\nBoard: "   # the start-up's first line
WATCHDOG_RESET = ("hwregs w c 0 41034008 3", "hwregs w c 0 41034000 1")


def settled_fds(unit, want=None, timeout=20):
    """The descriptor count once it holds still for a second (or equals `want`)."""
    deadline = time.monotonic() + timeout
    last = unit.fds()
    while time.monotonic() < deadline:
        unit.read_until("never", timeout=1)   # keeps the console drained meanwhile
        now = unit.fds()
        if (want is None and now == last) or now == want:
            return now
        last = now
    return last


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        unit = Unit(program, os.path.join(tmp, "unit"))
        first = None
        try:
            for boot in range(3):
                if boot:
                    for line in WATCHDOG_RESET:
                        unit.send(line + "\n")
                start = unit.out.rfind(BOOT) + 1 if boot else 0
                if not (unit.read_until(BOOT, start, 40) and unit.wait_ready(unit.out.rfind(BOOT), 40)):
                    failures.append(f"boot {boot + 1}: no console prompt\n{unit.out[start:]}")
                    break
                for port in (23, 1123):
                    listening = wait_listening(unit.address, port)
                    ok, transcript = telnet_login(unit.address, port) if listening else (False, "not listening")
                    if not ok:
                        failures.append(f"boot {boot + 1}: no telnet login on port {port}\n{transcript}")
                if ftp_list(unit.address) is None:
                    failures.append(f"boot {boot + 1}: no FTP listing")
                with open(f"/proc/{unit.proc.pid}/comm") as f:
                    name = f.read().strip()
                if name != os.path.basename(program)[:15]:
                    failures.append(f"boot {boot + 1}: the process is named {name!r}")
                count = settled_fds(unit, first)
                if first is None:
                    first = count
                elif count != first:
                    failures.append(f"boot {boot + 1}: {count} descriptors open, {first} after the first boot")
            if "Address already in use" in unit.out:
                failures.append("a port was still bound after a reset\n" + unit.out)
        finally:
            unit.stop()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
