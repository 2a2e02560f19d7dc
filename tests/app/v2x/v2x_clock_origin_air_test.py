#!/usr/bin/env python3
"""Three units of the V2X test build on one air port, each started with a clock origin of its own
(far ahead, one second, and 0.7 s before the clock's 64-bit wrap, which the last one passes as it
boots), each with a capture, tshark the judge:
- each unit receives every frame of the others' series sent one unit at a time;
- every frame in a unit's capture, sent or received, carries that unit's own TSF (its origin and
  the time since), and one frame's stamps in two captures differ by the same amount for every
  frame: the units share the air's time and each converts it at its edge;
- carrier sense holds between them: of the bursts all three send at once, frames of two units
  overlap only when they start within one slot time (13 us), on the first unit's TSF."""

import os
import re
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from stationfw_unit import Unit  # noqa: E402
from v2x_air import air_group, checker, frames, stop_units, verdict, wait_radio_started  # noqa: E402

BROADCAST = "ff:ff:ff:ff:ff:ff"
ORIGINS_NS = {"A": 4_600_000_000_000_000_000, "B": 1_000_000_000, "C": 18_446_744_073_000_000_000}
SERIES = 20     # frames per unit, 20 ms apart, one unit at a time
BURST = 40      # frames per unit, back to back, all units at once
RUN_US = 900 * 10 ** 6   # far longer than the test runs
SLOT_US = 13
STAMP_US = 2    # a stamp is the first bit's whole microsecond; an offset adds two such roundings


def send(unit, size, count, interval_ms):
    """Starts a series of frames; the console's mark to wait from."""
    mark = len(unit.out)
    unit.send(f"v2x send 1 0x88b5 {BROADCAST} {size} 12 -32768 0/0 {count} {interval_ms}\n")
    return mark


def sent_all(unit, mark, check, what):
    """Waits for the reply, which comes once the last frame is queued."""
    ok = unit.read_until(re.compile(r"v2x send if=1 sent=\d+ refused=\d+ rc=\d+"), mark, timeout=60)
    line = unit.out[unit.out.find("v2x send if=", mark):].split("\n")[0] if ok else None
    check(ok and "rc=0" in line, f"{what}: {line}")


def main():
    program = sys.argv[1]
    failures, check = checker()
    names = list(ORIGINS_NS)
    with tempfile.TemporaryDirectory() as tmp:
        air = air_group()
        links = os.path.join(tmp, "links")
        open(links, "w").close()
        units, captures, addr = [], {}, {}
        for i, name in enumerate(names):
            capture = os.path.join(tmp, f"{name}.pcap")
            u = Unit(program, os.path.join(tmp, name), extra_params=[f"ethaddr=02:00:00:{i:02x}:00:20"],
                     args=["--air", air, "--capture", capture, "--links", links,
                           "--clock-origin", str(ORIGINS_NS[name])])
            units.append(u)
            captures[name] = capture
            addr[name] = f"02:00:00:{i + 1:02x}:00:20"   # interface 1's address from "ethaddr"
        unit = dict(zip(names, units))
        try:
            wait_radio_started(units, check)
            for n, name in enumerate(names):
                sent_all(unit[name], send(unit[name], 100 + n, SERIES, 20), check, f"{name} sends its series")
            marks = {name: send(unit[name], 200 + n, BURST, 0) for n, name in enumerate(names)}
            for name in names:
                sent_all(unit[name], marks[name], check, f"{name} sends its burst")
            time.sleep(1)   # the last frames reach the others' captures at their end

            rows = {name: frames(captures[name]) for name in names}
            # {(sender, size, seq): first-bit TSF} as each unit's capture stamps the frames.
            stamps = {name: {(r[0], r[5], r[4]): r[2] for r in rows[name]} for name in names}
            for name in names:
                low = ORIGINS_NS[name] // 1000
                wrong = [r for r in rows[name] if not low <= r[2] < low + RUN_US]
                check(rows[name] and not wrong,
                      f"{name}'s capture stamps its frames with its own TSF, from {low} us: {wrong[:5]}")

            offset = {}   # (sender, receiver): receiver's stamp minus sender's, of one frame
            for n, s in enumerate(names):
                series = {k: t for k, t in stamps[s].items() if k[0] == addr[s] and k[1] == 100 + n}
                check(len(series) == SERIES, f"{s}'s capture holds its {SERIES} frames: {len(series)}")
                for r in names:
                    if r == s:
                        continue
                    got = {k: stamps[r][k] - t for k, t in series.items() if k in stamps[r]}
                    check(len(got) == len(series), f"{r} received {len(got)} of {s}'s {len(series)} frames")
                    if got:
                        spread = max(got.values()) - min(got.values())
                        check(spread <= STAMP_US, f"{s} to {r}: one frame's stamps differ by "
                              f"{min(got.values())}..{max(got.values())} us")
                        offset[(s, r)] = min(got.values())

            # The bursts on the first unit's TSF, each sender's frames from its own capture.
            first = names[0]
            burst = []
            for n, s in enumerate(names):
                shift = 0 if s == first else offset.get((s, first))
                if shift is None:
                    continue
                air_us = {k: r[3] for r in rows[s] for k in [(r[0], r[5], r[4])]}
                burst += [(t + shift, air_us[k], s) for k, t in stamps[s].items()
                          if k[0] == addr[s] and k[1] == 200 + n]
            burst.sort()
            check(len(burst) == BURST * len(names), f"the bursts' frames in their senders' captures: {len(burst)}")
            apart = [(a, b) for i, a in enumerate(burst) for b in burst[i + 1:]
                     if b[0] < a[0] + a[1] and a[2] != b[2] and b[0] - a[0] >= SLOT_US + STAMP_US]
            overlapped = sum(1 for i, a in enumerate(burst) for b in burst[i + 1:]
                             if b[0] < a[0] + a[1] and a[2] != b[2])
            print(f"bursts: {len(burst)} frames, {overlapped} overlapping pairs of two units")
            check(not apart, f"frames of two units overlap though they start a slot or more apart: {apart[:5]}")
        finally:
            stop_units(units, tmp, names)
    return verdict(failures, "units with clock origins of their own share the air: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
