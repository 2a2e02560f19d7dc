#!/usr/bin/env python3
"""The MAC blocks on a booted unit: `hwregs r m 0 0` and `hwregs r m 1 0` read each block's
version, at the console and over telnet (Debian's telnet client on a pty)."""

import os
import sys
import tempfile

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import PASSWORD, PROMPT, USER, Unit, wait_listening  # noqa: E402

COMMANDS = ("hwregs r m 0 0", "hwregs r m 1 0")
VERSION = "0x4020000"


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        unit = Unit(program, os.path.join(tmp, "state"))
        try:
            if not unit.wait_ready(timeout=60):
                failures.append("no console prompt:\n" + unit.out)
            for line in COMMANDS:
                start = len(unit.out)
                unit.send(line + "\n")
                if not unit.read_until(PROMPT, start + len(line)) or VERSION + "\r" not in unit.out[start:]:
                    failures.append(f"console '{line}' does not print {VERSION}:\n" + unit.out[start:])
            if os.geteuid() != 0:
                print("telnet check needs port 23: not run without root")
            elif not wait_listening(unit.address, 23):
                failures.append("telnet 23 does not listen")
            else:
                t = pexpect.spawn("telnet", [unit.address, "23"], timeout=30, encoding="utf-8")
                try:
                    t.expect("Username: ")
                    t.send(USER + "\r")
                    t.expect("Password: ")
                    t.send(PASSWORD + "\r")
                    t.expect_exact(PROMPT)
                    for line in COMMANDS:
                        t.send(line + "\r")
                        t.expect_exact(PROMPT)
                        if VERSION + "\r" not in t.before:
                            failures.append(f"telnet '{line}' does not print {VERSION}:\n" + t.before)
                    t.send("logout\r")
                except pexpect.ExceptionPexpect as e:
                    failures.append(f"telnet session: {e}\n{t.before}")
                finally:
                    t.close(force=True)
        finally:
            unit.stop()
    for f in failures:
        print("FAIL:", f)
    print(f"{len(COMMANDS) * 2 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
