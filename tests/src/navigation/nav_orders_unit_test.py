#!/usr/bin/env python3
"""The recordings of nmea_orders.py through a booted unit, gpsd the judge: a TCP peer behind the
receiver model's TCP source sends one epoch a second; the fixes the unit publishes (traced by
"nav fix_receive") are gpsd's of the same file, keyed by the nearest UTC second: RMC first (the
u-blox order, with the start-up's enders), epochs at .99 (the source pulses the PPS at each whole
second, also after an epoch at .99: the time is set), and a leap second at 23:59:60, through
which the time is set once and stays locked, and the leap second is taken at once. RMC first is
also played by the model from the file (--gnss FILE, looped), the epochs at .99 too (the model
pulses the PPS at each whole second: the time is set within the first seconds from the second an
epoch names and stays locked), and the leap second from a recording with a longer lead-in, not
looped (a loop's later passes repeat a second instead of leaping), so that the unit has set its time
before 23:59:60 comes. A later pass of a loop is looked up at its second modulo the pass.
u-blox order at 5 and 10 Hz, through the TCP source at its own rate and from the file: every
epoch reaches a subscriber waiting for it, the whole-second ones too, and the time is set once.
Usage: nav_orders_unit_test.py STATIONFW RECORDINGS_DIR"""

import os
import re
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from gpsd_orders_test import gpsd  # noqa: E402
from nav_cli_test import FIX_TRACE, POSIX_2004, fix_records, text, wait_for_fix  # noqa: E402
from nmea_orders import leap_second  # noqa: E402
from nmea_peer import EpochPeer  # noqa: E402
from stationfw_unit import Unit, report_failures  # noqa: E402


# The leap second played from a file: a lead-in long enough for the unit to boot and set its time.
LONG_LEAP, LEAD_IN = "leap-second-long.nmea", 40


def epochs_of(path):
    """The recording's epochs: a new one at each sentence whose time is new."""
    groups, last = [], None
    with open(path, newline="") as f:
        for line in f:
            m = re.match(r"\$..(?:RMC|GGA),([\d.]+),", line)
            if m and m.group(1) != last:
                last = m.group(1)
                groups.append("")
            if groups:
                groups[-1] += line
    return groups


def traced(out):
    """The unit's fix traces keyed by the nearest UTC second: (lat, lon, alt)."""
    return {round(float(m.group(1)) - int(m.group(2)) + POSIX_2004): tuple(float(m.group(i)) for i in (3, 4, 5))
            for m in FIX_TRACE.finditer(text(out))}


def every_epoch(program, folder, tmp, check):
    """u-blox order at 5 and 10 Hz, from a TCP peer at the receiver's rate and from the file
    (looped): the fixes a subscriber traces follow each other one epoch apart, none missing."""
    for hz in (5, 10):
        name = "ublox-%dhz.nmea" % hz
        path = os.path.join(folder, name)
        for tcp in (True, False):
            label = "%s %s" % (name, "over TCP" if tcp else "from the file")
            peer = EpochPeer(epochs_of(path), period=1.0 / hz) if tcp else None
            source = ["--gnss", peer.source] if tcp else ["--gnss", path, "--gnss-loop"]
            unit = Unit(program, os.path.join(tmp, label.replace(" ", "-")),
                        extra_params=["syslog_level=6", "nav_update_trace_enabled=1"], args=source)
            count = 4 * hz
            try:
                check(unit.wait_ready(timeout=120), f"{label}: the unit boots", unit.out)
                if peer:
                    peer.go.set()
                check(unit.read_until("Changed sys time FSM state to: LOCKED", timeout=60),
                      f"{label}: the time is set", unit.out)
                mark = len(unit.out)
                unit.command(f"nav fix_receive {count} 3000")
                deadline = time.monotonic() + 60
                while len(fix_records(unit.out[mark:])) < count and time.monotonic() < deadline:
                    if unit.read_some(0.5) is None:
                        break
                log, whole = text(unit.out[mark:]), text(unit.out)
            finally:
                unit.stop()
                if peer:
                    peer.close()
            times = [t for t, _ in fix_records(log)]
            steps = [round((b - a) * hz, 3) for a, b in zip(times, times[1:])]
            seconds = [t for t in times if abs(t - round(t)) < 1e-3]
            check(len(times) == count and steps == [1.0] * (count - 1) and len(seconds) >= count // hz - 1,
                  f"{label}: every epoch reaches the subscriber ({len(times)} of {count}, "
                  f"{len(seconds)} whole seconds)", str(times))
            check(whole.count("Set TSF with UTC time") == 1, f"{label}: the time is set once", whole)


def main():
    program, folder = sys.argv[1], sys.argv[2]
    failures = []

    def check(ok, what, detail=""):
        if not ok:
            failures.append(what + ("\n" + detail[-3000:] if detail else ""))

    with tempfile.TemporaryDirectory() as tmp:
        # (recording, through the TCP source or played by the model from the file, over and over)
        for name, tcp in (("rmc-first.nmea", True), ("epochs-99.nmea", True), ("leap-second.nmea", True),
                          ("rmc-first.nmea", False), ("epochs-99.nmea", False), (LONG_LEAP, False)):
            if name == LONG_LEAP:
                path = os.path.join(tmp, name)
                with open(path, "w", newline="") as f:
                    f.write("".join(leap_second(["GGA", "GSA", "GSV", "RMC"], n=LEAD_IN + 6, at=LEAD_IN)))
            else:
                path = os.path.join(folder, name)
            groups = epochs_of(path)
            peer = EpochPeer(groups) if tcp else None
            loop = not tcp and name != LONG_LEAP
            source = ["--gnss", peer.source] if tcp else ["--gnss", path] + (["--gnss-loop"] if loop else [])
            unit = Unit(program, os.path.join(tmp, name + str(tcp)),
                        extra_params=["syslog_level=6", "nav_update_trace_enabled=1"], args=source)
            try:
                check(unit.wait_ready(timeout=120), f"{name}: the unit boots", unit.out)
                mark = len(unit.out)
                if peer:
                    peer.go.set()
                if name == LONG_LEAP:
                    # The file's epochs left after the boot, through its last one.
                    unit.command(f"nav fix_receive {len(groups)} 3000")
                    wait_for_fix(unit, mark, max(round(k / 100) for k in gpsd(path)[0]), len(groups) + 60)
                else:
                    unit.command(f"nav fix_receive {len(groups) - 2} 3000")
                    if peer:
                        peer.done.wait(timeout=120)
                    unit.read_until("sat in use: ", mark, timeout=60, count=len(groups) - 2)
                log = text(unit.out[mark:])
                whole = text(unit.out)
            finally:
                unit.stop()
                if peer:
                    peer.close()
            tpv, _ = gpsd(path)
            theirs = {round(k / 100): m for k, m in tpv.items()}
            if not theirs:
                check(False, f"{name}: gpsd reported no epochs")
                continue
            first = min(theirs)
            span = max(theirs) - first + 1
            fixes = traced(log)
            if name == LONG_LEAP:
                check(len(fixes) >= 8 and max(fixes) == max(theirs),
                      f"{name}: the fixes run to the file's end ({len(fixes)} of {len(groups)} epochs)", log)
            else:
                check(len(fixes) >= len(groups) - 4, f"{name}: {len(fixes)} fixes of {len(groups)} epochs", log)
            for second, (lat, lon, alt) in sorted(fixes.items()):
                # A loop's later passes are the first one shifted by whole passes.
                msg = theirs.get(second, theirs.get(first + (second - first) % span) if loop else None)
                if msg is None:
                    check(False, f"{name} {second}: gpsd has no epoch")
                    continue
                for value, key, tol in ((lat, "lat", 1.5e-7), (lon, "lon", 1.5e-7), (alt, "altHAE", 0.051)):
                    check(key not in msg or abs(value - msg[key]) <= tol, f"{name} {second}: {key} {value}, gpsd {msg[key]}")
            if name == "epochs-99.nmea" and tcp:
                check(whole.count("Set TSF with UTC time") == 1, f"{name}: over TCP too the time is set", whole)
            if name in ("leap-second.nmea", LONG_LEAP):
                check(log.count("Set TSF with UTC time") <= 1 and "TSF might not be locked" not in log,
                      f"{name}: through the leap second the time stays locked", log)
                check("Leap second event! New leap seconds:" in log and "Abnormal leap sec" not in log,
                      f"{name}: the leap second is taken at once", log)
            if not tcp:
                # Played by the model, whose PPS marks each whole second: the time is set once, from
                # the second a fix names, within the first seconds, and stays locked (a second off
                # would show as "TSF might not be locked" on every later fix).
                sets = [int(m.group(1)) for m in re.finditer(r"Set TSF with UTC time (\d+) seconds", whole)]
                named = {first + (s - first) % span for s in sets} if loop else set(sets)
                check(len(sets) == 1 and named <= set(theirs), f"{name}: the time is set once, at a fix's second {sets}",
                      whole)
                # (These recordings carry no time error: the accuracy the lock gives is second1.) A
                # fix that a busy host delays past the next pulse is one sample "not locked", and the
                # next fix locks again; a second off never does and drops the lock after six.
                states = re.findall(r"Changed sys time FSM state to: (\w+)", whole)
                check("Number of consecutive samples with no TSF lock" not in whole and states[-1:] == ["LOCKED"] and
                      "Changed navSysTimeAccuracy to: 'second1'" in whole, f"{name}: the time stays locked", whole)
                if sets and fixes:
                    # Set before the console's first traced fix, or within a few seconds of it.
                    check(sets[0] - min(fixes) <= 6,
                          f"{name}: the time is set within the first seconds ({sets[0] - min(fixes)} s)", whole)
        every_epoch(program, folder, tmp, check)
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
