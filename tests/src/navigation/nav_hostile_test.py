#!/usr/bin/env python3
"""Hostile sentences through the receiver model's TCP source, and played by the model from a file
(--gnss FILE, which passes every odd line through with the epoch before it): a booted unit locked
on the shipped recording gets, amid its epochs (before each epoch's RMC), one odd line each: fields out of
range, negative counts, empty fields, a bad checksum, an overlong line, binary bytes. Each is
counted as a receive error (a sentence without its time is only passed over) and changes
nothing: the fixes stay gpsd's of the clean recording, the time is set once and stays locked,
the accuracy stays milliSec1, and the console answers. Usage: nav_hostile_test.py STATIONFW RECORDINGS"""

import os
import re
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from gpsd_compare_test import gpsd  # noqa: E402
from nav_cli_test import fix_mismatches, fix_traces, text, wait_for_fix  # noqa: E402
from nmea_peer import EpochPeer, epochs, sentence  # noqa: E402
from stationfw_unit import Unit  # noqa: E402

# Clean epochs before the hostile ones (a file plays from the host's start, so its lead-in covers
# the boot too; the TCP peer's starts after the boot and covers the lock, which a busy host can
# take well over ten seconds to reach) and after them.
CLEAN_BEFORE = {"tcp": 24, "file": 30}
CLEAN_AFTER = 6


def hostile(t, date8, date6):
    """The table: (what, the line's bytes, whether it counts as a receive error)."""
    return [
        ("a position of 9999.9999 N 99999.9999 E",
         sentence(f"GPRMC,{t},A,9999.9999,N,99999.9999,E,0.0,0.0,{date6},,,A"), True),
        ("a latitude of 91 degrees", sentence(f"GPGGA,{t},9100.0000,N,01131.0020,E,1,12,0.8,465.1,M,47.3,M,,"), True),
        ("60 minutes of latitude", sentence(f"GPGLL,4860.0000,N,01131.0020,E,{t},A,A"), True),
        ("a longitude of 181 degrees", sentence(f"GPRMC,{t},A,4807.0380,N,18100.0000,E,0.0,0.0,{date6},,,A"), True),
        ("300 satellites in use", sentence(f"GPGGA,{t},4807.0380,N,01131.0020,E,1,300,0.8,465.1,M,47.3,M,,"), True),
        ("a negative count in view", sentence("GPGSV,3,1,-5,02,22,029,31,05,36,087,37"), True),
        ("an empty sentence number", sentence("GPGSV,3,,30,02,22,029,31,05,36,087,37"), True),
        ("a GSA without its fix type", sentence("GNGSA,A,,02,05,07,,,,,,,,,,1.4,0.8,1.1"), True),
        ("an offset of 100000 s", sentence(f"PSTMUTC,{t},{date8},1457863200,100000,2"), True),
        ("a negative offset", sentence(f"PSTMUTC,{t},{date8},1457863200,-5,2"), True),
        ("a bad checksum", f"$GPRMC,{t},A,1000.0000,N,01000.0000,E,0.0,0.0,{date6},,,A*00\r\n", True),
        ("an overlong line", "$GPTXT," + "X" * 300 + "*00\r\n", True),
        ("binary bytes", "\x00\xff\x01$G\x7fP\x02\xfe\r\n", True),
        ("an RMC without a time", sentence("GPRMC,,V,,,,,,,,,,N"), False),
    ]


def with_hostile(group, index):
    """The epoch with hostile row `index` before its RMC; the row."""
    gga = re.search(r"^\$GPGGA,([\d.]+),", group, re.M)
    utc = re.search(r"^\$PSTMUTC,[\d.]+,(\d{8}),", group, re.M)
    rows = hostile(gga.group(1), utc.group(1), utc.group(1)[:4] + utc.group(1)[6:])
    row = rows[index]
    at = group.index("$GPRMC")
    return group[:at] + row[1] + group[at:], row


def error_count(unit):
    m = re.search(r"rx_nmea_sentence_error_cnt: (\d+)", text(unit.command("gnss stats_get")))
    return int(m.group(1)) if m else None


def play(program, recordings, tmp, kind, check):
    """One source: the clean epochs, the table's rows amid them, the clean epochs after."""
    with open(os.path.join(recordings, "default-1hz.nmea"), newline="") as f:
        clean = epochs(f.read())
    rows = hostile("000000.000", "01012026", "010126")
    before_n = CLEAN_BEFORE[kind]
    groups, table = list(clean[:before_n]), []
    for i in range(len(rows)):
        group, row = with_hostile(clean[before_n + i], i)
        groups.append(group)
        table.append(row)
    end = before_n + len(rows)
    groups += clean[end:end + CLEAN_AFTER]
    receiver = EpochPeer(groups) if kind == "tcp" else None
    if receiver:
        source = receiver.source
    else:
        source = os.path.join(tmp, "hostile.nmea")
        with open(source, "w", encoding="latin-1", newline="") as f:
            f.write("".join(groups))
    first_hostile = re.search(r"^\$GPGGA,([\d.]+),", groups[before_n], re.M).group(1)
    unit = Unit(program, os.path.join(tmp, "hostile-" + kind),
                extra_params=["syslog_level=6", "nav_update_trace_enabled=1"], args=["--gnss", source])
    try:
        check(unit.wait_ready(timeout=120), f"{kind}: the unit boots", unit.out)
        before = error_count(unit)
        if receiver:
            receiver.go.set()
        # Locked on the clean epochs first.
        locked = unit.read_until("Changed navSysTimeAccuracy to: 'milliSec1'", timeout=60)
        check(locked, f"{kind}: the time is locked on the clean epochs", unit.out)
        mark = len(unit.out)
        tpv, _ = gpsd(os.path.join(recordings, "default-1hz.nmea"))
        if receiver:
            # The TCP peer's epochs start at `go`.
            unit.command(f"nav fix_receive {len(rows) + CLEAN_AFTER - 2} 3000")
            receiver.done.wait(timeout=120)
        else:
            # The file plays from the host's start: the rest of it, through its last epoch.
            unit.command(f"nav fix_receive {len(groups)} 3000")
            check(wait_for_fix(unit, mark, sorted(tpv)[len(groups) - 1], len(groups) + 60),
                  f"{kind}: the fixes run to the file's end", unit.out[mark:])
        time.sleep(2)
        after = error_count(unit)
        expected = sum(1 for row in table if row[2])
        check(before is not None and after is not None and after - before == expected,
              f"{kind}: {expected} receive errors counted", f"{before} then {after}")
        out = text(unit.command("gettimeofday extended"))
        check("  o navSysTimeAccuracy : 1 milisecond" in out, f"{kind}: the accuracy stays milliSec1", out)
        log = text(unit.out[mark:])
        check("TSF might not be locked" not in log and text(unit.out).count("Set TSF with UTC time") == 1,
              f"{kind}: the time is set once and stays locked", log)
        check("Abnormal leap sec" not in log and "Leap second event" not in log, f"{kind}: the leap seconds stay", log)
        fixes = fix_traces(log)
        print("%s: errors %s -> %s, %d fixes traced" % (kind, before, after, len(fixes)))
        # The unit was reading when the first hostile line came: its fix is traced.
        hms = first_hostile.split(".")[0]
        check(any(time.strftime("%H%M%S", time.gmtime(s)) == hms for s in fixes),
              f"{kind}: the first hostile epoch ({first_hostile}) is among the traced fixes", log)
        check(len(fixes) >= len(rows), f"{kind}: fixes through the hostile epochs ({len(fixes)})", log)
        bad = fix_mismatches(fixes, tpv)
        check(not bad, f"{kind}: every fix is gpsd's of the clean recording", "\n".join(bad))
        check(all(abs(lat) <= 90 and abs(lon) <= 180 for lat, lon, _ in fixes.values()),
              f"{kind}: no impossible position", str(sorted(fixes)))
        out = text(unit.command("nav data_seq_get"))
        check("Navigation seq numbers - fix: " in out, f"{kind}: the console answers", out)
    finally:
        unit.stop()
        if receiver:
            receiver.close()


def main():
    program, recordings = sys.argv[1], sys.argv[2]
    failures = []

    def check(ok, what, detail=""):
        if not ok:
            failures.append(what + ("\n" + detail[-3000:] if detail else ""))

    with tempfile.TemporaryDirectory() as tmp:
        for kind in ("tcp", "file"):
            play(program, recordings, tmp, kind, check)
    for f in failures:
        print("FAIL:", f)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
