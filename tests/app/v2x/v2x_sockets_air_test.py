#!/usr/bin/env python3
"""V2X sockets between two units of the V2X test build on one air port, each with a capture,
tshark the judge: delivery with its receive parameters (LLC/SNAP and EPD), bindings, the send
checks, the receive rules, the pools after the run, and a stalled receiver's bound.

Exits 77 (skipped) when the image has no V2X start-up step at all; anything else missing fails."""

import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import Unit, reply  # noqa: E402
from v2x_air import checker, radio_start_faults  # noqa: E402

BROADCAST = "ff:ff:ff:ff:ff:ff"
LOG_LINE = re.compile(r"<\d>\d+: ARM: [^\r\n]*\r?\n")
RX = re.compile(r"v2x rx if=(\d) len=(\d+) type=(0x[0-9a-f]+) src=(\S+) dst=(\S+) ch=(\d+)/(\d+) rate=(\d+) "
                r"power=(-?\d+) prio=(-?\d+) time=(\d+) stamp=")


def rc_of(text):
    m = re.search(r"rc=(\d+)", text or "")
    return int(m.group(1)) if m else None


def frames(unit, start, n=1, timeout=20):
    deadline = time.monotonic() + timeout
    while len(RX.findall(unit.out, start)) < n and time.monotonic() < deadline:
        unit.read_some(0.2)
    return RX.findall(unit.out, start)


def tshark(capture, display, *fields):
    r = subprocess.run(["tshark", "-r", capture, "-Y", display, "-T", "fields",
                        *[a for f in fields for a in ("-e", f)]], capture_output=True, text=True)
    return [line.split("\t") for line in r.stdout.splitlines() if line]


def main():
    program = sys.argv[1]
    failures, check = checker()
    with tempfile.TemporaryDirectory() as tmp:
        keep = os.environ.get("V2X_TEST_KEEP")   # a folder to copy the captures to, for a look

        air = f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"
        links = os.path.join(tmp, "links")
        open(links, "w").close()
        units = []
        for name in ("A", "B"):
            state = os.path.join(tmp, name)
            units.append(Unit(program, state, args=["--air", air, "--capture", os.path.join(tmp, f"{name}.pcap"),
                                                    "--links", links]))
        a, b = units
        try:
            for u in units:
                if not u.wait_ready(timeout=120):
                    raise RuntimeError("a unit did not start:\n" + u.out)
                if "Initializing V2X stack" not in u.out:
                    print("skipped: the image has no V2X start-up step")
                    return 77
                check(not radio_start_faults(u.out), f"radio start-up: {radio_start_faults(u.out)}")
            a_addr = re.search(r"v2x addr if=1 (\S+)", reply(a, "v2x addr", "v2x addr if=1 ") or "")
            a_addr = a_addr.group(1) if a_addr else "?"
            pools_before = [reply(u, "v2x pools", "v2x pools size=") for u in units]

            # Delivery, LLC/SNAP: A's 0x88DC socket on interface 1 to B's.
            reply(b, "v2x recv 1 0x88dc", "v2x open if=1 type=0x88dc")
            mark = len(b.out)
            check(rc_of(reply(a, f"v2x send 1 0x88dc {BROADCAST} 40 12 -32768 0/0 1 0 wsmp", "v2x send if=")) == 0,
                  "A sends WSMP")
            got = frames(b, mark)
            if check(len(got) == 1, f"B receives one frame: {got}"):
                ifx, length, etype, src, dst, op, ch, rate, power, prio, _ = got[0]
                check((ifx, length, etype, src, dst, op, ch, rate) ==
                      ("1", "40", "0x88dc", a_addr, BROADCAST, "0", "0", "12"),
                      f"receive parameters {got[0]} (A's interface 1: {a_addr})")
                check(abs(int(power) + 480) <= 16, f"received power about -480 dBm/8: {power}")
            time.sleep(1)
            listed = tshark(os.path.join(tmp, "B.pcap"), "wsmp", "wlan.sa", "llc.type", "wsmp.psid")
            check(any(r[0] == a_addr and r[1] == "0x88dc" for r in listed), f"tshark lists WSMP with 0x88dc: {listed}")

            # Delivery with EPD on both: the body starts 88 DC and still decodes as WSMP.
            for u in units:
                reply(u, "v2x epd 1", "v2x epd=")
            mark = len(b.out)
            check(rc_of(reply(a, f"v2x send 1 0x88dc {BROADCAST} 40 12 -32768 0/0 1 0 wsmp", "v2x send if=")) == 0,
                  "A sends with EPD")
            check(len(frames(b, mark)) == 1, "B receives the EPD frame")
            time.sleep(1)
            # The LLC/SNAP frame holds AA AA 03 00 00 00 88 DC; the EPD frame's body starts 88 DC 03.
            bodies = tshark(os.path.join(tmp, "B.pcap"), "wsmp && !(frame contains aa:aa:03:00:00:00:88:dc) && "
                            "frame contains 88:dc:03:00:20", "wlan.sa", "wsmp.psid")
            check(any(r[0] == a_addr for r in bodies), f"tshark decodes the EPD frame as WSMP: {bodies}")
            for u in units:
                reply(u, "v2x epd 0", "v2x epd=")

            # Bindings.
            check(rc_of(reply(b, "v2x open 1 0x88dc", "v2x open if=")) == 12, "second 0x88DC socket: 12")
            check(rc_of(reply(b, "v2x open 1 0", "v2x open if=")) == 12, "wildcard beside 0x88DC: 12")
            reply(b, "v2x recv 2 0", "v2x open if=2 type=0x0000")
            check(rc_of(reply(b, "v2x open 2 0x88dc", "v2x open if=")) == 12, "0x88DC beside a wildcard: 12")
            mark = len(b.out)
            reply(a, f"v2x send 2 0x86dd {BROADCAST} 30 12 -32768 0/0 1 0", "v2x send if=")
            reply(a, f"v2x send 1 0x86dd {BROADCAST} 30 12 -32768 0/0 1 0", "v2x send if=")
            reply(a, "v2x close 2 0x86dd", "v2x close if=")
            reply(a, f"v2x send 2 0 {BROADCAST} 7 12 -32768 0/0 1 0", "v2x send if=")
            time.sleep(1)
            got = frames(b, mark, 1)
            check([(g[0], g[1], g[2]) for g in got] == [("2", "38", "0x86dd")],
                  f"only the wildcard gets 0x86DD, with the link header; the 7-byte body is dropped: {got}")

            # Send checks in order.
            cases = [("expiry=32768", f"v2x send 1 0x88dc {BROADCAST} 10 12 -32768 0/0 1 0 expiry=32768", 2),
                     ("channel while idle", f"v2x send 1 0x88dc {BROADCAST} 10 12 -32768 1/172 1 0", 2),
                     ("a wait", f"v2x send 1 0x88dc {BROADCAST} 10 12 -32768 0/0 1 0 wait", 3),
                     ("rate 13", f"v2x send 1 0x88dc {BROADCAST} 10 13 -32768 0/0 1 0", 2),
                     ("2,303 bytes", f"v2x send 1 0x88dc {BROADCAST} 2303 12 -32768 0/0 1 0", 2),
                     ("2,302 bytes", f"v2x send 1 0x88dc {BROADCAST} 2302 12 -32768 0/0 1 0", 0)]
            for what, line, rc in cases:
                check(rc_of(reply(a, line, "v2x send if=")) == rc, f"send {what} gives {rc}")
            reply(a, "v2x epd 1", "v2x epd=")
            check(rc_of(reply(a, f"v2x send 1 0x88dc {BROADCAST} 2309 12 -32768 0/0 1 0", "v2x send if=")) == 2,
                  "2,309 bytes with EPD gives 2")
            check(rc_of(reply(a, f"v2x send 1 0x88dc {BROADCAST} 2308 12 -32768 0/0 1 0", "v2x send if=")) == 0,
                  "2,308 bytes with EPD go")
            reply(a, "v2x epd 0", "v2x epd=")

            # Receive rules on a socket nobody reads.
            reply(b, "v2x stall 1 0x88dd", "v2x open if=1 type=0x88dd")
            check(rc_of(reply(b, "v2x poll 1 0x88dd 10", "v2x poll if=")) == 7, "nothing queued: 7")
            check(rc_of(reply(b, "v2x poll 1 0x88dd 10 interval", "v2x poll if=")) == 3, "an interval wait: 3")
            reply(a, f"v2x send 1 0x88dd {BROADCAST} 100 12 -32768 0/0 1 0", "v2x send if=")
            deadline = time.monotonic() + 20
            line = None
            while time.monotonic() < deadline:
                line = reply(b, "v2x poll 1 0x88dd 10", "v2x poll if=")
                if rc_of(line) == 0:
                    break
                time.sleep(0.2)
            check(line is not None and "len=10" in line, f"a 10-byte buffer takes 10 bytes: {line}")
            # A forever wait returns 4 when its socket is deleted.
            mark = len(b.out)
            reply(b, "v2x close 1 0x88dc", "v2x close if=")
            check(b.read_until("v2x recv if=1 end rc=4", mark, 20), "a blocked receive returns 4 on deletion")

            # A stalled receiver stops at its bound and counts drops; sends go on.
            sent = reply(a, f"v2x send 1 0x88dd {BROADCAST} 50 12 -32768 0/0 100 2", "v2x send if=", timeout=60)
            check("sent=100" in (sent or ""), f"A's 100 sends all go: {sent}")
            time.sleep(1)
            stats = reply(b, "v2x stats 1 0x88dd", "v2x stats if=")
            check(stats is not None and "queued=64" in stats and "dropped=36" in stats, f"queue bound: {stats}")
            reply(b, "v2x close 1 0x88dd", "v2x close if=")
            reply(b, "v2x close 2 0", "v2x close if=")
            time.sleep(1)
            pools_after = [reply(u, "v2x pools", "v2x pools size=") for u in units]
            check(pools_after == pools_before, f"pools full again: {pools_before} -> {pools_after}")
            # No start-up dummy frame on the air.
            for name in ("A", "B"):
                dummies = tshark(os.path.join(tmp, f"{name}.pcap"), "llc.type == 0x0102 || data.data contains 31:32:33:34:35:36:37:38:39:00",
                                 "frame.number")
                check(not dummies, f"{name}.pcap holds no dummy frame: {dummies}")
        finally:
            for u in units:
                u.stop()
            if keep:
                subprocess.run(["cp", "-r", tmp, keep])
                for u, name in zip(units, "AB"):
                    with open(os.path.join(keep, f"{name}.console"), "w") as f:
                        f.write(u.out)
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("V2X sockets between two units: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
