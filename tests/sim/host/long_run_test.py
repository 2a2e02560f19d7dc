#!/usr/bin/env python3
"""A unit stays up past the point where its tick used to stop (158 s after boot, when the timer
model's count of host nanoseconds overflowed and the watchdog then expired): 170 s on its
console without a panic, then a telnet login that reaches the prompt and reads a register.

Every wait is for a condition, with a generous bound, so a loaded machine slows the test but
never fails it."""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import PROMPT, Unit, telnet_login, wait_listening  # noqa: E402

UP_FOR = 170          # seconds since the unit started
PANICS = ("ARM PANIC", "Fault type: Watchdog", "sim: watchdog: chip reset")


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        started = time.monotonic()
        unit = Unit(program, os.path.join(tmp, "unit"))
        try:
            if not unit.wait_ready(timeout=60):
                failures.append("no console prompt")
            # Up for the whole span, watched all along.
            while not failures and time.monotonic() - started < UP_FOR:
                unit.read_until("never", timeout=min(5, UP_FOR - (time.monotonic() - started)))
                panic = next((p for p in PANICS if p in unit.out), None)
                if panic or not unit.alive():
                    failures.append(f"{panic or 'the unit ended'} after {time.monotonic() - started:.0f} s")
            if not failures:
                ok, session = wait_listening(unit.address, 23) and telnet_login(
                    unit.address, 23, ["hwregs r c 0 41016804"], timeout=90) or (False, "not listening")
                if not ok or "0x10" not in session:
                    failures.append(f"telnet login after {UP_FOR} s did not reach the prompt:\n{session}")
            unit.read_until("never", timeout=0.5)
            if not unit.alive():
                failures.append(f"the unit ended with status {unit.proc.returncode}")
        finally:
            unit.stop()
    for f in failures:
        print("FAIL:", f)
    if failures:
        print("--- console (end):\n" + unit.out[-4000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
