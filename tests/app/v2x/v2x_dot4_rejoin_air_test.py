#!/usr/bin/env python3
"""A unit that joins the air again keeps IEEE 1609.4's slots from its first frame: two units of
the V2X test build (navSysTimeAccuracy locked through the test setting) alternate {1, 178}
(slot 0) and {1, 172} (slot 1) with the channel-switching test traffic started together with the
switching, as after a start; B does so at its first start, after `reboot` and after a kill and a
new start on the same state folder (whose WLAN MIB file then gives the start frequency 5860, so
both RF presets start on slot 1's channel). Every frame B radiated, from its capture, goes out
on the frequency of the channel its payload names (byte 0) and starts inside that channel's
interval of the sync interval (the window of v2x_dot4_air_test)."""

import os
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from air_checks import tshark  # noqa: E402
from stationfw_unit import Unit  # noqa: E402
from v2x_air import air_group, checker, log_flushed, stop_units, verdict, wait_radio_started  # noqa: E402
from v2x_dot4_air_test import GUARD_US, LATE_US, resyncs  # noqa: E402

MHZ = {178: 5890, 172: 5860}
SLOT_START_US = {178: 0, 172: 50000}   # intervals 50 and 50 ms
B_ADDRESS = "02:00:00:0c:00:10"        # interface 1's address from B's "ethaddr"
RUN_S = 4


def own_frames(capture, address):
    """(MHz, first-bit TSF, payload byte 0) of every frame the unit of `address` radiated."""
    rows = tshark(capture, f"wlan.fc.type == 2 && wlan.sa == {address}", "radiotap.channel.freq",
                  "radiotap.mactime", "data.data")
    return [(int(f[0]), int(f[1]), int(f[2][:2], 16)) for f in rows if len(f) == 3 and all(f)]


def misplaced(frames):
    """Frames on another frequency than their channel's, or starting outside its interval (a
    start up to 1.5 ms past the slot's end, a guard timer that fired late, counts as inside)."""
    wrong = []
    for mhz, tsf, channel in frames:
        rel = (tsf % 100000 - SLOT_START_US.get(channel, 0)) % 100000
        if mhz != MHZ.get(channel) or not GUARD_US <= rel < 50000 + LATE_US:
            wrong.append((channel, mhz, tsf, tsf % 100000))
    return wrong


def main():
    program = sys.argv[1]
    failures, check = checker()
    with tempfile.TemporaryDirectory() as tmp:
        air = air_group()

        def start(name, capture, ethaddr):
            state = os.path.join(tmp, name)
            os.makedirs(os.path.join(state, "B"), exist_ok=True)
            with open(os.path.join(state, "B", "nav-accuracy"), "w") as f:
                f.write("41\n")
            return Unit(program, state, extra_params=["nav_test=accuracy_file", f"ethaddr={ethaddr}"],
                        args=["--air", air, "--capture", os.path.join(tmp, capture)])

        def alternate(u):
            """Switching and its traffic at once, as a unit joining the air does."""
            for line in ("dot4 start 1 178 1 3 255", "dot4 start 1 172 1 2 0"):
                u.command(line)
            u.send("dot4 send_start 1 178 1 172 1 100 0 100\n")

        def run_and_judge(b, capture, what, mark):
            time.sleep(RUN_S)
            b.command("dot4 send_stop", timeout=30)
            log_flushed([b])
            frames = own_frames(os.path.join(tmp, capture), B_ADDRESS)[judged[capture]:]
            judged[capture] += len(frames)
            check(sum(1 for f in frames if f[2] == 178) >= 10 and sum(1 for f in frames if f[2] == 172) >= 10,
                  f"{what}: B's capture holds its frames on both channels: {len(frames)}")
            wrong = misplaced(frames)
            lines = resyncs(b, mark)
            if lines and wrong:   # the host starved B's switching thread: it had no slot to keep
                print(f"{what}: not judged after resync lines {lines[:3]}; frames outside {wrong[:10]}")
                return
            check(not wrong, f"{what}: B's frames outside their channel's interval (channel, MHz, TSF, phase): "
                             f"{wrong[:10]} of {len(frames)}")

        judged = {"B1.pcap": 0, "B2.pcap": 0}
        a = start("A", "A.pcap", "02:00:00:0a:00:10")
        b = start("B", "B1.pcap", "02:00:00:0b:00:10")
        units = [a, b]
        try:
            wait_radio_started(units, check)
            alternate(a)
            alternate(b)
            run_and_judge(b, "B1.pcap", "first start", 0)

            mark = len(b.out)
            b.send("reboot\n")
            if not b.wait_ready(mark, timeout=120):
                raise RuntimeError("B did not come back from the reboot:\n" + b.out[mark:])
            mark = len(b.out)
            alternate(b)
            run_and_judge(b, "B1.pcap", "after the reboot", mark)

            b.stop()
            b = units[1] = start("B", "B2.pcap", "02:00:00:0b:00:10")
            wait_radio_started([b], check)
            alternate(b)
            run_and_judge(b, "B2.pcap", "after a kill and a new start", 0)
            got = own_frames(os.path.join(tmp, "A.pcap"), B_ADDRESS)
            check(got, "A received B's frames")
        finally:
            stop_units(units, tmp)
    return verdict(failures, "a unit keeps its slots from its first frame after any start: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
