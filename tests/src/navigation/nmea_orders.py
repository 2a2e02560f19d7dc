#!/usr/bin/env python3
"""Recordings of the common receiver orders, made here so that each epoch's values are its own
(position, altitude, satellites used and in view, hdop, speed and track change every epoch) and a fix
that mixes two epochs shows. Run as a program, it writes them into a folder:
  rmc-first.nmea    u-blox: RMC, VTG, GGA, GSA, GSV, GLL
  rmc-last.nmea     GGA, GSA, GSV, RMC
  gn-talkers.nmea   u-blox M8: GNRMC, GNVTG, GNGGA, GNGSA, GPGSV, GLGSV, GNGLL
  epochs-99.nmea    GGA, GSA, GSV, RMC stamped hh:mm:ss.99
  leap-second.nmea  GGA, GSA, GSV, RMC through 2026-12-31T23:59:60
  ten-hertz.nmea    GGA, RMC, GLL ten times a second, GSA and GSV once a second
Usage: nmea_orders.py FOLDER"""

import calendar
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from nmea_peer import sentence  # noqa: E402

GPS = [(2, 22, 29, 31), (5, 36, 87, 37), (7, 64, 203, 29), (9, 22, 319, 41), (13, 29, 58, 34), (15, 50, 145, 43),
       (18, 36, 17, 47), (20, 64, 133, 39)]
GLONASS = [(65, 56, 116, 40), (66, 84, 232, 32), (72, 42, 348, 44)]
START = calendar.timegm((2026, 3, 14, 10, 0, 0))
LEAP_START = calendar.timegm((2026, 12, 31, 23, 59, 50))


def gsv(talker, sats):
    n = (len(sats) + 3) // 4
    out = []
    for i in range(n):
        body = "%sGSV,%d,%d,%02d" % (talker, n, i + 1, len(sats))
        for s in sats[4 * i:4 * i + 4]:
            body += ",%02d,%02d,%03d,%02d" % s
        out.append(sentence(body))
    return out


def ddmm(v, digits):
    d = int(v)
    return "%0*d%07.4f" % (digits, d, (v - d) * 60)


def epoch(k, hms, date, kinds, talker):
    """Epoch number k's sentences in the order `kinds`, stamped hms on date."""
    lat, lon = ddmm(48.1173 + 0.00003 * k, 2), ddmm(11.5167 + 0.00005 * k, 3)
    used = 4 + k % 5
    hdop = 0.8 + 0.1 * (k % 3)
    speed, track = 20.0 + 0.3 * k, (75.0 + 2.5 * k) % 360
    altitude = "%.1f" % (465.0 + 0.7 * k)
    prns = ["%02d" % s[0] for s in GPS[:used]]
    made = {
        "RMC": [sentence("%sRMC,%s,A,%s,N,%s,E,%.2f,%.2f,%s,,,A" % (talker, hms, lat, lon, speed, track, date))],
        "VTG": [sentence("%sVTG,%.2f,T,,M,%.2f,N,%.2f,K,A" % (talker, track, speed, speed * 1.852))],
        "GGA": [sentence("%sGGA,%s,%s,N,%s,E,1,%02d,%.1f,%s,M,47.3,M,," % (talker, hms, lat, lon, used, hdop,
                                                                           altitude))],
        "GSA": [sentence("%sGSA,A,3,%s,1.4,%.1f,1.1" % (talker, ",".join(prns + [""] * (12 - len(prns))), hdop))],
        "GSV": gsv("GP", GPS[:max(used, 6 + k % 3)]) + gsv("GL", GLONASS),
        "GLL": [sentence("%sGLL,%s,N,%s,E,%s,A,A" % (talker, lat, lon, hms))],
    }
    return "".join("".join(made[kind]) for kind in kinds)


def stamp(posix, fraction=0.0, leap=False):
    """hhmmss.ss and ddmmyy of a POSIX second; with `leap`, the 23:59:60 that follows it."""
    tm = time.gmtime(posix)
    seconds = 60 if leap else tm.tm_sec
    return "%02d%02d%02d.%02d" % (tm.tm_hour, tm.tm_min, seconds, round(fraction * 100)), \
        "%02d%02d%02d" % (tm.tm_mday, tm.tm_mon, tm.tm_year % 100)


def whole_seconds(kinds, n=20, talker="GP", fraction=0.0):
    return "".join(epoch(k, *stamp(START + k, fraction), kinds, talker) for k in range(n))


def leap_second(kinds, n=16, at=10):
    """Epochs up to 23:59:59, the leap second 23:59:60 as epoch `at`, then the new year."""
    out = []
    first = LEAP_START + 10 - at   # 23:59:50 with the shipped lead-in of 10 epochs
    for k in range(n):
        if k < at:
            out.append(epoch(k, *stamp(first + k), kinds, "GP"))
        elif k == at:
            out.append(epoch(k, *stamp(first + k - 1, leap=True), kinds, "GP"))
        else:
            out.append(epoch(k, *stamp(first + k - 1), kinds, "GP"))
    return "".join(out)


def ten_hertz(n=40):
    out = []
    for k in range(n):
        kinds = ["GGA", "GSA", "GSV", "RMC", "GLL"] if k % 10 == 0 else ["GGA", "RMC", "GLL"]
        out.append(epoch(k, *stamp(START + k // 10, (k % 10) / 10), kinds, "GP"))
    return "".join(out)


RECORDINGS = {
    "rmc-first.nmea": lambda: whole_seconds(["RMC", "VTG", "GGA", "GSA", "GSV", "GLL"]),
    "rmc-last.nmea": lambda: whole_seconds(["GGA", "GSA", "GSV", "RMC"]),
    "gn-talkers.nmea": lambda: whole_seconds(["RMC", "VTG", "GGA", "GSA", "GSV", "GLL"], talker="GN"),
    "epochs-99.nmea": lambda: whole_seconds(["GGA", "GSA", "GSV", "RMC"], fraction=0.99),
    "leap-second.nmea": lambda: leap_second(["GGA", "GSA", "GSV", "RMC"]),
    "ten-hertz.nmea": ten_hertz,
}


def main():
    folder = sys.argv[1]
    for name, make in RECORDINGS.items():
        with open(os.path.join(folder, name), "w", newline="") as f:
            f.write(make())
    return 0


if __name__ == "__main__":
    sys.exit(main())
