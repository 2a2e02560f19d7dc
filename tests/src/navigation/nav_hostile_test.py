#!/usr/bin/env python3
"""The judge on a booted unit: the damaged stream and the hostile stream of nmea_orders.py (u-blox
order, every epoch with values of its own; damage, or checksum-valid fields no receiver can mean,
mixed in at fixed rates) through the receiver model's TCP source and played by the model from a
file (--gnss FILE), both units at once. Each unit locks on clean epochs first, then traces every
fix ("nav fix_receive"): each holds its own epoch's values or "not known" in every field, never
another epoch's, and agrees with gpsd wherever both publish a value (but where gpsd takes a
field no receiver can mean); every damaged or hostile line is one receive error; the time is set
once and never given up; no leap second is taken (a mid-day 18:30:60 is refused); the epochs
without a fix at the end leave no altitude in `gps show`; the console answers.
Usage: nav_hostile_test.py STATIONFW"""

import os
import re
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
import nmea_orders  # noqa: E402
from gpsd_orders_test import JUDGED_EPOCHS, gpsd, judge_fixes  # noqa: E402
from nav_cli_test import fix_records, text  # noqa: E402
from nmea_peer import EpochPeer  # noqa: E402
from stationfw_unit import Unit, report_failures  # noqa: E402

# Clean epochs before the judged ones: a file plays from the host's start, so its lead-in covers
# the boot too; the TCP peer's starts after the boot and covers the lock, which a busy host can
# take well over ten seconds to reach.
CLEAN_BEFORE = {"tcp": 24, "file": 40}
CLEAN_AFTER, WITHOUT_FIX = 3, 3


def stream(kind):
    """The source's epochs: clean ones, the damaged stream, the hostile stream, clean ones and
    some without a fix: (texts, {section: its epochs as judged() gives them})."""
    sections, texts, first = {}, [], 0
    for name, n, how in (("before", CLEAN_BEFORE[kind], {}), ("damaged", JUDGED_EPOCHS, {"damage": True}),
                         ("hostile", JUDGED_EPOCHS, {"hostile": True}), ("after", CLEAN_AFTER, {}),
                         ("without a fix", WITHOUT_FIX, {"without_fix": True})):
        part, made = nmea_orders.judged(n, first=first, **how)
        texts += part
        sections[name] = made
        first += n
    return texts, sections


def error_count(unit):
    m = re.search(r"rx_nmea_sentence_error_cnt: (\d+)", text(unit.command("gnss stats_get")))
    return int(m.group(1)) if m else None


def play(program, tmp, kind, check):
    texts, sections = stream(kind)
    path = os.path.join(tmp, kind + ".nmea")
    with open(path, "w", encoding="latin-1", newline="") as f:
        f.write("".join(texts))
    peer = EpochPeer(texts) if kind == "tcp" else None
    unit = Unit(program, os.path.join(tmp, "unit-" + kind),
                extra_params=["syslog_level=6", "nav_update_trace_enabled=1"],
                args=["--gnss", peer.source if peer else path])
    judged = sections["damaged"] + sections["hostile"]
    try:
        check(unit.wait_ready(timeout=120), f"{kind}: the unit boots", unit.out)
        before = error_count(unit)
        if peer:
            peer.go.set()
        check(unit.read_until("Changed sys time FSM state to: LOCKED", timeout=90),
              f"{kind}: the time is locked on the clean epochs", unit.out)
        mark = len(unit.out)
        last = sections["without a fix"][-1][1]
        unit.command("nav fix_receive %d 3000" % len(texts))
        # Until the last epoch's fix is traced (the one before it at least: the last one may wait
        # for a next epoch).
        deadline = time.monotonic() + len(texts) + 120
        while max((t for t, _ in fix_records(unit.out[mark:])), default=0) < last - 1 and time.monotonic() < deadline:
            if unit.read_some(1.0) is None:
                break
        show = text(unit.command("gps show"))
        after = error_count(unit)
        seq = text(unit.command("nav data_seq_get"))
        log = text(unit.out[mark:])
        whole = text(unit.out)
    finally:
        unit.stop()
        if peer:
            peer.close()

    fixes = {round(t): fix for t, fix in fix_records(log)}
    expected = sum(e[3] for e in judged)
    check(before is not None and after is not None and after - before == expected,
          f"{kind}: every damaged or hostile line is one receive error ({expected})", f"{before} then {after}")
    tpv = gpsd(path)[0]
    for name, made in sections.items():
        seconds = {e[1] for e in made}
        mine = {s: f for s, f in fixes.items() if s in seconds}
        if name == "before":
            continue   # traced only from the lock on
        failures, summary = judge_fixes(f"{kind} {name}", mine, made, tpv)
        for f in failures:
            check(False, f)
        # Every epoch reaches the subscriber; the stream's last may wait for a next one.
        check(len(mine) >= len(made) - (1 if name == "without a fix" else 0),
              f"{kind} {name}: {len(mine)} fixes traced of {len(made)} epochs", log)
        if name in ("damaged", "hostile"):
            print("%s; %d lines counted as errors" % (summary, sum(e[3] for e in made)))
    check(whole.count("Set TSF with UTC time") == 1 and "Number of consecutive samples with no TSF lock" not in log,
          f"{kind}: the time is set once and never given up", whole)
    check("Abnormal leap sec" not in log and "Leap second event" not in log, f"{kind}: the leap seconds stay", log)
    check("altitude nan m" in show, f"{kind}: `gps show` has no altitude of a fix gone", show)
    check("Navigation seq numbers - fix: " in seq, f"{kind}: the console answers", seq)


def main():
    program = sys.argv[1]
    failures = []

    def check(ok, what, detail=""):
        if not ok:
            failures.append(what + ("\n" + detail[-3000:] if detail else ""))

    with tempfile.TemporaryDirectory() as tmp:
        runs = [threading.Thread(target=play, args=(program, tmp, kind, check)) for kind in ("tcp", "file")]
        for r in runs:
            r.start()
        for r in runs:
            r.join()
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
