#!/usr/bin/env python3
"""The README's first steps, as a newcomer takes them: two units started from one folder with no
options but a port offset (and the second's capture) take unit numbers 1 and 2, each its own
state folder and address, the live GNSS receiver and the default air. Both show a fix and the
host's year; BSMs sent from the first ("txBsm") arrive at the second ("rxBsm") and stand in its
capture (tshark). A third unit on a folder a running unit holds is refused, and "--gnss none
--air none" give the silent unit the tests take. The units stop as the README says, by SIGTERM."""

import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from air_checks import Failures, tshark  # noqa: E402
from stationfw_unit import PROMPT, Piped  # noqa: E402

FIX = re.compile(r"latitude 48\.1173000, longitude 11\.5167000")


def ready(unit, timeout=120):
    """The console answers with a prompt of its own after the start-up."""
    if not unit.read_until("Receiving UDP command packet...", timeout=timeout):
        return False
    mark = len(unit.out)
    unit.send("\n")
    return unit.read_until(PROMPT, mark, timeout)


def command(unit, line, timeout=20):
    """What a console line printed up to the next prompt."""
    mark = len(unit.out)
    unit.send(line + "\n")
    unit.read_until(PROMPT, mark + len(line), timeout)
    return unit.out[mark:]


def shown(unit, line, pattern, timeout=90):
    """Whether a console line's answer matches `pattern` within the time (the receiver's fix
    comes first, the time of day a few seconds after it)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pattern.search(command(unit, line)):
            return True
        time.sleep(1)
    return False


def main():
    program = os.path.abspath(sys.argv[1])   # the units run in a folder of their own
    failures = Failures()
    check = failures.check
    offset = str(random.randrange(20000, 40000, 100))
    with tempfile.TemporaryDirectory() as tmp:
        capture = os.path.join(tmp, "unit2.pcap")
        units = []

        def start(*args):
            u = Piped([program, "--port-offset", offset, *args], cwd=tmp)
            units.append(u)
            return u

        try:
            a = start()
            check(a.read_until("stationfw: unit 1: ", timeout=30), "the first unit takes number 1", a.out[-2000:])
            b = start("--capture", capture)
            check(b.read_until("stationfw: unit 2: ", timeout=30), "the second unit takes number 2", b.out[-2000:])
            for u, n, address in ((a, 1, "127.0.0.2"), (b, 2, "127.0.0.3")):
                folder = "stationfw-state" if n == 1 else f"stationfw-state-{n}"
                check(f"stationfw: unit {n}: state folder {folder}, address {address}" in u.out,
                      f"unit {n}: its own folder and address", u.out[:300])
                check(os.path.exists(os.path.join(tmp, folder, "bootparams")), f"unit {n}: {folder}/bootparams")
            try:
                held = subprocess.run([program, "--state", "stationfw-state", "--port-offset", offset], cwd=tmp,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            except subprocess.TimeoutExpired as e:   # it ran
                held = subprocess.CompletedProcess(e.cmd, None, "", str(e.stderr))
            check(held.returncode == 2 and "another unit runs on the state folder stationfw-state" in held.stderr,
                  "a unit on a folder a running unit holds is refused", held.stderr)
            if not (ready(a) and ready(b)):
                raise RuntimeError("a unit did not start:\n" + a.out[-2000:] + "\n" + b.out[-2000:])
            year = time.strftime("%Y", time.gmtime())
            today = re.compile(rf"^\w{{3}} \d\d \d\d:\d\d:\d\d {year}\r", re.M)
            for u, n in ((a, 1), (b, 2)):
                check(shown(u, "gps show", FIX), f"unit {n}: gps show gives the live receiver's fix", u.out[-1500:])
                check(shown(u, "gettimeofday", today), f"unit {n}: gettimeofday gives the host's year {year}",
                      u.out[-500:])

            mark = len(b.out)
            b.send("rxBsm 32\n")
            check(b.read_until("waiting 5s to recv wsm packets", mark, 30), "rxBsm opens its window", b.out[mark:])
            a.send("txBsm 32 6 18 FF:FF:FF:FF:FF:FF 100 20\n")
            check(a.read_until("cmd_txBsmPartIIStatus command executed successfully.", timeout=60), "txBsm ends",
                  a.out[-1500:])
            b.read_until("wme_wsm_service to del success", mark, 30)
            got = b.out[mark:].count("wsm_recv success")
            check(got >= 10, f"unit 2 receives unit 1's BSMs: {got} of 20", b.out[mark:][-1500:])
            # Unit 1's radio 1 has the address its "ethaddr" (02:00:00:00:00:02) gives it.
            rows = tshark(capture, "wsmp.psid == 32", "wlan.sa")
            check(len(rows) >= 10 and all(r == ["02:00:00:01:00:02"] for r in rows),
                  f"unit 2's capture holds unit 1's BSMs: {len(rows)}", rows[:5])

            quiet = start("--unit", "3", "--gnss", "none", "--air", "none")
            if not ready(quiet):
                raise RuntimeError("the silent unit did not start:\n" + quiet.out[-2000:])
            got = command(quiet, "gps show")
            check("GPSINFO: GPS error!!" in got, "--gnss none: no receiver", got)
        finally:
            for u in units:
                if u.alive():
                    u.proc.send_signal(signal.SIGTERM)
            for u in units:
                try:
                    u.proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    pass
                u.stop()
        return failures.report(units)


if __name__ == "__main__":
    sys.exit(main())
