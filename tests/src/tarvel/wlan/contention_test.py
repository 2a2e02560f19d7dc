#!/usr/bin/env python3
"""Four test units on one air, all in range of each other, send bursts back to back at once: the
share of frames that overlap stays near what a slotted CSMA/CA with the same contention window
loses. A radio that deferred to a frame keeps the backoff slots it had counted and counts the
rest after it, and a radio whose wait ends late on the host still starts in its own slot, so the
radios' backoffs do not end together more often than the window makes them. tshark reads each
unit's capture."""

import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from air_test import RadioUnit, air_us, settle, tsf_offsets, tshark  # noqa: E402

UNITS = 4
EACH = 300          # frames per unit
LENGTH = 300        # body bytes
CW = 15             # the broadcast queue's contention window (CWmin, never doubled: no ACKs)


def slotted_reference(n, frames, cw=CW, seed=1):
    """The share of frames lost to collisions among n saturated stations: each draws 0..cw
    slots, the least count wins the medium (all stations with it collide), the others keep what
    is left of theirs and the senders draw again."""
    rng = random.Random(seed)
    left = [rng.randint(0, cw) for _ in range(n)]
    sent = lost = 0
    while sent < frames:
        m = min(left)
        winners = [i for i in range(n) if left[i] == m]
        sent += len(winners)
        if len(winners) > 1:
            lost += len(winners)
        left = [v - m for v in left]
        for i in winners:
            left[i] = rng.randint(0, cw)
    return lost / sent


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        links = os.path.join(tmp, "links")
        open(links, "w").close()            # every unit in range of every other
        air = f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"
        units = [RadioUnit(program, n + 1, air, os.path.join(tmp, f"u{n}.pcap"), links) for n in range(UNITS)]
        try:
            for u in units:
                if not u.ready():
                    print("FAIL: a unit did not start:\n" + u.out)
                    return 1
            own_filter = {u: ("-Y", f"wlan.sa == {u.addr[0]} && frame.len > {LENGTH}") for u in units}
            sent = {u: 0 for u in units}
            deadline = time.monotonic() + 180
            while min(sent.values()) < EACH and time.monotonic() < deadline:
                for u in units:
                    u.send(f"burst 1 {EACH} {LENGTH}\n")
                for u in units:
                    u.ask("", "burst", timeout=120)
                settle(units, 0.5)
                sent = {u: len(tshark(u.capture, "frame.number", extra=own_filter[u])) for u in units}
            settle(units)
            own = {u: dict((int(q), int(t)) for t, q in tshark(u.capture, "radiotap.mactime", "wlan.seq",
                                                                 extra=own_filter[u])) for u in units}
            # The first unit's capture of the others' frames puts every frame on its TSF.
            first = units[0]
            starts = sorted(own[first].values())
            for u in units[1:]:
                offsets = tsf_offsets(first, u, own[u], LENGTH)
                if len(offsets) != 1:
                    print(f"FAIL: no single offset between unit {units.index(u) + 1} and the first unit's TSF: {sorted(offsets)[:5]}")
                    return 1
                offset = offsets.pop()
                starts += [t + offset for t in own[u].values()]
            starts.sort()
            air = air_us(26 + LENGTH + 4, 48)
            overlapped = set()
            for i, t1 in enumerate(starts):
                for j in range(i + 1, len(starts)):
                    if starts[j] >= t1 + air:
                        break
                    overlapped.update((i, j))
            share = len(overlapped) / len(starts)
            reference = slotted_reference(UNITS, len(starts))
            print(f"note: {len(overlapped)} of {len(starts)} frames overlapped ({share:.3f}); "
                  f"a slotted CSMA/CA loses {reference:.3f}")
            if min(sent.values()) < EACH:
                print(f"FAIL: the units sent {sorted(sent.values())} frames, not {EACH} each")
                return 1
            # Deferrers that lost their counted slots would all start together after every frame
            # (about half the frames or more overlapping); host jitter alone spreads them at random.
            if share > reference + 0.08:
                print(f"FAIL: {share:.3f} of the frames overlapped, against {reference:.3f} for a slotted CSMA/CA")
                return 1
            print("1 passed, 0 failed")
            return 0
        finally:
            for u in units:
                u.stop()


if __name__ == "__main__":
    sys.exit(main())
