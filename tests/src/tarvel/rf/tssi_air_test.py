#!/usr/bin/python3
"""The TSSI power loop of a booted unit on the air, judged by its own capture (tshark) and by
net-snmp's snmpget. The unit sends frames on interface 2 at its default power (20 dBm) for more
than two of the loop's 5 s periods:
1. with the board's PA tables, every frame goes out at 20 dBm and the detector reading
   (wlanTssiDetectorReading) reads the board detector's value for 20 dBm, not -1 (no reading):
   unit A takes the tables from its WLAN MIB file (a second boot), unit B, beside it, from the
   default boot parameters' (a first boot);
2. with interface 2's PA table set 2 dB high (an SNMP set of wlanPantLut), the loop reads its
   frames 2 dB too strong and takes the power down: the frames end at 18 dBm and stay there.

Usage: tssi_air_test.py STATIONFW"""

import hashlib
import math
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "support"))
from air_checks import Failures, air_group, tshark  # noqa: E402
from stationfw_unit import PROMPT, Unit, silent_args, wait_radio_up  # noqa: E402

COMMUNITY = "tssi-Comm-3"
OFFSET = random.randint(20000, 40000)
WLAN = ".1.3.6.1.4.1.99917.1.1"
READING_2 = WLAN + ".5.3.1.1.13.2"   # wlanTssiDetectorReading of interface 2
PANT_LUT_2 = WLAN + ".5.3.2.1.1.2"   # wlanPantLut, table 2 (interface 2's)
PERIOD_S = 5                         # the loop's default interval
FRAMES, DELAY_MS = 600, 20           # about 12 s of frames: more than two periods
# The board's detector reads r / 4 - 20 dBm at reading r (bits 9..2 of the sample word, which
# the MIB shows whole): 20 dBm reads r = 160, that is 640.
READING_20_DBM = 160 << 2


def board_table():
    """The board's PA table in whole dBm, as the default boot parameters hold it."""
    return [max(-30, min(40, math.floor(r / 4 - 20 + 0.5))) for r in range(256)]


def snmp(tool, address, *args):
    r = subprocess.run([tool, "-v2c", "-c", COMMUNITY, "-On", "-t", "3", "-r", "0", f"udp:{address}:{161 + OFFSET}", *args],
                       capture_output=True, text=True, timeout=60)
    return (r.stdout + r.stderr).strip()


def send(unit, line):
    """A "wlan_send" line's console output, until the prompt after it."""
    return unit.command(line, timeout=180)


def readings_while(unit, line, reads, every_s):
    """Runs a console line; meanwhile reads interface 2's detector reading `reads` times, every
    `every_s` seconds. The console's answer and the readings (an SNMP answer that holds no
    number is kept as it came)."""
    got = []

    def poll():
        for _ in range(reads):
            time.sleep(every_s)
            out = snmp("snmpget", unit.address, READING_2)
            try:
                got.append(int(out.rsplit("INTEGER: ", 1)[1]))
            except (IndexError, ValueError):
                got.append(out)

    t = threading.Thread(target=poll)
    t.start()
    try:
        return send(unit, line), got
    finally:
        t.join()


def default_board_params(program, tmp):
    """The PA table lines of the default boot parameters a first run writes into its state
    folder (the run is stopped as soon as the file stands)."""
    state = os.path.join(tmp, "defaults")
    path = os.path.join(state, "bootparams")
    run = subprocess.Popen([program, "--state", state, "--port-offset", str(OFFSET + 1), *silent_args()],
                           stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (os.path.exists(path) and "pant_lut_vector_2=" in open(path).read()):
            time.sleep(0.1)
    finally:
        run.kill()
        run.wait()
    return [line for line in open(path).read().splitlines() if line.startswith("pant_lut_")] if os.path.exists(path) else []


def powers(capture, pattern):
    """(TSF in us, radiated dBm) of the capture's frames that carry `pattern`, in order."""
    payload = "01:02:" + ":".join([pattern] * 100)
    rows = tshark(capture, f"frame contains {payload}", "radiotap.mactime", "radiotap.txpower")
    return [(int(t), int(p)) for t, p in rows if t and p]


def main():
    program = sys.argv[1]
    failures = Failures()
    check = failures.check
    digest = hashlib.sha256(COMMUNITY.encode()).hexdigest()
    with tempfile.TemporaryDirectory() as tmp:
        cap = os.path.join(tmp, "A.pcap")
        cap_b = os.path.join(tmp, "B.pcap")
        tables = default_board_params(program, tmp)
        check(len(tables) == 2, "the default boot parameters hold PA tables 1 and 2", tables)
        air = air_group()
        a = Unit(program, os.path.join(tmp, "A"), extra_params=[f"snmp_community_sha256={digest}"],
                 args=["--port-offset", str(OFFSET), "--air", air, "--capture", cap])
        b = Unit(program, os.path.join(tmp, "B"), extra_params=tables, calibrated=False,
                 args=["--port-offset", str(OFFSET + 2), "--air", air, "--capture", cap_b])
        units = [a, b]
        try:
            wait_radio_up(units)
            # 1. The board's tables: the power holds and the detector reads.
            mark = len(b.out)
            b.send(f"wlan_send 2 b5 100 {FRAMES} {DELAY_MS}\n")
            done, readings = readings_while(a, f"wlan_send 2 a5 100 {FRAMES} {DELAY_MS}", 6, 1.5)
            check("Done" in done, "the first run of frames is sent", done)
            check(b.read_until("Done", mark, timeout=180), "B's run of frames is sent")
            b.read_until(PROMPT, b.out.index("Done", mark) if "Done" in b.out[mark:] else mark, timeout=30)
            for name, capture, pattern in (("A", cap, "a5"), ("B", cap_b, "b5")):
                sent = powers(capture, pattern)
                span_s = (sent[-1][0] - sent[0][0]) / 1e6 if sent else 0
                check(len(sent) == FRAMES and span_s > 2 * PERIOD_S,
                      f"{name}'s capture: {FRAMES} frames over more than two periods ({span_s:.1f} s)", sent[:3])
                off = [s for s in sent if s[1] != 20]
                check(not off, f"{name}: every frame at the configured 20 dBm", off[:10])
            numbers = [r for r in readings if isinstance(r, int)]
            check(len(numbers) == len(readings) and any(r != -1 for r in numbers) and
                  all(r in (-1, READING_20_DBM) for r in numbers),
                  f"the detector reads 20 dBm ({READING_20_DBM}) while the frames go out", readings)

            # 2. A table 2 dB high: the loop brings the power down by 2 dB and holds it there.
            high = ",".join(str(min(40, v + 2)) for v in board_table()) + ","
            out = snmp("snmpset", a.address, PANT_LUT_2, "s", high)
            check("STRING:" in out, "wlanPantLut.2 set 2 dB high", out)
            check("Done" in send(a, f"wlan_send 2 5a 100 {FRAMES} {DELAY_MS}"), "the second run of frames is sent")
            sent = powers(cap, "5a")
            check(len(sent) == FRAMES, f"A's capture: {FRAMES} frames with the high table", len(sent))
            down = [i for i, s in enumerate(sent) if s[1] == 18]
            settled = sent[down[0]:] if down else []
            check(bool(down) and all(p in (20, 18) for _, p in sent) and all(p == 18 for _, p in settled) and
                  (settled[-1][0] - settled[0][0]) / 1e6 > PERIOD_S,
                  "the frames go from 20 dBm to 18 dBm and stay there for more than a period",
                  [(t, p) for t, p in sent if p != 18][:10] + settled[-3:])
        except Exception as e:  # noqa: BLE001 - a unit that stopped is a failure, with its output
            check(False, f"{type(e).__name__}: {e}")
        finally:
            for u in units:
                u.stop()
        return failures.report(units)


if __name__ == "__main__":
    sys.exit(main())
