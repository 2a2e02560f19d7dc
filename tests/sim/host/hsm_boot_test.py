#!/usr/bin/env python3
"""The start-up's secure-element step: with the board's secure element the step says OK between
the ECC service and POSIX; without it (--no-secure-element) it reports the host's 13 and the
unit goes on to its command line."""

import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import Unit, telnet_login, wait_listening  # noqa: E402

STEP = "Initializing HSM ... "
NEXT = "Initializing POSIX ... "


def console_text(out):
    """The console's own text: syslog lines (which the syslog thread writes while the step
    waits for the device) taken out."""
    return re.sub(r"<\d>\d+: [^\n]*\n", "", out)


def step_result(out):
    """What the step printed after its progress text, blanks folded; None when absent."""
    text = console_text(out)
    at = text.find(STEP)
    end = text.find(NEXT, at)
    if at < 0 or end < 0:
        return None
    if "Initializing ECC service ... OK" not in text[:at]:
        return "ECC service not before the step"
    return " ".join(text[at + len(STEP):end].split())


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for args, expected in (((), "OK"), (("--no-secure-element",), "slx97_host_init failed, rc=13")):
            unit = Unit(program, os.path.join(tmp, "unit" + str(len(args))), args=args)
            try:
                if not unit.read_until(NEXT, timeout=120):
                    failures.append(f"{args}: the start-up did not reach POSIX:\n{unit.out}")
                    continue
                got = step_result(unit.out)
                # Syslog text may still stand in it, cut anywhere: the step's own word comes last.
                if got is None or not got.endswith(expected) or (expected == "OK" and "slx97_host_init" in got):
                    failures.append(f"{args}: the step printed {got!r}, not {expected!r}:\n{unit.out}")
                # The sequence goes on to the command line either way.
                ok = wait_listening(unit.address, 23, timeout=120) and telnet_login(unit.address, 23)[0]
                if not ok:
                    failures.append(f"{args}: no telnet login after the step:\n{unit.out}")
            finally:
                unit.stop()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
