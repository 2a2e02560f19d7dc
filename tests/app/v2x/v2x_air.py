"""What the two-unit tests of the V2X test build share: an air group of their own, the units'
stop (with the captures and consoles copied to $V2X_TEST_KEEP for a look), the verdict and
the radio start-up's check."""

import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import radio_start_faults  # noqa: E402


def air_group():
    """A multicast group and port of this test's own for `--air`."""
    return (f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:"
            f"{random.randint(20000, 60000)}")


def log_flushed(units, timeout=60):
    """Waits until each unit's console shows a log line asked for now. The log is one queue with
    one thread, so every line logged before it (a resync's, say) has been printed by then; on a
    busy machine a log line can come out well after the command output that followed it."""
    for u in units:
        mark = len(u.out)
        u.send("dot4 send_stop\n")   # with no test traffic running it logs only its refusal
        if not u.read_until("dot4 CLI already in-active", mark, timeout):
            raise RuntimeError("a unit's log did not answer:\n" + u.out[mark:])


def stop_units(units, tmp, names="AB"):
    for u in units:
        u.stop()
    keep = os.environ.get("V2X_TEST_KEEP")   # a folder to copy the captures and consoles to
    if keep:
        subprocess.run(["cp", "-r", tmp, keep])
        for u, name in zip(units, names):
            with open(os.path.join(keep, f"{name}.console"), "w") as f:
                f.write(u.out)


def verdict(failures, passed):
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print(passed)
    return 0


def checker():
    """A check that records each failed condition's text: (the list, the check)."""
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
        return ok
    return failures, check


def air_units(program, tmp, names="AB", accuracy=False):
    """Units of `program` on an air port of their own, each with its state folder and capture
    (NAME.pcap) in `tmp`; with `accuracy`, navSysTimeAccuracy follows each state folder's
    B/nav-accuracy, which starts at 41 (locked). (units, {unit: capture})."""
    from stationfw_unit import Unit
    air = air_group()
    links = os.path.join(tmp, "links")
    open(links, "w").close()
    units, captures = [], {}
    for name in names:
        state = os.path.join(tmp, name)
        if accuracy:
            os.makedirs(os.path.join(state, "B"), exist_ok=True)
            with open(os.path.join(state, "B", "nav-accuracy"), "w") as f:
                f.write("41\n")
        capture = os.path.join(tmp, f"{name}.pcap")
        u = Unit(program, state, extra_params=["nav_test=accuracy_file"] if accuracy else (),
                 args=["--air", air, "--capture", capture, "--links", links])
        units.append(u)
        captures[u] = capture
    return units, captures


def wait_radio_started(units, check):
    """Waits for each unit's console; a unit that did not start or whose radio start-up failed
    ends the test."""
    for u in units:
        if not u.wait_ready(timeout=120):
            raise RuntimeError("a unit did not start:\n" + u.out)
        if not check(not radio_start_faults(u.out), f"radio start-up: {radio_start_faults(u.out)}"):
            raise RuntimeError("no V2X service:\n" + u.out)
