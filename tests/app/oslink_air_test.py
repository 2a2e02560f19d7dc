#!/usr/bin/env python3
"""The UDP-to-WSM link between host computers and the radios of two booted units on one air
port: the link's start-up lines, rules added at the consoles, datagrams sent with socat from A's
host address, tshark on A's capture, a listener of the test behind B's rule; the largest
payload and one byte more; a datagram from another sender; a BSM frame through A's rule printed
by "rxBsm 123" on B once B has no rules; the debug counters; "gps" without a fix.
With the section "gps": "gps show" on a unit whose receiver plays an NMEA log, against what
gpspipe reports of the same log played by gpsfake.
usage: oslink_air_test.py STATIONFW [NMEA_LOG]"""

import calendar
import json
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True   # the source folder stays clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stationfw_unit import Unit  # noqa: E402
from j2735_air_test import (BROADCAST, WINDOW_END, boot_pair, captured, check, end_of_window,  # noqa: E402
                            lines_of, run, start_receiver, verdict)

LARGEST = 1465   # a one-octet PSID and the three extension elements: 1,480 octets of WSMP frame


def socat_send(source, target, port, data):
    """One datagram from `source` (an address of the test) to the unit's port, sent by socat."""
    subprocess.run(["socat", "-u", "STDIN", f"UDP4-SENDTO:{target}:{port},bind={source}"], input=data,
                   check=True, timeout=30)


def test_hosts(a, b):
    """Host addresses of the test beside units A and B (loopback, neither unit's): A's rule
    host and B's listener."""
    def beside(unit, low, high):
        while True:
            host = unit.address.rsplit(".", 1)[0] + f".{random.randint(low, high)}"
            if host not in (a.address, b.address):
                return host
    return beside(a, 2, 120), beside(b, 121, 250)


def listener(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.settimeout(20)
    return s


def received(sock, timeout=20):
    sock.settimeout(timeout)
    try:
        return sock.recvfrom(4096)
    except socket.timeout:
        return None, None


GPS_LINES = [re.compile(p) for p in (r"GPSINFO: time: (\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})",
                                      r"    latitude (-?\d+\.\d{7}), longitude (-?\d+\.\d{7})",
                                      r"    altitude (-?\d+\.\d{7}) m", r"    ground speed (-?\d+\.\d{7}) m/s",
                                      r"    angle (-?\d+\.\d{7})")]


def gpspipe_fixes(log):
    """gpspipe's TPV reports of the log played once by gpsfake, by their UTC second."""
    from nmea_peer import free_port, gpsfake
    port = free_port()
    server = gpsfake(port, log, "0.02")
    try:
        r = subprocess.run(["gpspipe", "-w", "-x", "60", f"127.0.0.1:{port}"], capture_output=True, text=True,
                           timeout=120)
    except subprocess.TimeoutExpired as e:
        r = e
    finally:
        server.kill()
        server.wait()
    fixes = {}
    for line in (r.stdout or "").splitlines() if isinstance(r.stdout, str) else []:
        try:
            report = json.loads(line)
        except ValueError:
            continue
        if report.get("class") == "TPV" and report.get("mode", 0) >= 2 and "time" in report:
            second = calendar.timegm(time.strptime(report["time"][:19], "%Y-%m-%dT%H:%M:%S"))
            fixes[second] = report
    return fixes


def gps(program, log):
    fixes = gpspipe_fixes(log)
    check(len(fixes) >= 10, "gpspipe reports the log's fixes", str(len(fixes)))
    with tempfile.TemporaryDirectory() as tmp:
        unit = Unit(program, os.path.join(tmp, "G"), args=["--gnss", log, "--gnss-loop"])
        try:
            if not unit.wait_ready(timeout=120):
                raise SystemExit("the unit did not start:\n" + unit.out[-4000:])
            def shown_fix():
                """The lines of one "gps show", their values, and gpspipe's report of the epoch at
                the shown position (the time is the unit's clock when the fix was stored, not set
                here); gpsd may miss the log's first epochs or report them without an altitude,
                so such a fix is read again at the next epoch."""
                shown = lines_of(run(unit, "gps show", "GPSINFO: ", 30))
                values = []
                for pattern in GPS_LINES:
                    m = next((pattern.search(l) for l in shown if pattern.search(l)), None)
                    values.append(m.groups() if m else None)
                tpv = None
                if values[1]:
                    lat, lon = float(values[1][0]), float(values[1][1])
                    # gpsd's first reports of the log may lack the altitude (a 2D fix until it has
                    # read a GGA): only whole reports judge.
                    tpv = next((f for f in fixes.values() if abs(f["lat"] - lat) < 1e-7 and abs(f["lon"] - lon) < 1e-7
                                and "speed" in f and "track" in f and any(k in f for k in ("altMSL", "alt", "altHAE"))),
                               None)
                return shown, values, tpv

            deadline = time.monotonic() + 120
            while True:
                shown, values, tpv = shown_fix()
                if (None not in values and tpv is not None) or time.monotonic() > deadline:
                    break
                time.sleep(1)
            if check(None not in values, "gps show prints the time and five value lines", "\n".join(shown)):
                if check(tpv is not None, "the shown fix is an epoch of the log", "\n".join(shown)):
                    alt = [tpv.get(k) for k in ("altMSL", "alt", "altHAE") if k in tpv]
                    check(abs(float(values[1][0]) - tpv["lat"]) < 1e-7 and abs(float(values[1][1]) - tpv["lon"]) < 1e-7,
                          "latitude and longitude as gpspipe reports them", f"{values} {tpv}")
                    check(any(abs(float(values[2][0]) - x) < 1e-6 for x in alt), "altitude", f"{values} {tpv}")
                    check(abs(float(values[3][0]) - tpv.get("speed", -1)) < 1e-3, "ground speed", f"{values} {tpv}")
                    check(abs(float(values[4][0]) - tpv.get("track", -1)) < 1e-6, "angle", f"{values} {tpv}")
        finally:
            unit.stop()


def main():
    program = sys.argv[1]
    if len(sys.argv) > 2:
        gps(program, sys.argv[2])
        return verdict("gps show against gpspipe")
    with tempfile.TemporaryDirectory() as tmp:
        a, b = boot_pair(program, tmp)
        try:
            for u in (a, b):
                text = lines_of(u.out)
                order = ["argc 0 ", "Creating command UDP socket...", "oslink.conf rule file no exist",
                         "fs_thread_enable in cvt_udp_recv_cmd_handler success", "Receiving UDP command packet..."]
                at = [next((i for i, l in enumerate(text) if l.endswith(o)), -1) for o in order]
                check(-1 not in at and at == sorted(at), "the link's start-up lines in order", "\n".join(text))
            net = a.address.rsplit(".", 1)[0]
            host_a, host_b = test_hosts(a, b)
            sink = listener(host_b)
            sink_port = sink.getsockname()[1]
            port_a, port_b = random.randint(20000, 40000), random.randint(40001, 60000)
            out = lines_of(run(a, f"cvt_rule add 0 1 178 18 123 {port_a} 5000 {host_a} 12", "CMD add success", 30))
            check("CMD reply opcode 5" in out and "CMD add success" in out, "A's rule added", "\n".join(out))
            out = lines_of(run(b, f"cvt_rule add 0 1 178 18 123 {port_b} {sink_port} {host_b} 12", "CMD add success", 30))
            check("CMD add success" in out, "B's rule added", "\n".join(out))
            run(b, "oslink_debug 2")

            # One datagram becomes one WSM, and reaches B's listener as the same bytes from B's port.
            data = bytes(random.randrange(1, 256) for _ in range(200))
            mark = len(b.out)
            socat_send(host_a, a.address, port_a, data)
            got, peer = received(sink)
            check(got == data, "the datagram reaches B's listener whole", repr(got)[:200])
            check(peer == (b.address, port_b), f"from B's rule port {b.address}:{port_b}", str(peer))
            check(b.read_until("wme rx 1", mark, 20), "oslink_debug 2: B prints wme rx 1", b.out[mark:])
            frames = captured(tmp, "A", 1)
            check(len(frames) == 1, "A sent one WSM", str(len(frames)))
            if frames:
                psid, ies, length, payload = frames[0]
                check(psid == "0x0000007b" and ies == ["b2", "0c", "92"] and payload == data,
                      "tshark: PSID 0x7b, channel 178, rate 12, 18 dBm, the datagram's bytes",
                      f"{psid} {ies} {length}")

            # The largest payload goes; one byte more is dropped with the stack's line.
            big = bytes(random.randrange(1, 256) for _ in range(LARGEST))
            socat_send(host_a, a.address, port_a, big)
            got, _ = received(sink)
            check(got == big, f"{LARGEST} bytes go through", str(len(got or b"")))
            mark = len(a.out)
            socat_send(host_a, a.address, port_a, big + b"\x01")
            check(a.read_until("wsm_send = -1", mark, 20), f"{LARGEST + 1} bytes: wsm_send = -1", a.out[mark:])
            # A datagram from another sender is not sent.
            other = f"{net}.{random.randint(121, 250)}"
            socat_send(other if other != host_a else f"{net}.1", a.address, port_a, b"not from the rule's host")
            got, _ = received(sink, 3)
            check(got is None, "a datagram from another sender is not sent", repr(got))
            check(len(captured(tmp, "A", 2, 5)) == 2, "A's capture holds the two WSMs only")
            count = lines_of(run(b, "oslink_debug 3", "udp_rx_count", 30))
            check("wme_rx_count 2, udp_rx_count 0" in count, "oslink_debug 3 counts", "\n".join(count))
            count = lines_of(run(b, "oslink_debug 3", "udp_rx_count", 30))
            check("wme_rx_count 0, udp_rx_count 0" in count, "oslink_debug 3 resets them", "\n".join(count))
            run(b, "oslink_debug 0")

            # Without a fix, and the command alone.
            out = lines_of(run(b, "gps show", "GPSINFO", 30))
            check("GPSINFO: GPS error!!" in out, "gps show without a fix", "\n".join(out))
            out = lines_of(run(b, "gps", "<command>: show", 30))
            check(all(l in out for l in ("gps commands", "usage: gps <command>", "<command>: show")),
                  "gps alone prints its help", "\n".join(out))

            # A BSM frame through A's rule, printed by "rxBsm 123" on B without rules.
            mark = len(a.out)
            run(a, f"txBsm 124 12 18 {BROADCAST} 0 1", "executed successfully", 60)
            frames = captured(tmp, "A", 3)
            bsm = frames[2][3] if len(frames) >= 3 else b""
            check(len(bsm) == 95, "a BSM frame from A's capture", str(len(bsm)))
            out = lines_of(run(b, "cvt_rule del 0", "CMD", 30))
            mark = start_receiver(b, "rxBsm 123")
            socat_send(host_a, a.address, port_a, bsm)
            rx = lines_of(end_of_window(b, mark))
            check("wsm data len = 95" in rx and "BSM PER decoding..." in rx and "message_id = 20" in rx
                  and any(l.startswith("partII[0].vse->") for l in rx) and WINDOW_END in rx, "rxBsm 123 on B prints the BSM", "\n".join(rx))
        finally:
            a.stop()
            b.stop()
    return verdict("UDP-to-WSM link between two units")


if __name__ == "__main__":
    sys.exit(main())
