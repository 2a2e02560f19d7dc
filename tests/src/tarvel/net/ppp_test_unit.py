"""The unit of the PPP program tests: the test program with its PPP line on a pty of its own
("PPP test line PATH"), the PAP login in its boot parameters and a port offset (the peer uses the
system's ports, the unit's services hold them plus the offset); and the tests' list of checks."""

import hashlib
import os
import random
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import Unit, wait_listening  # noqa: E402

PPP_USER = "dialin"
PPP_PASSWORD = "line-Pass-7"
UNIT = "1.2.3.4"
OFFSET = random.randint(20000, 40000)
FAST_LINE = 921600   # the line's speed unless a test asks for another: its fastest


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what, context=""):
        if not condition:
            self.failures.append(f"{what}\n--- context:\n{str(context)[-3000:]}\n---")
        return condition

    def report(self):
        """Prints the failures; the test's exit status."""
        for f in self.failures:
            print("FAIL:", f)
        return 1 if self.failures else 0


def start(program, state, speed=FAST_LINE):
    """The booted unit with `line` (its pty's path, at `speed` baud), or None (after a FAIL line)
    when it did not come up; the caller stops it."""
    digest = hashlib.sha256(PPP_PASSWORD.encode()).hexdigest()
    params = ["ppp_test_line=pty", f"ppp_user={PPP_USER}", f"ppp_sha256={digest}", f"ppp_test_line_speed={speed}"]
    unit = Unit(program, state, params, args=["--port-offset", str(OFFSET)])
    # (wait_ready: start-up lines may land inside the first prompt)
    up = unit.wait_ready(timeout=60) and unit.read_until("PPP test line ", timeout=30) and \
        unit.read_until("\n", unit.out.index("PPP test line "), timeout=10)
    if not up or not wait_listening(unit.address, 23 + OFFSET):
        print("FAIL: the unit did not come up\n" + unit.out[-3000:])
        unit.stop()
        return None
    unit.line = re.search(r"PPP test line (\S+)", unit.out).group(1)
    return unit


def still_up(unit, c):
    """The unit neither ended nor reported a fault of the link."""
    c.expect(unit.alive() and "ARM PANIC" not in unit.out, "the unit ended or halted", unit.out[-3000:])
    for fault in ("Failed to add PPP IP gateway", "is corrupted"):
        c.expect(fault not in unit.out, f"the unit reports: {fault}", unit.out[-3000:])
