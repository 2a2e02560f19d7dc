#!/usr/bin/env python3
"""gpsd is the judge of the remote gpsd source: two gpsd servers (gpsfake, on free ports) play
the shipped recording and a copy one hour later; the client connects to the first, and after a
dozen fixes a new navGpsdServerPort makes it reconnect to the second. Every fix it publishes
matches the TPV of the same UTC second that `gpspipe -w` prints on that server (time with the
time base's leap seconds, latitude, longitude, altHAE, speed, track, mode), with the satellites
used per system of the last SKY before it.
Usage: remote_gpsd_test.py NAV_GPSD_CLIENT RECORDINGS_DIR"""
import calendar
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from nmea_peer import free_port, gpsd_reports, gpsfake, rewrite  # noqa: E402

LEAP = 7   # the client's time base
# Field of our FIX line, gpsd's TPV key, tolerance.
FIX_FIELDS = [(2, "lat", 1e-7), (3, "lon", 1e-7), (4, "altHAE", 1e-4), (5, "speed", 1e-6),
              (6, "track", 1e-6), (7, "mode", 0)]
SWITCH_AFTER, FIXES = 12, 24


def an_hour_later(text):
    """The recording with the UTC time of its GGA, RMC and $PSTMUTC one hour later."""
    def later(f):
        f[1] = "%02d%s" % (int(f[1][:2]) + 1, f[1][2:])
    for address in ("$GPGGA", "$GPRMC", "$PSTMUTC"):
        text = rewrite(text, address, later)
    return text


def judge(path):
    """gpspipe's TPVs by UTC second, each with the satellites used per system of the SKY before."""
    tpv, used = {}, None
    with open(path) as f:
        for msg in gpsd_reports(f):
            if msg.get("class") == "SKY" and "satellites" in msg:
                prns = [s["PRN"] for s in msg["satellites"] if s.get("used")]
                used = (sum(1 for p in prns if 1 <= p <= 63), sum(1 for p in prns if 64 <= p <= 96))
            if msg.get("class") == "TPV" and "time" in msg:
                second = calendar.timegm(time.strptime(msg["time"][:19], "%Y-%m-%dT%H:%M:%S"))
                tpv[second] = (msg, used)
    return tpv


def compare(name, fixes, tpv):
    failures = []
    common = [f for f in fixes if round(f[1]) in tpv]
    if len(common) < min(len(fixes), 8) or len(common) < len(fixes) - 1:
        failures.append("%s: %d fixes, %d of them in gpsd's reports" % (name, len(fixes), len(common)))
    # A client that has just connected can publish its first fixes before that server's first
    # SKY has reached it: until its first count of satellites used, none is judged (but one must
    # come).
    counted = False
    for f in common:
        second = round(f[1])
        msg, used = tpv[second]
        counted = counted or (f[8], f[9]) != (0, 0)
        if abs(f[1] - second) > 1e-6:
            failures.append("%s %d: time %r" % (name, second, f[1]))
        for index, key, tol in FIX_FIELDS:
            if key in msg and abs(f[index] - msg[key]) > tol:
                failures.append("%s %d: %s %r, gpsd %r" % (name, second, key, f[index], msg[key]))
        if used is not None and counted and (f[8], f[9]) != used:
            failures.append("%s %d: satellites used %r, gpsd %r" % (name, second, (f[8], f[9]), used))
        if f[10] != LEAP:
            failures.append("%s %d: leap seconds %r" % (name, second, f[10]))
    if common and not counted and any(tpv[round(f[1])][1] not in (None, (0, 0)) for f in common):
        failures.append("%s: no fix counts the satellites used" % name)
    print("%s: %d fixes, %d compared" % (name, len(fixes), len(common)))
    return failures


def main():
    client, recordings = sys.argv[1], sys.argv[2]
    shipped = os.path.join(recordings, "default-1hz.nmea")
    procs = []
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        later = os.path.join(tmp, "later.nmea")
        with open(shipped, newline="") as f, open(later, "w", newline="") as g:
            g.write(an_hour_later(f.read()))
        try:
            ports = [free_port()]
            while len(ports) < 2:
                ports += [p for p in [free_port()] if p not in ports]
            for port, path in zip(ports, (shipped, later)):
                procs.append(gpsfake(port, path))
            pipes = [os.path.join(tmp, "pipe%d.json" % i) for i in (1, 2)]
            for port, path in zip(ports, pipes):
                procs.append(subprocess.Popen(["gpspipe", "-w", "127.0.0.1:%d" % port], stdout=open(path, "w"),
                                              stderr=subprocess.DEVNULL))
            run = subprocess.run([client, str(FIXES), str(ports[0]), str(SWITCH_AFTER), str(ports[1])],
                                 capture_output=True, text=True, timeout=300)
            time.sleep(1)   # gpspipe writes out the last reports
        finally:
            for p in procs:
                p.kill()
                p.wait()
        lines = run.stdout.splitlines()
        if "SWITCH" not in lines:
            raise SystemExit("the client did not come to its switch:\n" + run.stdout + run.stderr)
        cut = lines.index("SWITCH")

        def fixes(part):
            out = []
            for line in part:
                f = line.split()
                if f[0] == "FIX" and f[1] != "nan":
                    out.append([None, float(f[1])] + [float(x) for x in f[2:7]] + [int(x) for x in f[7:]])
            return out

        before, after = fixes(lines[:cut]), fixes(lines[cut + 1:])
        first, second = judge(pipes[0]), judge(pipes[1])
        failures += compare("first server", before, first)
        # After the switch only the second server's fixes come (the first is an hour earlier).
        failures += compare("second server", [f for f in after if round(f[1]) not in first], second)
        if not after or any(round(f[1]) in first for f in after[1:]):
            failures.append("after the switch: %r" % [f[1] for f in after])
    for f in failures[:40]:
        print(f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
