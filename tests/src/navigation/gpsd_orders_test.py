#!/usr/bin/env python3
"""gpsd is the judge of every receiver order: the recordings of nmea_orders.py (RMC first with
GLL last, RMC last, GN talkers, epochs at .99, a leap second at 23:59:60, ten fixes a second),
played straight into the fix assembly (nav_play --direct), give epoch for epoch the fixes that
gpsd (run by gpsfake) makes of the same file: time, latitude, longitude, altitude, speed, track,
mode, satellites used and in view, and the satellite reports. The RMC-first orders are played
with the start-up's enders and with the u-blox driver's. Through the leap second the fixes' TAI
runs on a second at a time. The shipped recordings are the generator's output.
Usage: gpsd_orders_test.py NAV_PLAY RECORDINGS_DIR"""
import calendar
import filecmp
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import nmea_orders  # noqa: E402
from nmea_peer import gpsd_epochs  # noqa: E402

# Field of our FIX line, gpsd's TPV key, tolerance.
FIX_FIELDS = [(2, "lat", 1e-7), (3, "lon", 1e-7), (4, "altHAE", 1e-4), (5, "speed", 1.5e-3),
              (6, "track", 1e-4), (7, "mode", 0)]
DEFAULT_ENDERS = ("$XXGLL", "$PSTMCPU")
UBLOX_ENDERS = ("$XXGLL", "$XXGLL")
# Recording, enders, whether its ender comes first (the last epoch then waits for a next one).
PLAYS = [("rmc-first.nmea", DEFAULT_ENDERS, True), ("rmc-first.nmea", UBLOX_ENDERS, False),
         ("rmc-last.nmea", DEFAULT_ENDERS, False), ("gn-talkers.nmea", DEFAULT_ENDERS, True),
         ("gn-talkers.nmea", UBLOX_ENDERS, False), ("epochs-99.nmea", DEFAULT_ENDERS, False),
         ("leap-second.nmea", DEFAULT_ENDERS, False), ("ten-hertz.nmea", DEFAULT_ENDERS, False)]


def key(posix):
    return round(posix * 100)


def ours(nav_play, path, enders):
    run = subprocess.run([nav_play, "--direct", path, *enders], capture_output=True, text=True, timeout=120)
    if run.returncode != 0 or "0 bad lines, 0 parse errors" not in run.stderr:
        raise SystemExit("nav_play failed: %s" % run.stderr)
    fixes, sats, tai = {}, {}, []
    for line in run.stdout.splitlines():
        f = line.split()
        k = key(float(f[1]))
        if f[0] == "FIX":
            fixes[k] = [None, None] + [float(x) for x in f[2:]]
            tai.append(float(f[11]))
        elif f[0] == "SAT":
            n = int(f[2])
            sats[k] = {int(f[3 + 4 * i]): tuple(int(x) for x in f[4 + 4 * i:7 + 4 * i]) for i in range(n)}
    return fixes, sats, tai


def posix_of(text):
    whole, _, rest = text.partition(".")
    return calendar.timegm(tuple(int(x) for x in (whole[0:4], whole[5:7], whole[8:10], whole[11:13],
                                                  whole[14:16], whole[17:19])) + (0, 0, 0)) + \
        float("0." + rest.rstrip("Z") if rest else 0)


def gpsd(path):
    return gpsd_epochs(path, lambda msg: key(posix_of(msg["time"])))


def compare(nav_play, folder, name, enders, waits):
    label = "%s with %s" % (name, " ".join(enders))
    path = os.path.join(folder, name)
    fixes, sats, tai = ours(nav_play, path, enders)
    tpv, sky = gpsd(path)
    failures = []
    if len(tpv) < 10:
        failures.append("%s: gpsd reported only %d epochs" % (label, len(tpv)))
    last = max(tpv) if tpv else None
    for k, msg in sorted(tpv.items()):
        fix = fixes.get(k)
        if fix is None:
            if not (waits and k == last):
                failures.append("%s %.2f: no fix from the unit" % (label, k / 100))
            continue
        for index, field, tol in FIX_FIELDS:
            if field in msg and abs(fix[index] - msg[field]) > tol:
                failures.append("%s %.2f: %s %r, gpsd %r" % (label, k / 100, field, fix[index], msg[field]))
        if k in sky and k in sats:   # the epoch that carried the satellites
            s = sky[k]
            if "uSat" in s and fix[8] != s["uSat"]:
                failures.append("%s %.2f: %d used, gpsd %d" % (label, k / 100, fix[8], s["uSat"]))
            if "nSat" in s and fix[9] + fix[10] != s["nSat"]:
                failures.append("%s %.2f: %d in view, gpsd %d" % (label, k / 100, fix[9] + fix[10], s["nSat"]))
            theirs = {p["PRN"]: (int(p.get("el", -1)), int(p.get("az", -1)), int(p.get("ss", -1)))
                      for p in s["satellites"]}
            if sats[k] != theirs:
                failures.append("%s %.2f: satellites %r, gpsd %r" % (label, k / 100, sats[k], theirs))
    extra = sorted(set(fixes) - set(tpv))
    if extra:
        failures.append("%s: fixes gpsd has no epoch for: %r" % (label, extra[:5]))
    if any(b - a < 0.05 for a, b in zip(tai, tai[1:])):
        failures.append("%s: the fixes' TAI times do not run on: %r" % (label, tai))
    if name == "leap-second.nmea" and [round(b - a) for a, b in zip(tai, tai[1:])] != [1] * (len(tai) - 1):
        failures.append("%s: TAI not a second apart through the leap second: %r" % (label, tai))
    print("%s: %d epochs compared, %d satellite reports" % (label, len(tpv), len(sats)))
    return failures


def main():
    nav_play, folder = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        sys.argv = ["nmea_orders.py", tmp]
        nmea_orders.main()
        for name in nmea_orders.RECORDINGS:
            if not filecmp.cmp(os.path.join(tmp, name), os.path.join(folder, name), shallow=False):
                failures.append("%s is not what nmea_orders.py makes" % name)
    for name, enders, waits in PLAYS:
        failures += compare(nav_play, folder, name, enders, waits)
    for f in failures[:40]:
        print(f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
