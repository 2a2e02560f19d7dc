#!/usr/bin/env python3
"""Writes the GNSS receiver model's default recordings: a vehicle driving a gentle curve at
one place and date, as a Teseo-type receiver reports it, at 1 Hz (one minute) and at 10 Hz
(ten seconds). Run from this folder; the files are kept in the tree."""
import math

LAT0, LON0, HGT, SEP = 48.1173, 11.5167, 512.4, 47.3
START = (10, 0, 0)            # UTC
DATE = (14, 3, 2026)
UTC_OFFSET = 18               # GPS - UTC
GPS_SATS = [(2, 1), (5, 3), (7, 7), (9, 11), (13, 2), (15, 5), (18, 13), (20, 17),
            (24, 19), (27, 23), (29, 29), (30, 31)]
GLO_SATS = [(65, 4), (66, 8), (72, 12), (73, 16), (79, 20), (80, 24), (81, 28), (88, 32)]
KNOTS = 1 / 0.514444444


def nmea(body):
    cs = 0
    for c in body:
        cs ^= ord(c)
    return "$%s*%02X\r\n" % (body, cs)


def ddmm(value, pos, neg, width):
    hemi = pos if value >= 0 else neg
    value = abs(value)
    deg = int(value)
    minutes = (value - deg) * 60
    return "%0*d%07.4f" % (width, deg, minutes), hemi


def state(t):
    """Position, heading and speed t seconds after the start."""
    speed = 12.0 + 2.0 * math.sin(t / 9.0)
    heading = (75.0 + 0.8 * t) % 360
    # integrate the path coarsely: good enough for a plausible track
    north = east = 0.0
    steps = max(1, int(t * 10))
    for i in range(steps):
        tt = t * i / steps
        h = math.radians((75.0 + 0.8 * tt) % 360)
        v = 12.0 + 2.0 * math.sin(tt / 9.0)
        north += v * math.cos(h) * t / steps
        east += v * math.sin(h) * t / steps
    lat = LAT0 + north / 111132.954
    lon = LON0 + east / (111319.49 * math.cos(math.radians(LAT0)))
    return lat, lon, heading, speed


def hms(t):
    total = START[0] * 3600 + START[1] * 60 + START[2] + t
    h = int(total // 3600)
    m = int(total % 3600 // 60)
    s = total - h * 3600 - m * 60
    return "%02d%02d%06.3f" % (h, m, s)


def sats(table, t, phase):
    out = []
    for prn, k in table:
        el = int(15 + (k * 7 + t / 20 + phase) % 70)
        az = int((k * 29 + t / 4) % 360)
        snr = int(28 + (k * 3 + t / 10) % 20)
        out.append((prn, el, az, snr))
    return out


def gsv(talker, table):
    lines = []
    total = (len(table) + 3) // 4
    for n in range(total):
        part = table[4 * n:4 * n + 4]
        body = "%sGSV,%d,%d,%02d" % (talker, total, n + 1, len(table))
        for prn, el, az, snr in part:
            body += ",%02d,%02d,%03d,%02d" % (prn, el, az, snr)
        lines.append(nmea(body))
    return lines


def epoch(t, whole):
    lat, lon, heading, speed = state(t)
    tm = hms(t)
    la, ns = ddmm(lat, "N", "S", 2)
    lo, ew = ddmm(lon, "E", "W", 3)
    date = "%02d%02d%02d" % (DATE[0], DATE[1], DATE[2] % 100)
    gps = sats(GPS_SATS, t, 0)
    glo = sats(GLO_SATS, t, 13)
    out = []
    if whole:
        out.append(nmea("PSTMUTC,%s,%02d%02d%04d,%d,%02d,2" %
                        (tm, DATE[0], DATE[1], DATE[2], 1457863200 + int(t), UTC_OFFSET)))
        out.append(nmea("PSTMTG,2410,%.3f,20,%d,10,1032.5,1f,3,1,1,0,2410,%.3f,1,0,0.0,0" %
                        (554418.0 + t, 3600000 + int(t * 1000), 554418.0 + t)))
    out.append(nmea("GPGGA,%s,%s,%s,%s,%s,1,12,0.8,%.1f,M,%.1f,M,," %
                    (tm, la, ns, lo, ew, HGT - SEP + 0.1 * math.sin(t), SEP)))
    if whole:
        out.append(nmea("GNGSA,A,3," + ",".join("%02d" % p for p, _ in GPS_SATS) + ",1.4,0.8,1.1"))
        out.append(nmea("GNGSA,A,3," + ",".join("%02d" % p for p, _ in GLO_SATS) +
                        ",,,,,1.4,0.8,1.1"))
        out += gsv("GP", gps)
        out += gsv("GL", glo)
    out.append(nmea("GPRMC,%s,A,%s,%s,%s,%s,%.2f,%.2f,%s,,,A" %
                    (tm, la, ns, lo, ew, speed * KNOTS, heading, date)))
    if not whole or FAST:
        out.append(nmea("GPGLL,%s,%s,%s,%s,%s,A,A" % (la, ns, lo, ew, tm)))
    if whole:
        out.append(nmea("PSTMCPU,34.21,-1,98"))
    return out


def write(name, seconds, rate):
    with open(name, "w", newline="") as f:
        for i in range(seconds * rate):
            t = i / rate
            f.write("".join(epoch(t, i % rate == 0)))


FAST = False
write("default-1hz.nmea", 60, 1)
FAST = True
write("default-10hz.nmea", 10, 10)
