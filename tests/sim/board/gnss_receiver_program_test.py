#!/usr/bin/env python3
"""The GNSS receiver model in booted units, one section per run:
  time  two units of the V2X test build with the default receiver, the second started 0.1-0.9 s
        after the first, on one air: once each has set its time, a frame of each is stamped
        with the sender's TSF at its first bit in the sender's capture and with the receiver's
        in the other's; the two agree to the millisecond, and the time of day they give is the
        host's UTC
  pps   --gnss-pps miss-one and two-in-one act once the navigation runs: its time machine sees
        no pulse, or two, in one second before it sets the time
usage: gnss_receiver_program_test.py PROGRAM SECTION"""

import os
import random
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, os.path.join(here, "..", "..", "app", "v2x"))
from stationfw_unit import Unit  # noqa: E402
from v2x_air import air_group, checker, stop_units, verdict, wait_radio_started  # noqa: E402

BROADCAST = "ff:ff:ff:ff:ff:ff"
TIME_SET = "Set TSF with UTC time"
POSIX_AT_2004 = 1072915200
LEAP_SECONDS_SINCE_2004 = 5   # GPS - UTC 18, as the receiver reports it
SIZE = 77                     # the test frames' payload bytes
NAV_TRACE = ["nav_update_trace_enabled=1", "syslog_level=6"]


def tshark(capture, display, *fields):
    r = subprocess.run(["tshark", "-r", capture, "-Y", display, "-T", "fields",
                        *[a for f in fields for a in ("-e", f)]], capture_output=True, text=True)
    return [line.split("\t") for line in r.stdout.splitlines() if line]


def stamps(capture):
    """{(sender, sequence number): (first-bit TSF in us, received)} of the test frames."""
    rows = tshark(capture, f"llc.type == 0x88b5 && data.len == {SIZE}", "wlan.sa", "wlan.seq", "radiotap.mactime",
                  "radiotap.dbm_antsignal")
    return {(r[0], int(r[1])): (int(r[2]), len(r) > 3 and r[3] != "") for r in rows if len(r) >= 3}


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


def section_time(program, tmp, check):
    air = air_group()
    links = os.path.join(tmp, "links")
    open(links, "w").close()
    units, captures = [], []
    lag = random.uniform(0.1, 0.9)
    try:
        for name in "AB":
            if units:
                time.sleep(lag)
            capture = os.path.join(tmp, f"{name}.pcap")
            units.append(Unit(program, os.path.join(tmp, name), extra_params=NAV_TRACE,
                              args=["--gnss", "default", "--air", air, "--capture", capture, "--links", links]))
            captures.append(capture)
        wait_radio_started(units, check)
        for u, name in zip(units, "AB"):
            if not check(u.read_until(TIME_SET, timeout=120), f"{name} sets its time from the receiver"):
                return
        time.sleep(2.5)   # the TSF takes the time at the next pulse
        before = time.time()
        for u in units:
            u.command(f"v2x send 1 0x88b5 {BROADCAST} {SIZE} 12 -32768 0/0 3 50")

        def all_heard():
            got = [stamps(c) for c in captures]
            return all(sum(1 for _, rx in g.values() if rx) >= 3 for g in got)
        check(wait_for(all_heard, 60), "each unit hears the other's three frames")
        after = time.time()
        a, b = (stamps(c) for c in captures)
        pairs = [(key, a[key][0], b[key][0]) for key in a if key in b and a[key][1] != b[key][1]]
        check(len(pairs) >= 6, f"frames in both captures, sent in one and received in the other: {pairs}")
        apart = [abs(x - y) for _, x, y in pairs]
        print(f"started {lag:.3f} s apart: TSFs {apart} us apart at {len(pairs)} frames")
        check(apart and max(apart) <= 1000,
              f"the units' TSFs at one frame's first bit agree to 1 ms (started {lag:.3f} s apart): {apart} us")
        for key, x, _ in pairs:
            utc = x / 1e6 + POSIX_AT_2004 - LEAP_SECONDS_SINCE_2004
            check(before - 0.05 <= utc <= after + 0.05,
                  f"the time of day of frame {key} is the host's UTC: {utc:.3f} not in {before:.3f}..{after:.3f}")
    finally:
        stop_units(units, tmp)


def section_pps(program, tmp, check):
    for mode, seen in (("miss-one", "No change in PPS counter"), ("two-in-one", "Abnormal PPS counter change: 2")):
        unit = Unit(program, os.path.join(tmp, mode), extra_params=NAV_TRACE,
                    args=["--gnss", "default", "--gnss-pps", mode])
        try:
            set_ = unit.read_until(TIME_SET, timeout=120)
        finally:
            unit.stop()
        out = unit.out
        check(set_, f"{mode}: the time is set", out[-3000:])
        at = out.find(seen)
        check(at != -1 and at < out.find(TIME_SET), f"{mode}: {seen!r} before the time is set", out[-3000:])
        check(out.count(seen) == 1, f"{mode}: once", out[-3000:])


def main():
    program, section = sys.argv[1], sys.argv[2]
    failures, check = checker()

    def check_detail(ok, what, detail=""):
        return check(ok, what + ("\n" + detail if detail and not ok else ""))
    with tempfile.TemporaryDirectory() as tmp:
        {"time": section_time, "pps": section_pps}[section](program, tmp, check_detail)
    return verdict(failures, f"GNSS receiver in booted units, {section}: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
