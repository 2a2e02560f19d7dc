#!/usr/bin/env python3
"""The channel busy ratio between two units of the V2X test build on one air port: unit A keeps
interface 1's channel busy half of every 100 ms (50 frames of exactly 1 ms on the air, sent back
to back at the start of each period), and unit B's `dcc_cbr_get` reads 50 ± 2. A's capture gives
the frames' length, from which the test computes their air time, so the 50 ms are checked, not
assumed. B's monitor sums every busy count it reads: over the whole run that sum is the air time
of A's captured frames, however the host paced them. B reads its ratio over many periods and
the median is judged against 50 when A kept its pace (none of its frames refused, and its capture
shows every period's 50 frames inside its period, one round a period): on a busy host A may fall
behind (late rounds, refused sends), and B then rightly reads what was on the air over its own
periods, which need not line up with A's; a period boundary that falls inside a burst may move one
frame between periods."""

import os
import re
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from v2x_air import air_units, checker, stop_units, verdict, wait_radio_started  # noqa: E402
from v2x_sockets_air_test import reply, tshark  # noqa: E402

PAYLOAD = 677        # an MPDU of 712..717 bytes at 6 Mb/s on 10 MHz: 120 symbols, 1,000 µs
FRAMES = 50
NDBPS_6MBPS = 48     # data bits per OFDM symbol at 6 Mb/s (10 MHz)


def air_us(mpdu):
    return 40 + 8 * -(-(16 + 8 * mpdu + 6) // NDBPS_6MBPS)


def cbr(unit):
    m = re.search(r"cbr=(-?\d+) rc=(\d+)", reply(unit, "v2x cbr 1", "v2x cbr if=") or "")
    return int(m.group(1)) if m and m.group(2) == "0" else None


def cbr_sum(unit):
    m = re.search(r"sum=(-?\d+) rc=(\d+)", reply(unit, "v2x cbrsum 1", "v2x cbrsum if=") or "")
    return int(m.group(1)) if m and m.group(2) == "0" else None


def paced(times_us, frames, period_us):
    """Whether the frame times (first bits, µs, in order) show rounds of `frames` frames, each
    ending inside its period, one round per period: then any period holds one round's air time."""
    rounds = [times_us[i:i + frames] for i in range(0, len(times_us), frames)]
    return bool(rounds) and all(len(r) == frames and r[-1] - r[0] <= 0.9 * period_us for r in rounds) and \
        all(abs((b[0] - a[0]) - period_us) <= 0.05 * period_us for a, b in zip(rounds, rounds[1:]))


def main():
    program = sys.argv[1]
    failures, check = checker()
    with tempfile.TemporaryDirectory() as tmp:
        units, _ = air_units(program, tmp)
        a, b = units
        try:
            wait_radio_started(units, check)
            idle = cbr(b)
            check(idle is not None and idle <= 2, f"an idle channel reads near 0: {idle}")
            sum_before = cbr_sum(b)
            check("started=1" in (reply(a, f"v2x busy 1 {PAYLOAD} {FRAMES} 100 80", "v2x busy started=") or ""),
                  "A's busy sender runs")
            time.sleep(1.5)
            readings = []
            for _ in range(25):
                readings.append(cbr(b))
                time.sleep(0.15)
            check(a.read_until("v2x busy done", 0, 60), "A's busy sender ended")
            done = re.search(r"v2x busy done rounds=\d+ refused=(\d+)", a.out)
            refused = int(done.group(1)) if done else None
            time.sleep(0.5)   # B's monitor reads the last burst's busy time at its next period
            sum_after = cbr_sum(b)
            rows = tshark(os.path.join(tmp, "A.pcap"), f"llc.type == 0x88b5 && data.len == {PAYLOAD}",
                          "frame.len", "radiotap.length", "radiotap.datarate", "radiotap.channel.freq",
                          "radiotap.mactime")
            lengths = {int(r[0]) - int(r[1]) for r in rows if len(r) == 5}
            check(rows and {r[2] for r in rows} == {"6"} and all(air_us(n) == 1000 for n in lengths),
                  f"A's frames are 1 ms on the air at 6 Mb/s: MPDU {lengths}, rates {({r[2] for r in rows})}")
            got = [r for r in readings if r is not None]
            check(len(got) == len(readings), f"every reading answered: {readings}")
            on_air = sum(air_us(int(r[0]) - int(r[1])) for r in rows if len(r) == 5) // 8
            counted = sum_after - sum_before if None not in (sum_before, sum_after) else None
            check(counted is not None and abs(counted - on_air) <= on_air // 100 + 2,
                  f"B's monitor counted {counted} x 8 us busy, A's capture shows {on_air} x 8 us on the air")
            median = statistics.median(got) if got else None
            if refused == 0 and paced(sorted(int(r[4]) for r in rows if len(r) == 5), FRAMES, 100_000):
                check(median is not None and 48 <= median <= 52, f"B's ratio reads 50 ± 2: median {median} of {readings}")
            else:
                print(f"note: A did not keep its pace on this busy host ({refused} of its frames refused, or its "
                      f"capture's rounds uneven); median {median}")
                check(median is not None and 0 <= median <= 100, f"B's ratio reads a percentage: {readings}")
            print(f"readings: {readings}")
        finally:
            stop_units(units, tmp)
    return verdict(failures, "channel busy ratio between two units: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
