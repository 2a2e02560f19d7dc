#!/usr/bin/python3
"""The GNSS UART bridge on a booted unit with the receiver model: abbreviations and argument
lists the command does not take leave the shell answering; "gpio_uart_bridge 3" then makes the
console a wire to the receiver: its sentences reach the console's host side, a query typed there
is answered by the receiver, and the shell no longer sees what is typed.

Usage: gpio_uart_bridge_program_test.py STATIONFW"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import Unit  # noqa: E402

VERSION_QUERY = "$PSTMGETPAR,2500"
VERSION_ANSWER = "$PSTMSETPAR,2500,BINIMG_4.6.8.1_ARM"   # the receiver model's firmware text


def main():
    failures = []

    def check(cond, what, context=""):
        if not cond:
            failures.append(f"{what}\n--- context:\n{context[-3000:]}\n---")

    with tempfile.TemporaryDirectory() as tmp:
        unit = Unit(sys.argv[1], os.path.join(tmp, "unit"), args=("--gnss", "default"))
        try:
            if not unit.wait_ready(timeout=120):
                check(False, "the unit boots", unit.out)
                return 1
            for line, answer in (("gpio_u 3", 'Type the command\'s full name "gpio_uart_bridge"'),
                                 ("gpio_uart_bridge 2", "usage: gpio_uart_bridge [<Action>]"),
                                 ("gpio_uart_bridge 3 3", "usage: gpio_uart_bridge [<Action>]")):
                out = unit.command(line)
                check(answer in out, f"'{line}' answers '{answer}'", out)
            check("SDK" in unit.command("version"), "the shell answers after the refused lines", unit.out)

            mark = len(unit.out)
            unit.send("gpio_uart_bridge 3\n")
            check(unit.read_until("$GPRMC,", mark, timeout=30), "the receiver's sentences reach the console",
                  unit.out[mark:])
            mark = len(unit.out)
            unit.send(VERSION_QUERY + "\r\n")
            check(unit.read_until(VERSION_ANSWER, mark, timeout=30), "the receiver answers a query typed at the console",
                  unit.out[mark:])
            mark = len(unit.out)
            unit.send("version\n")
            unit.read_until("$GPRMC,", mark, timeout=30, count=2)
            check("SDK" not in unit.out[mark:] and "jiq> " not in unit.out[mark:],
                  "the shell no longer sees the console", unit.out[mark:])
            check(unit.alive(), "the unit runs the bridge")
        finally:
            unit.stop()
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
