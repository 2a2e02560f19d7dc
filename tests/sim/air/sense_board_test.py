#!/usr/bin/env python3
"""The air's carrier-sense board (POSIX shared memory, /dev/shm/stationfw-air-GROUP-PORT) never
outlives the units on its group, however they end: each case starts units on an air group of its
own, ends them one by one and looks whether the board stands after each step. A unit ended by
SIGTERM or SIGINT gives its place back (the last one removes the board); one killed (SIGKILL)
cannot, and the next unit that joins takes its place over, so the board goes with that unit. A
unit reset (the same process, a new image) holds one place."""

import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from air_checks import air_group  # noqa: E402
from stationfw_unit import Unit  # noqa: E402

BOOT = "\nBoard: "   # the start-up's first line: the air (and its board) is joined before it
WATCHDOG_RESET = ("hwregs w c 0 41034008 3", "hwregs w c 0 41034000 1")

# Each case: its steps in order, a unit named by a letter.
#   ("start", X)            X starts and joins the board
#   (signal, X)             X gets the signal and ends
#   ("reset", X)            X resets through the watchdog (a new image of the same process)
#   ("board", True/False)   whether the board stands now
CASES = {
    "SIGTERM": [("start", "A"), (signal.SIGTERM, "A"), ("board", False)],
    "SIGINT": [("start", "A"), (signal.SIGINT, "A"), ("board", False)],
    "two units, SIGTERM each": [("start", "A"), ("start", "B"), (signal.SIGTERM, "A"), ("board", True),
                                (signal.SIGTERM, "B"), ("board", False)],
    "SIGKILL, then the next unit comes and goes": [("start", "A"), (signal.SIGKILL, "A"), ("board", True),
                                                   ("start", "B"), (signal.SIGTERM, "B"), ("board", False)],
    "one of two killed, the other SIGTERM": [("start", "A"), ("start", "B"), (signal.SIGKILL, "A"),
                                             ("board", True), (signal.SIGTERM, "B"), ("board", False)],
    "a reset, then SIGTERM": [("start", "A"), ("reset", "A"), (signal.SIGTERM, "A"), ("board", False)],
}


def board_of(air):
    return "/dev/shm/stationfw-air-" + air.replace(":", "-")


def run_case(program, tmp, name, steps):
    """The case's failures (empty when every step held)."""
    air = air_group()
    board = board_of(air)
    units = {}
    try:
        for n, (what, arg) in enumerate(steps):
            step = f"{name}, step {n + 1} {what!s} {arg}"
            if what == "start":
                u = units[arg] = Unit(program, os.path.join(tmp, f"{name}-{arg}".replace(" ", "_")),
                                      args=["--air", air])
                if not u.read_until(BOOT, timeout=60):
                    return [f"{step}: no start-up\n{u.out[-2000:]}"]
            elif what == "reset":
                u = units[arg]
                if not u.wait_ready(timeout=120):
                    return [f"{step}: no prompt\n{u.out[-2000:]}"]
                mark = u.out.rfind(BOOT) + 1
                for line in WATCHDOG_RESET:
                    u.send(line + "\n")
                if not u.read_until(BOOT, mark, timeout=60):
                    return [f"{step}: no start-up after the reset\n{u.out[mark:][-2000:]}"]
            elif what == "board":
                if os.path.exists(board) != arg:
                    return [f"{step}: the board {'is missing' if arg else 'outlived its units'}"]
            else:
                u = units[arg]
                u.proc.send_signal(what)
                try:
                    rc = u.proc.wait(timeout=60)
                except Exception:
                    return [f"{step}: the unit did not end\n{u.out[-2000:]}"]
                if rc != -what:
                    return [f"{step}: the unit ended with {rc}, not by the signal\n{u.out[-2000:]}"]
        return []
    finally:
        for u in units.values():
            u.stop()
        if os.path.exists(board):   # a failed case leaves nothing behind either
            os.unlink(board)


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, steps in CASES.items():
            failures += run_case(program, tmp, name, steps)
    for f in failures:
        print("FAIL:", f)
    print("passed" if not failures else f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
