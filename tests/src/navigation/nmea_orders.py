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
  ublox-5hz.nmea    u-blox order five times a second (RMC, VTG, GGA, GSA, GLL; GSV once a second)
  ublox-10hz.nmea   the same ten times a second
The judges' streams are made on demand (judged()): u-blox order at 1 Hz with damage or with
checksum-valid fields no receiver can mean mixed in at fixed rates, each epoch with what its
fix may hold by the sentences that arrive whole (truth(), judge()).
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


def values(k):
    """Epoch number k's own values: position, altitude (above the ellipsoid), satellites used and
    in view per system, hdop, speed (knots) and track."""
    used = 4 + k % 5
    return {"lat": 48.1173 + 0.00003 * k, "lon": 11.5167 + 0.00005 * k, "alt": round(465.0 + 0.7 * k, 1) + 47.3,
            "used": used, "hdop": round(0.8 + 0.1 * (k % 3), 1), "knots": 20.0 + 0.3 * k,
            "track": (75.0 + 2.5 * k) % 360, "gp_view": max(used, 6 + k % 3), "gl_view": len(GLONASS), "mode": 3}


def sentences(k, hms, date, kinds, talker):
    """Epoch number k's sentences in the order `kinds`, stamped hms on date: (kind, sentence)."""
    v = values(k)
    lat, lon = ddmm(v["lat"], 2), ddmm(v["lon"], 3)
    speed, track, hdop, used = v["knots"], v["track"], 0.8 + 0.1 * (k % 3), v["used"]
    altitude = "%.1f" % (465.0 + 0.7 * k)
    prns = ["%02d" % s[0] for s in GPS[:used]]
    made = {
        "RMC": [sentence("%sRMC,%s,A,%s,N,%s,E,%.2f,%.2f,%s,,,A" % (talker, hms, lat, lon, speed, track, date))],
        "VTG": [sentence("%sVTG,%.2f,T,,M,%.2f,N,%.2f,K,A" % (talker, track, speed, speed * 1.852))],
        "GGA": [sentence("%sGGA,%s,%s,N,%s,E,1,%02d,%.1f,%s,M,47.3,M,," % (talker, hms, lat, lon, used, hdop,
                                                                           altitude))],
        "GSA": [sentence("%sGSA,A,3,%s,1.4,%.1f,1.1" % (talker, ",".join(prns + [""] * (12 - len(prns))), hdop))],
        "GSV": gsv("GP", GPS[:v["gp_view"]]) + gsv("GL", GLONASS),
        "GLL": [sentence("%sGLL,%s,N,%s,E,%s,A,A" % (talker, lat, lon, hms))],
    }
    return [(kind, line) for kind in kinds for line in made[kind]]


def epoch(k, hms, date, kinds, talker):
    """Epoch number k's sentences in the order `kinds`, stamped hms on date."""
    return "".join(line for _, line in sentences(k, hms, date, kinds, talker))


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


def ublox(hz, seconds=20):
    """u-blox order at `hz` epochs a second: RMC first, GLL last, GSV in the whole second's only."""
    out = []
    for k in range(hz * seconds):
        kinds = ["RMC", "VTG", "GGA", "GSA", "GSV", "GLL"] if k % hz == 0 else ["RMC", "VTG", "GGA", "GSA", "GLL"]
        out.append(epoch(k, *stamp(START + k // hz, (k % hz) / hz), kinds, "GP"))
    return "".join(out)


# The judges' streams: u-blox order at 1 Hz (RMC first, its epochs held until they are complete).
UBLOX_1HZ = ["RMC", "VTG", "GGA", "GSA", "GSV", "GLL"]
# What befalls every DAMAGE_RATE-th sentence of a damaged stream, each in turn; each costs the
# sentence, and each but "lost" is one receive error.
DAMAGE = {
    "checksum": lambda line: line[:-4] + "%02X\r\n" % (int(line[-4:-2], 16) ^ 0x5A),
    "cut": lambda line: line[:len(line) // 2],           # the next sentence on its line
    "long": lambda line: line[:-2] + "X" * 4000 + "\r\n",
    "binary": lambda line: line[:8] + "\x00\xff\x01\x80" + line[12:],
    "lost": lambda line: "",
}
DAMAGE_RATE = 7
# Checksum-valid sentences with a field no receiver can mean (kind, field number, value): each is
# refused, counted as a receive error, and costs its sentence. One every HOSTILE_RATE-th epoch.
HOSTILE = [
    ("RMC", 3, "9100.0000", "a latitude of 91 degrees"),
    ("GGA", 2, "4860.0000", "60 minutes of latitude"),
    ("GLL", 3, "18100.0000", "a longitude of 181 degrees"),
    ("RMC", 9, "310226", "31 February"),
    ("RMC", 9, "290225", "29 February 2025"),
    ("RMC", 7, "-5.00", "a speed of -5 knots"),
    ("VTG", 5, "-5.00", "a VTG speed of -5 knots"),
    ("GGA", 9, "-99999.9", "an altitude of -99999.9 m"),
    ("GGA", 9, "100000.1", "an altitude of 100000.1 m"),
    ("GGA", 11, "-999.0", "a geoid separation of -999 m"),
    ("GGA", 7, "300", "300 satellites in use"),
    ("GSV", 3, "-5", "a negative count in view"),
    ("GSV", 2, "", "an empty sentence number"),
    ("GSV", 2, "9", "a sentence number beyond its count"),
    ("GSA", 2, "", "a GSA without its fix type"),
    ("RMC", 1, "183060.00", "a leap second at 18:30:60"),
    ("GSV", 5, "91", "an elevation of 91 degrees"),
    ("RMC", 1, "100061.00", "second 61"),
    ("GLL", 1, "4807.038X", "a letter in a latitude"),
    ("RMC", 8, "1.2.3", "a track of 1.2.3"),
]
HOSTILE_RATE = 2


def with_field(line, field, value):
    fields = line[1:line.index("*")].split(",")
    fields[field] = value
    return sentence(",".join(fields))


def no_fix(hms, date):
    """A receiver's epoch without a fix, u-blox order."""
    bodies = [("RMC", "GPRMC,%s,V,,,,,,,%s,,,N" % (hms, date)), ("VTG", "GPVTG,,T,,M,,N,,K,N"),
              ("GGA", "GPGGA,%s,,,,,0,00,99.99,,,,,," % hms), ("GSA", "GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99"),
              ("GSV", "GPGSV,1,1,00"), ("GLL", "GPGLL,,,,,%s,V,N" % hms)]
    return [(kind, sentence(body)) for kind, body in bodies]


def judged(n, damage=False, hostile=False, first=0, without_fix=False):
    """n epochs in u-blox order from epoch number `first` on, with damage or hostile fields mixed
    in at their rates, or without a fix: (the epochs' texts, and for each (its number, its UTC
    second, the sentences that arrive whole as (kind, line), the lines that count as receive
    errors, what befell it))."""
    texts, made, at, row = [], [], 0, 0
    for i in range(n):
        k = first + i
        posix = START + k
        lines = no_fix(*stamp(posix)) if without_fix else sentences(k, *stamp(posix), UBLOX_1HZ, "GP")
        whole, errors, what, text, pick = [], 0, [], "", None
        if hostile and i % HOSTILE_RATE == 1 and row < len(HOSTILE):
            kind, field, value, about = HOSTILE[row]
            row += 1
            pick = next(j for j, (kd, _) in enumerate(lines) if kd == kind)
            lines[pick] = (kind, with_field(lines[pick][1], field, value))
            what.append(about)
        for j, (kind, line) in enumerate(lines):
            at += 1
            if j == pick:
                errors += 1
            elif damage and at % DAMAGE_RATE == 0:
                name = list(DAMAGE)[(at // DAMAGE_RATE - 1) % len(DAMAGE)]
                line = DAMAGE[name](line)
                errors += name != "lost"
                what.append("%s %s" % (name, kind))
            else:
                whole.append((kind, line))
            text += line
        texts.append(text)
        made.append((k, posix, whole, errors, what or (["no fix"] if without_fix else [])))
    return texts, made


def truth(k, whole):
    """What a fix of epoch k may hold, by the sentences that arrived whole: each field its epoch's
    own value, or None where no sentence that carries it came (an epoch without a fix has only
    its mode and hdop)."""
    kinds = {kind for kind, _ in whole}
    if any(kind == "GSA" and ",A,1," in line for kind, line in whole):
        return {"lat": None, "lon": None, "alt": None, "speed": None, "track": None, "mode": 1, "used": None,
                "hdop": 99.99, "gp_view": None, "gl_view": None}
    v = values(k)
    gsv = {line[1:3] for kind, line in whole if kind == "GSV"}

    def known(name, *carriers):
        return v[name] if kinds & set(carriers) else None

    return {"lat": known("lat", "RMC", "GGA", "GLL"), "lon": known("lon", "RMC", "GGA", "GLL"),
            "alt": known("alt", "GGA"), "speed": v["knots"] * 0.514444444 if kinds & {"RMC", "VTG"} else None,
            "track": known("track", "RMC", "VTG"), "mode": known("mode", "GSA", "GGA"), "used": known("used", "GGA"),
            "hdop": known("hdop", "GGA", "GSA"), "gp_view": v["gp_view"] if "GP" in gsv else None,
            "gl_view": v["gl_view"] if "GL" in gsv else None}


# How far a fix's field may lie from its epoch's value: the sentences' decimals, and the
# units' traces (one decimal of altitude and speed).
TOLERANCES = {"lat": 1e-6, "lon": 1e-6, "alt": 0.06, "speed": 0.06, "track": 0.006, "hdop": 0.006}


def judge(fix, k, whole):
    """A published fix (a dict of truth()'s fields, None where it says "not known") against the
    epoch that made it: (the fields that hold another value, the fields it left not known that
    its epoch's sentences gave)."""
    own = truth(k, whole)
    wrong, missing = [], []
    for name, value in own.items():
        got = fix[name]
        if got is None:
            if value is not None:
                missing.append(name)
        elif value is None or abs(got - value) > TOLERANCES.get(name, 0):
            wrong.append("%s %r, its epoch's %r" % (name, got, value))
    return wrong, missing


RECORDINGS = {
    "rmc-first.nmea": lambda: whole_seconds(["RMC", "VTG", "GGA", "GSA", "GSV", "GLL"]),
    "rmc-last.nmea": lambda: whole_seconds(["GGA", "GSA", "GSV", "RMC"]),
    "gn-talkers.nmea": lambda: whole_seconds(["RMC", "VTG", "GGA", "GSA", "GSV", "GLL"], talker="GN"),
    "epochs-99.nmea": lambda: whole_seconds(["GGA", "GSA", "GSV", "RMC"], fraction=0.99),
    "leap-second.nmea": lambda: leap_second(["GGA", "GSA", "GSV", "RMC"]),
    "ten-hertz.nmea": ten_hertz,
    "ublox-5hz.nmea": lambda: ublox(5),
    "ublox-10hz.nmea": lambda: ublox(10),
}


def main():
    folder = sys.argv[1]
    for name, make in RECORDINGS.items():
        with open(os.path.join(folder, name), "w", newline="") as f:
            f.write(make())
    return 0


if __name__ == "__main__":
    sys.exit(main())
