#!/usr/bin/env python3
"""gpsd is the judge of every receiver order: the recordings of nmea_orders.py (RMC first with
GLL last, RMC last, GN talkers, epochs at .99, a leap second at 23:59:60, ten fixes a second,
u-blox order at 5 and 10 Hz), played straight into the fix assembly (nav_play --direct), give
epoch for epoch the fixes that gpsd (run by gpsfake) makes of the same file: time, latitude,
longitude, altitude, speed, track, mode, satellites used and in view, and the satellite reports.
The RMC-first orders are played with the start-up's enders and with the u-blox driver's. Through
the leap second the fixes' TAI runs on a second at a time. The shipped recordings are the
generator's output.
The generator's damaged stream and hostile stream are judged the same way, by their epochs' own
values: every fix holds its epoch's value or "not known" in every field (never another epoch's),
and agrees with gpsd wherever both publish a value, except where gpsd takes a field no receiver
can mean; every damaged or hostile line counts as one error.
Usage: gpsd_orders_test.py NAV_PLAY RECORDINGS_DIR"""
import calendar
import filecmp
import math
import os
import re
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
         ("leap-second.nmea", DEFAULT_ENDERS, False), ("ten-hertz.nmea", DEFAULT_ENDERS, False),
         ("ublox-5hz.nmea", DEFAULT_ENDERS, True), ("ublox-10hz.nmea", DEFAULT_ENDERS, True)]
# The judged streams' length: long enough for every kind of damage to meet every kind of sentence.
JUDGED_EPOCHS = 40
# Our fix's fields (a FIX line's field, or the trace's) and gpsd's TPV keys.
GPSD_KEYS = {"lat": "lat", "lon": "lon", "alt": "altHAE", "speed": "speed", "track": "track", "mode": "mode"}


def key(posix):
    return round(posix * 100)


def play(nav_play, path, enders=DEFAULT_ENDERS):
    run = subprocess.run([nav_play, "--direct", path, *enders], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise SystemExit("nav_play failed: %s" % run.stderr)
    return run


def ours(nav_play, path, enders):
    run = play(nav_play, path, enders)
    if "0 bad lines, 0 parse errors" not in run.stderr:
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


def fix_of_line(f):
    """A FIX line's fields as judge() takes them: None where the fix says "not known"."""
    def number(i, count=False):
        v = float(f[i])
        return None if math.isnan(v) or (count and v == 0) else v
    return {"lat": number(2), "lon": number(3), "alt": number(4), "speed": number(5), "track": number(6),
            "mode": number(7, True), "used": number(8, True), "gp_view": number(9, True),
            "gl_view": number(10, True), "hdop": number(12)}


def judge_fixes(label, fixes, made, tpv):
    """Fixes ({UTC second: judge()'s dict}) of a judged stream against their epochs and gpsd's
    TPVs: (failures, the summary line)."""
    epochs = {posix: (k, whole) for k, posix, whole, _, _ in made}
    failures, matching, complete, gpsd_wrong = [], 0, 0, 0
    for second, fix in sorted(fixes.items()):
        if second not in epochs:
            failures.append("%s %d: a fix of no epoch" % (label, second))
            continue
        k, whole = epochs[second]
        wrong, missing = nmea_orders.judge(fix, k, whole)
        failures += ["%s %d: %s" % (label, second, w) for w in wrong]
        matching += not wrong
        complete += not missing
        own = nmea_orders.truth(k, whole)
        msg = tpv.get(key(second), {})
        for name, theirs in GPSD_KEYS.items():
            if fix[name] is None or theirs not in msg or abs(fix[name] - msg[theirs]) <= nmea_orders.TOLERANCES.get(name, 0):
                continue
            if own[name] is not None and abs(msg[theirs] - own[name]) <= nmea_orders.TOLERANCES.get(name, 0):
                failures.append("%s %d: %s %r, gpsd %r" % (label, second, name, fix[name], msg[theirs]))
            else:
                gpsd_wrong += 1   # gpsd took a value that is not its epoch's
    summary = "%s: %d epochs, %d fixes published, %d hold only their epoch's values, %d all of them; " \
              "gpsd published %d values not their epoch's" % (label, len(made), len(fixes), matching, complete, gpsd_wrong)
    return failures, summary


def judged_streams(nav_play, tmp):
    """The damaged and the hostile stream through the fix assembly, judged."""
    failures = []
    for label, kind in (("damaged", {"damage": True}), ("hostile", {"hostile": True})):
        texts, made = nmea_orders.judged(JUDGED_EPOCHS, **kind)
        path = os.path.join(tmp, label + ".nmea")
        with open(path, "w", newline="", encoding="latin-1") as f:
            f.write("".join(texts))
        run = play(nav_play, path)
        fixes = {round(float(f[1])): fix_of_line(f) for f in (line.split() for line in run.stdout.splitlines())
                 if f[0] == "FIX"}
        found, summary = judge_fixes(label, fixes, made, gpsd(path)[0])
        failures += found
        errors = sum(e[3] for e in made)
        counted = [int(n) for n in re.findall(r"(\d+) bad lines, (\d+) parse errors", run.stderr)[0]]
        if sum(counted) != errors:
            failures.append("%s: %s errors counted, %d damaged or hostile lines" % (label, counted, errors))
        # Every epoch goes out but the last, which waits for the next while the order is not known.
        if len(fixes) < len(made) - 1:
            failures.append("%s: %d fixes of %d epochs" % (label, len(fixes), len(made)))
        print("%s; %d lines counted as errors" % (summary, sum(counted)))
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
        failures += judged_streams(nav_play, tmp)
    for name, enders, waits in PLAYS:
        failures += compare(nav_play, folder, name, enders, waits)
    for f in failures[:40]:
        print(f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
