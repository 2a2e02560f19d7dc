#!/usr/bin/env python3
"""Two units of the V2X test build with the default GNSS source on one air port, the second
started a random 0.1-0.9 s after the first, each with a capture, tshark the judge:
- their radio times agree: a frame of A stands in A's capture at A's TSF and in B's at B's TSF
  for its first bit, so the two stamps of one frame differ by the units' clock offset; once both
  TSFs follow GNSS time, that offset stays below a millisecond, both ways;
- the channel-switching test traffic on {1, 178} (slot 0) and {1, 172} (slot 1) delivers at
  least 90 % of the frames each unit could receive on each channel (those that no other frame
  overlapped, judged from the captures on the shared TSF; at least three quarters of them),
  unless a unit logged a resync (a pass that woke too late on a busy host), which is reported
  instead.
This needs the GNSS model's PPS and epochs to follow the host's UTC, one time base for every unit
on the machine, whenever each was started."""

import os
import random
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from stationfw_unit import Unit, reply  # noqa: E402
from v2x_air import air_group, checker, frames, judge_delivery, log_flushed, stop_units, verdict, wait_radio_started  # noqa: E402
from v2x_dot4_air_test import resyncs  # noqa: E402
from v2x_dot4_traffic_air_test import wait_results  # noqa: E402
from v2x_sockets_air_test import tshark  # noqa: E402

BROADCAST = "ff:ff:ff:ff:ff:ff"
GNSS_EPOCH_US = 10 ** 14   # a TSF loaded from GNSS time is far above a host's uptime in microseconds
FRAMES = 50


def stamps(capture, size):
    """{sequence number: TSF at the first bit} of the frames of `size` payload bytes in a capture."""
    rows = tshark(capture, f"llc.type == 0x88b5 && data.len == {size}", "wlan.seq", "radiotap.mactime")
    return {int(r[0]): int(r[1]) for r in rows if len(r) == 2}


def offsets(sender, receiver, captures, size):
    """Receiver's TSF minus sender's for each frame of `size` bytes the sender sent and the
    receiver captured."""
    sent, heard = stamps(captures[sender], size), stamps(captures[receiver], size)
    return [heard[q] - sent[q] for q in heard if q in sent]


def main():
    program = sys.argv[1]
    failures, check = checker()
    with tempfile.TemporaryDirectory() as tmp:
        air = air_group()
        links = os.path.join(tmp, "links")
        open(links, "w").close()
        units, captures, addr = [], {}, {}
        for i, name in enumerate("AB"):
            if units:
                time.sleep(random.uniform(0.1, 0.9))
            capture = os.path.join(tmp, f"{name}.pcap")
            u = Unit(program, os.path.join(tmp, name), extra_params=[f"ethaddr=02:00:00:{i:02x}:00:10"],
                     args=["--air", air, "--capture", capture, "--links", links, "--gnss", "default"])
            units.append(u)
            captures[u] = capture
            addr[u] = f"02:00:00:{i + 1:02x}:00:10"   # interface 1's address from "ethaddr"
        a, b = units
        try:
            wait_radio_started(units, check)
            # Until both TSFs follow GNSS time (the navigation's first PPS load), a frame each way
            # every second; then the offsets of the frames after it are judged.
            size, deadline, loaded = 101, time.monotonic() + 120, False
            while not loaded and time.monotonic() < deadline:
                for u in units:
                    reply(u, f"v2x send 1 0x88b5 {BROADCAST} {size} 12 -32768 0/0 1 0", "v2x send if=")
                time.sleep(1)
                loaded = all(stamps(captures[u], size) and min(stamps(captures[u], size).values()) > GNSS_EPOCH_US
                             for u in units)
                size += 1
            check(loaded, "both units' TSFs follow GNSS time")
            for sender, receiver, name in ((a, b, "A to B"), (b, a, "B to A")):
                for _ in range(5):
                    reply(sender, f"v2x send 1 0x88b5 {BROADCAST} 300 12 -32768 0/0 1 0", "v2x send if=")
                    time.sleep(0.2)
                time.sleep(0.5)
                off = offsets(sender, receiver, captures, 300)
                check(off and all(abs(o) < 1000 for o in off), f"{name}: the TSFs of one frame differ by {off} us")

            for u in units:
                for line in ("dot4 start 1 178 1 3 255", "dot4 start 1 172 1 2 0"):
                    out = u.command(line)
                    check("Failed" not in out, f"{line}: {out!r}")
            time.sleep(2)   # the machine's set-up sleeps one second
            marks = {u: len(u.out) for u in units}
            for u in units:
                u.send(f"dot4 send_start 1 178 1 172 1 100 {FRAMES} 20\n")
            for u in units:
                check(u.read_until(f"Dot4 start: <100> <{FRAMES}> <20>", marks[u], 20), "the start line")
            time.sleep(4)   # 50 cycles of 20 ms, with the frames queued for the other slot
            for u in units:
                u.send("dot4 send_stop\n")
            got = {u: wait_results(u, marks[u]) for u in units}
            log_flushed(units)
            # The traffic's frames: those after the last clock frame (300 bytes) on the shared TSF.
            rows = {u: frames(captures[u]) for u in units}
            traffic_from = max(r[2] for u in units for r in rows[u] if r[5] == 300)
            delivery = judge_delivery(addr, rows, lambda r: r[2] > traffic_from)
            # A unit whose channel-switching pass woke too late (a busy host) resyncs and spends a
            # slot 1 on slot 0's channel: its line says so, and that run's counts are not judged.
            # Units out of step lose frames with no such line.
            lines = [line for v in units for line in resyncs(v, marks[v])]
            print("delivery per unit and MHz (receivable, received, lost to overlaps):",
                  {(n, m): d for (v, m), d in delivery.items() for w, n in zip(units, "AB") if v is w})
            for u, name in zip(units, "AB"):
                if not check(len(got[u]) == 1, f"{name}: one run result: {got[u]}"):
                    continue
                tx1, rx1, tx2, rx2 = got[u][0]
                if lines:
                    print(f"{name}: delivery not judged after resync lines {lines[:3]}: {got[u][0]}")
                    continue
                # Both units hold their slot-1 frames through slot 0 and release them as slot 1
                # resumes: backoffs that end in the same slot collide, as real radios' do (1 in
                # 16 with a window of 16 slots), so the frames are judged against those that no
                # other frame overlapped. Units out of step lose far more, overlapped or not.
                mine = {m: d for (v, m), d in delivery.items() if v is u}
                check(len(mine) == 2 and all(received >= 0.9 * receivable >= 0.9 * 0.75 * FRAMES
                                             for receivable, received, _ in mine.values())
                      and max(rx1, rx2) <= FRAMES,
                      f"{name} received at least 90 % of the other's receivable frames on each channel "
                      f"(per MHz: receivable, received, lost to overlaps): {mine}; the unit's counts {got[u][0]}")
        finally:
            stop_units(units, tmp)
    return verdict(failures, "two GNSS-fed units in step: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
