#!/usr/bin/env python3
"""Channel-switching test traffic between two units of the V2X test build on one air port, each
with a capture, tshark the judge. Both units alternate on {1, 178} (slot 0) and {1, 172} (slot 1)
through the "dot4" commands and run "dot4 send_start 1 178 1 172 1 100 50 20": each sends 50
cycles of a frame on each channel and counts the other's frames per channel. The captures show
every frame of protocol identifier 102 with its send channel in payload byte 0 on that channel's
frequency. Then a run on channel 1 alone, a start during an endless run (it stops that run and
prints its result), the command checks, and wlanFrequency refused while switching runs."""

import os
import re
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from v2x_air import air_units, checker, log_flushed, stop_units, verdict, wait_radio_started  # noqa: E402
from v2x_dot4_air_test import resyncs  # noqa: E402
from v2x_sockets_air_test import reply, tshark  # noqa: E402

# The last count ends at its line's end: output read up to the middle of "Rx: 50" reads 5.
RESULT = re.compile(r" Run result: \s*\r?\n\s*Channel 1:  Tx: (\d+), Rx: (\d+)\s*\r?\n\s*Channel 2:  Tx: (\d+), Rx: (\d+)\r?\n")
MHZ = {178: "5890", 172: "5860"}


def results(unit, start=0):
    return [tuple(map(int, m)) for m in RESULT.findall(unit.out, start)]


def wait_results(unit, start, n=1, timeout=60):
    deadline = time.monotonic() + timeout
    while len(results(unit, start)) < n and time.monotonic() < deadline:
        unit.read_some(0.2)
    return results(unit, start)


def test_frames(capture, size):
    """(MHz, first payload byte) of every frame of protocol identifier 102 with `size` payload bytes."""
    rows = tshark(capture, f"llc.type == 0x0066 && data.len == {size}", "radiotap.channel.freq", "data.data")
    return [(r[0], int(r[1][:2], 16)) for r in rows if len(r) == 2 and r[1]]


def main():
    program = sys.argv[1]
    failures, check = checker()
    with tempfile.TemporaryDirectory() as tmp:
        units, cap = air_units(program, tmp, accuracy=True)
        a, b = units
        try:
            wait_radio_started(units, check)

            # The command checks, each refused before anything is asked of the service.
            for line, want in (("dot4 start 1 178 1 3", "Invalid parameters number"),
                               ("dot4 start ?", "usage: dot4 start <if_index> <channel_id> <op_class>"),
                               ("dot4 start 3 178 1 3 255", "Invalid interface index"),
                               ("dot4 start 1 190 1 3 255", "Invalid channel id <172..184>"),
                               ("dot4 start 1 178 5 3 255", "Invalid Operation class id <0..4>"),
                               ("dot4 start 1 178 1 4 255", "Invalid slot <0..3>"),
                               ("dot4 end 1 178", "Invalid parameters number"),
                               ("dot4 send_start 1 178 1 100 50", "Invalid parameters number"),
                               ("dot4 send_start 0 178 1 100 50 20", "Invalid interface index"),
                               ("dot4 send_stop 1", "Invalid parameters number"),
                               ("dot4 start 1 178 0 3 255", "Failed to start channel request (ret = 2)")):
                out = a.command(line)
                check(want in out, f"{line!r} answers {want!r}: {out!r}")
            mark = len(a.out)
            a.command("dot4 send_stop")
            check(a.read_until("dot4 CLI already in-active", mark, 20), "a stop with nothing running is logged")
            # A start whose socket is refused (the binding is taken) cleans up: the next one runs.
            reply(a, "v2x recv 1 0x66", "v2x open if=1 type=0x0066")
            out = a.command("dot4 send_start 1 178 1 100 1 20")
            check("Failed to start channel switching (ret = 12)" in out, f"a taken binding: 12: {out!r}")
            reply(a, "v2x close 1 0x66", "v2x close if=1")

            # Alternating on 178 / 172 through the dot4 commands.
            for u in units:
                for line in ("dot4 start 1 178 1 3 255", "dot4 start 1 172 1 2 0"):
                    out = u.command(line)
                    check("Failed" not in out, f"{line}: {out!r}")
            time.sleep(2)   # the machine's set-up sleeps one second
            out = a.command("v2x mib wlanFrequency 1 5890")
            check("rc=4 " in out, f"wlanFrequency while switching runs: 4: {out!r}")

            marks = {u: len(u.out) for u in units}
            for u in units:
                u.send("dot4 send_start 1 178 1 172 1 100 50 20\n")
            for u in units:
                check(u.read_until("Dot4 start: <100> <50> <20>", marks[u], 20), "the start line")
            time.sleep(4)   # 50 cycles of 20 ms, with the frames queued for the other slot
            for u in units:
                u.send("dot4 send_stop\n")
            got = {u: wait_results(u, marks[u]) for u in units}
            log_flushed(units)   # the resync lines of the run, if any, are on the consoles
            for u, name in zip(units, "AB"):
                if not check(len(got[u]) == 1, f"{name}: one run result: {got[u]}"):
                    continue
                tx1, rx1, tx2, rx2 = got[u][0]
                check((tx1, tx2) == (50, 50), f"{name} sent 50 frames on each channel: {got[u][0]}")
                other = got[b if u is a else a]
                check(0 < rx1 + rx2 and rx1 <= 50 and rx2 <= 50, f"{name} counted the other's frames: {got[u][0]}")
                # A unit that resynced was off a slot's channel for a while: what it sent then, or
                # what it would have heard, is missing from a count.
                lines = [line for v in units for line in resyncs(v, marks[v])]
                if lines:
                    print(f"{name}: Rx per channel not judged after resync lines {lines[:3]}: {got[u][0]}")
                else:
                    check(rx1 >= 45 and rx2 >= 45 and rx1 <= 50 and rx2 <= 50,
                          f"{name} counted the other's frames per channel: {got[u][0]} (other {other})")
                    check("Received error" not in u.out[marks[u]:], f"{name}: no frame on a wrong channel")
            for u, name in zip(units, "AB"):
                frames = test_frames(cap[u], 100)
                check(len(frames) >= 100, f"{name}.pcap holds the test frames: {len(frames)}")
                wrong = [f for f in frames if f not in {(MHZ[178], 0xb2), (MHZ[172], 0xac)}]
                check(not wrong, f"{name}.pcap: first payload byte 0xb2 at 5890, 0xac at 5860: {wrong[:10]}")

            # Channel 2 = 0 sends on channel 1 only.
            mark = len(a.out)
            a.send("dot4 send_start 1 178 1 150 10 20\n")
            check(a.read_until("Dot4 start: <150> <10> <20>", mark, 20), "one channel: the start line")
            time.sleep(1.5)
            a.send("dot4 send_stop\n")
            one = wait_results(a, mark)
            check(one and one[0][0] == 10 and one[0][2] == 0, f"channel 1 only: Tx 10 and 0: {one}")
            frames = test_frames(cap[a], 150)
            check(len(frames) == 10 and set(frames) == {(MHZ[178], 0xb2)}, f"channel 1 only on the air: {frames}")

            # A start during an endless run (amount 0) stops it with its result, then runs anew.
            mark = len(a.out)
            a.send("dot4 send_start 1 178 1 172 1 120 0 20\n")
            check(a.read_until("Dot4 start: <120> <0> <20>", mark, 20), "endless run: the start line")
            time.sleep(2)
            again = len(a.out)
            a.send("dot4 send_start 1 178 1 172 1 130 5 20\n")
            check(a.read_until("dot4 CLI already operational", again, 20), "a second start is logged")
            first = wait_results(a, again)
            # Amount 0 is counted down past 0, so the run goes on until stopped (2 s: about 100 cycles).
            check(first and first[0][0] > 5 and first[0][0] == first[0][2],
                  f"the running run stopped with its result (cycles on past 0): {first}")
            check(a.read_until("Dot4 start: <130> <5> <20>", again, 20), "the new run's start line")
            time.sleep(1.5)
            a.send("dot4 send_stop\n")
            second = wait_results(a, again, 2)
            check(len(second) == 2 and second[1][0] == 5 and second[1][2] == 5, f"the new run's result: {second}")
        finally:
            stop_units(units, tmp)
    return verdict(failures, "channel-switching test traffic between two units: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
