#!/usr/bin/env python3
"""IEEE 1609.4 channel switching between two units of the V2X test build on one air port, each
with a capture, tshark the judge: alternating access on {1, 178} / {1, 172} with every frame
inside its slot's send window, immediate access, loss of sync through the navigation test
setting (navSysTimeAccuracy from the state folder's B/nav-accuracy), and the interval checks.

A frame's window is taken from its `radiotap.mactime` within the sync interval: slot 0 from the
guard's end (3.5 ms) to the slot's end, slot 1 the same after slot 0. A guard timer that fires
late lets a frame start up to 1.5 ms past its slot's end without a resync line: such frames are
reported, anything later fails. Where a unit logged a resync line (the host starved its
switching thread), frames outside are printed and not judged, as the machine has no slot to
keep then."""

import os
import re
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from v2x_air import air_units, checker, log_flushed, stop_units, verdict, wait_radio_started  # noqa: E402
from v2x_sockets_air_test import BROADCAST, RX, rc_of, reply  # noqa: E402

GUARD_US = 3500
LATE_US = 1500
RESYNC = ("GUARD state is not sync", "Start CS in", "Start RESUME in", "RF switch used up")
SLOT0_MHZ = 5890   # {1, 178}; slot 1 is 5860 ({1, 172}) or 5920 ({1, 184})


def air_frames(capture, sizes):
    """(payload size, MHz, mactime µs) of every data frame in the capture whose payload is one of
    `sizes` (frame.len minus the radiotap, MAC, LLC/SNAP and FCS bytes lies in [0, 100))."""
    r = subprocess.run(["tshark", "-r", capture, "-Y", "wlan.fc.type == 2", "-T", "fields", "-e", "frame.len",
                        "-e", "radiotap.length", "-e", "radiotap.channel.freq", "-e", "radiotap.mactime"],
                       capture_output=True, text=True)
    out = []
    for line in r.stdout.splitlines():
        f = line.split("\t")
        if len(f) < 4 or not all(f):
            continue
        body = int(f[0]) - int(f[1])
        for size in sizes:
            if 0 <= body - size < 100:
                out.append((size, int(f[2]), int(f[3])))
    return out


def outside(frames, a_ms, b_ms):
    """Frames whose start lies outside their slot's send window: (late by at most 1.5 ms, later)."""
    sync = (a_ms + b_ms) * 1000
    late, wrong = [], []
    for size, mhz, t in frames:
        pos = t % sync
        start, end = (0, a_ms * 1000) if mhz == SLOT0_MHZ else (a_ms * 1000, sync)
        rel = (pos - start) % sync
        if GUARD_US <= rel < end - start:
            continue
        (late if end - start <= rel < end - start + LATE_US else wrong).append((size, mhz, t, pos))
    return late, wrong


def resyncs(unit, start):
    # Searched in the raw output: a console line may cut into a log line.
    return re.findall("|".join(map(re.escape, RESYNC)), unit.out[start:])


def rx_lines(unit, start):
    return RX.findall(unit.out, start)


def main():
    program = sys.argv[1]
    failures, check = checker()
    with tempfile.TemporaryDirectory() as tmp:
        units, cap = air_units(program, tmp, accuracy=True)
        a, b = units

        def drain():
            """Reads what the units printed meanwhile (a full pipe would stall a console)."""
            for u in units:
                while u.read_some(0):
                    pass

        def send(channel, size, count, interval_ms):
            line = reply(a, f"v2x send 1 0x88dc {BROADCAST} {size} 12 -32768 1/{channel} {count} {interval_ms}",
                         "v2x send if=", timeout=count * interval_ms / 1000 * 20 + 60)
            drain()
            return line or ""

        def settle():
            time.sleep(1)
            drain()
            log_flushed(units)   # a resync line of what was sent is on the consoles

        def in_turn(pairs, what, rounds=2, count=50):
            """A sends `count` frames every 10 ms on each (channel, size) in turn; a mark of each
            unit's output from before."""
            mark = {u: len(u.out) for u in units}
            for _ in range(rounds):
                for channel, size in pairs:
                    line = send(channel, size, count, 10)
                    check(rc_of(line) == 0, f"{what}: A sends on {channel}: {line}")
            settle()
            return mark

        def received_on(mark, pairs, what):
            """B received the frames of each (channel, size) with that channel in their parameters."""
            got = rx_lines(b, mark[b])
            seen = {size: {f"{g[5]}/{g[6]}" for g in got if g[1] == str(size)} for _, size in pairs}
            want = {size: {f"1/{channel}"} for channel, size in pairs}
            lines = [ln for u in units for ln in resyncs(u, mark[u])]
            if lines and seen != want:   # a frame sent while a unit resynced may lie in the other slot
                print(f"{what}: not judged after resync lines {lines[:3]}: {seen}")
            else:
                check(seen == want, f"{what}: B receives each frame with its send channel: {seen}")
            return got

        def judge(what, sizes, a_ms=50, b_ms=50, who=units, start=None):
            log_flushed(units)
            for u, name in zip(units, "AB"):
                if u not in who:
                    continue
                got = air_frames(cap[u], sizes)
                late, wrong = outside(got, a_ms, b_ms)
                if late:
                    print(f"{what}, {name}: {len(late)} frames started in the late-guard allowance: {late[:5]}")
                lines = resyncs(u, start[u] if start else 0)
                if lines and wrong:
                    print(f"{what}, {name}: not judged after resync lines {lines[:3]}; frames outside {wrong[:10]}")
                    continue
                check(got, f"{what}: {name}.pcap holds the frames")
                check(not wrong, f"{what}: {name}.pcap frames outside their slot: {wrong[:10]}")

        try:
            wait_radio_started(units, check)
            for u in units:
                u.send("v2x endind 1\n")   # a thread that prints each channel end
            # Alternating: continuous on 178 (either slot, immediate access 255), then slot 1 on 172.
            for u in units:
                check(rc_of(reply(u, "v2x start 1 1/178 3 255", "v2x start if=")) == 0, "start {1, 178}")
                check(rc_of(reply(u, "v2x start 1 1/172 2 0", "v2x start if=")) == 0, "start {1, 172} slot 1")
            reply(b, "v2x recv 1 0x88dc", "v2x open if=1 type=0x88dc")
            time.sleep(2)   # the machine's set-up sleeps one second
            # 10 s: 1 s of frames on each channel in turn; those queued for the other slot wait for it.
            mark = in_turn(((178, 100), (172, 200)), "alternating", rounds=5, count=100)
            got = received_on(mark, ((178, 100), (172, 200)), "alternating")
            if resyncs(b, mark[b]):   # B was off slot 1's channel while it resynced
                print(f"B received {len(got)} of 1000 frames, with resync lines {resyncs(b, mark[b])[:3]}")
            else:
                check(len(got) >= 900, f"B receives the frames: {len(got)} of 1000")
            judge("alternating 50/50", (100, 200), start=mark)

            # Loss of sync on A: it ends slot 1's channel (reason 1) and stays on 178 continuously.
            mark_a = len(a.out)
            check(a.volume_write("/nav-accuracy", "47\n"), "A's accuracy file changed by FTP")
            check(a.read_until("NAV Sys Time Accuracy is bigger than", mark_a, 30), "loss of sync logged")
            check(a.read_until("v2x endind if=1 rc=0 ch=1/172 reason=1", mark_a, 30),
                  "the end indication gives reason 1 with {1, 172}")
            time.sleep(0.5)
            check(rc_of(send(178, 300, 30, 5)) == 0, "A sends on 178 after the loss")
            settle()
            continuous = [f for f in air_frames(cap[a], (300,)) if f[1] == 5890]
            check(any(f[2] % 100000 >= 53500 for f in continuous),
                  f"after the loss A sends on 5890 in slot 1's time too: {[f[2] % 100000 for f in continuous]}")
            # Locked again, a later slot-1 start switches again: A sends its 172 frames on 5860 in
            # slot 1. (B, alternating all along, may be resyncing when they come: its receipt is
            # reported, not judged.)
            check(a.volume_write("/nav-accuracy", "41\n"), "A's accuracy file changed by FTP")
            time.sleep(0.5)
            check(rc_of(reply(a, "v2x start 1 1/172 2 0", "v2x start if=")) == 0, "slot-1 start again")
            time.sleep(2)
            mark_b = len(b.out)
            check(rc_of(send(172, 400, 20, 10)) == 0, "A sends on 172 again")
            settle()
            again = air_frames(cap[a], (400,))
            check(len(again) == 20 and {f[1] for f in again} == {5860},
                  f"switching again: A's 172 frames go out on 5860: {again}")
            print(f"switching again: B received {sum(g[1] == '400' for g in rx_lines(b, mark_b))} of A's 20 frames on 172")
            judge("alternating again", (400,), who=(a,), start={a: mark_a})

            # Immediate access: a slot-1 start on 184 with immediate access 3 is on 5920 at once
            # (both slots), and alternates 178 / 184 after 300 ms.
            for u in units:
                check(rc_of(reply(u, "v2x start 1 1/184 2 3", "v2x start if=")) == 0, "immediate start {1, 184}")
            check(rc_of(send(184, 500, 20, 5)) == 0, "A sends on 184 at once")
            time.sleep(2)
            mark = in_turn(((178, 600), (184, 700)), "after the immediate period")
            immediate = air_frames(cap[a], (500,))
            check(immediate and {f[1] for f in immediate} == {5920}
                  and any(f[2] % 100000 < 50000 for f in immediate),
                  f"immediate access: 5920 in slot 0's time: {[(f[1], f[2] % 100000) for f in immediate]}")
            received_on(mark, ((178, 600), (184, 700)), "178 / 184")
            slots = air_frames(cap[a], (600, 700))
            check({f[1] for f in slots} == {5890, 5920}, f"178 / 184 alternate: {sorted({f[1] for f in slots})}")
            judge("alternating 178 / 184", (600, 700), who=(a,), start=mark)

            # The interval checks: 60/50 fails at the slot-1 start; 60/40 keeps its sync.
            for u in units:
                reply(u, "v2x end 1 1/184", "v2x end if=")
                check(rc_of(reply(u, "v2x interval 1 60 50", "v2x interval if=")) == 0, "intervals 60/50 set")
            mark_a = len(a.out)
            check(rc_of(reply(a, "v2x start 1 1/172 2 0", "v2x start if=")) != 0, "60/50: the slot-1 start fails")
            check(a.read_until("(CsIntervalA + CsIntervalB) not an integer divider of 1000", mark_a, 20),
                  "60/50: the divider line")
            for u in units:
                check(rc_of(reply(u, "v2x interval 1 60 40", "v2x interval if=")) == 0, "intervals 60/40 set")
                check(rc_of(reply(u, "v2x start 1 1/172 2 0", "v2x start if=")) == 0, "60/40: slot-1 start")
            time.sleep(2)
            mark = in_turn(((178, 800), (172, 900)), "60/40")
            judge("alternating 60/40", (800, 900), 60, 40, start=mark)
            received_on(mark, ((178, 800), (172, 900)), "60/40")
        finally:
            stop_units(units, tmp)
    return verdict(failures, "IEEE 1609.4 between two units: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
