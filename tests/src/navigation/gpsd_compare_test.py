#!/usr/bin/env python3
"""gpsd is the judge: the fixes and satellite reports that the unit publishes from the receiver
model's play of a recording match what gpsd (run by gpsfake) makes of the same file, epoch by
epoch, keyed by UTC second. Checked on the shipped recording and on a copy whose RMC has the
talker GN. Usage: gpsd_compare_test.py NAV_PLAY RECORDINGS_DIR"""
import calendar
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from nmea_peer import gpsd_epochs  # noqa: E402

# Field of our FIX line, gpsd's TPV key, tolerance.
FIX_FIELDS = [(2, "lat", 1e-7), (3, "lon", 1e-7), (4, "altHAE", 1e-4), (5, "speed", 1.5e-3),
              (6, "track", 1e-4), (7, "mode", 0)]


def checksum(body):
    cs = 0
    for c in body:
        cs ^= ord(c)
    return "%02X" % cs


def retalk(text, old, new):
    """The recording with `old`'s address changed to `new`, checksums made right again."""
    out = []
    for line in text.splitlines(True):
        if line.startswith(old + ","):
            body = new[1:] + line[len(old):line.index("*")]
            line = "$%s*%s\r\n" % (body, checksum(body))
        out.append(line)
    return "".join(out)


def ours(nav_play, path):
    run = subprocess.run([nav_play, path, "230400", "20"], capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        raise SystemExit("nav_play failed: %s" % run.stderr)
    fixes, sats = {}, {}
    for line in run.stdout.splitlines():
        f = line.split()
        second = round(float(f[1]))
        if f[0] == "FIX":
            fixes[second] = [None, None] + [float(x) for x in f[2:]]
        elif f[0] == "SAT":
            n = int(f[2])
            sats[second] = {int(f[3 + 4 * i]): tuple(int(x) for x in f[4 + 4 * i:7 + 4 * i]) for i in range(n)}
    return fixes, sats


def tpv_second(msg):
    """The UTC second of a TPV report."""
    return calendar.timegm(time.strptime(msg["time"][:19], "%Y-%m-%dT%H:%M:%S"))


def gpsd(path):
    tpv, sky = gpsd_epochs(path, tpv_second)
    return tpv, {second: {s["PRN"]: (int(s.get("el", -1)), int(s.get("az", -1)), int(s.get("ss", -1)))
                          for s in msg["satellites"]}
                 for second, msg in sky.items()}


def compare(name, nav_play, path):
    fixes, sats = ours(nav_play, path)
    tpv, sky = gpsd(path)
    failures = []
    if len(tpv) < len(fixes) - 1 or len(fixes) < 10:
        failures.append("%s: gpsd reported %d epochs, the unit %d" % (name, len(tpv), len(fixes)))
    for second, msg in sorted(tpv.items()):
        fix = fixes.get(second)
        if fix is None:
            failures.append("%s %d: no fix from the unit" % (name, second))
            continue
        for index, key, tol in FIX_FIELDS:
            if key in msg and abs(fix[index] - msg[key]) > tol:
                failures.append("%s %d: %s %r, gpsd %r" % (name, second, key, fix[index], msg[key]))
        if second in sky and sats.get(second) != sky[second]:
            failures.append("%s %d: satellites %r, gpsd %r" % (name, second, sats.get(second), sky[second]))
    print("%s: %d epochs compared, %d satellite reports" % (name, len(tpv), len(sky)))
    return failures


def main():
    nav_play, recordings = sys.argv[1], sys.argv[2]
    shipped = os.path.join(recordings, "default-1hz.nmea")
    with open(shipped, newline="") as f:
        text = f.read()
    failures = compare("shipped", nav_play, shipped)
    with tempfile.TemporaryDirectory() as tmp:
        gn = os.path.join(tmp, "gnrmc.nmea")
        with open(gn, "w", newline="") as f:
            f.write(retalk(text, "$GPRMC", "$GNRMC"))
        failures += compare("GNRMC", nav_play, gn)
    for f in failures[:40]:
        print(f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
