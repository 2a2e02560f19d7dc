#!/usr/bin/env python3
"""The navigation and GNSS commands on a booted unit with the Teseo model on UART 1, through the
console pipe and through telnet on ports 23 and 1123 after a login: usage texts, counters, the
receiver's version, raw sentences (as the model took them), fix traces that match gpsd's TPVs
(gpsfake on the file the model plays), the receive thread's refusals, the firmware update of an
image uploaded with curl over FTP (its CRC checked with zlib), the size and speed refusals.
A second unit, booted with "nmea_over_udp=" and a loopback address of the test's own and a boot
loader that refuses the CRC, mirrors its traffic to UDP ports 50100 and 50101 (socat, and gpsd on udp:// with gpspipe) and
reports the CRC error. Usage: nav_cli_test.py STATIONFW RECORDINGS_DIR"""

import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, HERE)
from gpsd_compare_test import gpsd, tpv_second  # noqa: E402
from nmea_peer import gpsd_reports  # noqa: E402
from stationfw_unit import (PASSWORD, PROMPT, USER, Piped, Unit, telnet_login, unit_address, volume_read,  # noqa: E402
                            volume_write, wait_listening)

POSIX_2004 = 1072915200
FIX_TRACE = re.compile(r"time: ([\d.]+) sec \(err: [^)]*\), leap: (\d+) sec.*?\n.*?"
                       r"lat: (-?[\d.]+) deg, lon: (-?[\d.]+) deg, alt: (-?[\d.]+) m")
USAGES = [
    ("nav fix_receive", "usage: nav fix_receive <fix_count> [<timeout_ms>]\n* fix_count: Receive these many navigation "
     "fixes\n* timeout_ms: Maximum time to wait for a fix in ms (default: 1000 ms)"),
    ("nav data_receive 1", "usage: nav data_receive <data_mask> <data_count> [<timeout_ms>]\n* data_mask: 0x1 - "
     "navigation fix, 0x2 - satellites info\n* data_count: Receive these many data frames\n* timeout_ms: Maximum time "
     "to wait for a data frame in ms (default: 2000 ms)"),
    ("nav_update pps_cnt_get x", "usage: nav_update pps_cnt_get"),
    ("nav_update trace_enabled", "usage: nav_update trace_enabled <0|1>"),
    ("gnss reset 1", "usage: gnss reset <reset_type> <start_type> <cold_start_flags>\n* reset_type: 0 - HW, 1 - SW, "
     "2 - GNSS only\n* start_type: 0 - Hot, 1 - Warm, 2 - Cold\n* cold_start_flags: 0x1 - Almanac, 0x2 - Ephemeris, "
     "0x4 - Pos, 0x8 - Time"),
    ("gnss input_poll foo", "usage: gnss input_poll <start | stop>"),
    ("gnss stats_get x", "usage: gnss stats_get"),
    ("gnss stats_reset x", "usage: gnss stats_reset"),
    ("gnss write_sentence", "usage: gnss write_sentence <sentence>\n* Note: <CR><LF> is automatically appended."),
    ("gnss speed_set", "usage: gnss speed_set <speed_bps>\n* Supported speeds: 4800, 9600, 14400, 19200, 38400, "
     "57600, 115200, 230400, 460800, 921600"),
    ("gnss nmea_speed_sense x", "usage: gnss nmea_speed_sense"),
    ("gnss cycle_enders_get x", "usage: gnss cycle_enders_get"),
    ("teseo fw_update", "usage: teseo fw_update <fw_image> [<nmea_speed_bps> <download_speed_bps> <erase_nvm_area> "
     "<nvm_area_size_kb> <recovery_mode>]\n* Example 1: teseo fw_update A:/teseo.bin\n* Example 2: teseo fw_update "
     "A:/teseo.bin 230400 230400 0 0 0"),
    ("teseo sou_feeder go", "usage: teseo sou_feeder <start | stop>"),
    ("teseo sou_stats_get x", "usage: teseo sou_stats_get"),
    ("teseo sou_stats_reset x", "usage: teseo sou_stats_reset"),
    ("teseo drcal_report_set", "usage: teseo drcal_report_set <0/1>"),
]
CYCLE_ENDERS = "10 Hz cycle ender: 0,6,3\n1 Hz cycle ender: 1,0,0"


def text(out):
    return out.replace("\r", "")


def boot(program, tmp, name, params=(), args=()):
    state = os.path.join(tmp, name)
    os.makedirs(os.path.join(state, "A"), exist_ok=True)
    unit = Unit(program, state, extra_params=["syslog_level=6", *params], args=["--gnss", "default", "--gnss-loop", *args])
    if not unit.wait_ready(timeout=120):
        unit.stop()
        raise SystemExit("the unit did not boot:\n" + unit.out[-3000:])
    return unit


def upload(address, path, name):
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "--user", f"{USER}:{PASSWORD}", "-T", path,
                        f"ftp://{address}/A:/{name}"], capture_output=True, text=True)
    return r.returncode == 0


def image_file(tmp, name, size):
    data = random.Random(size).randbytes(size)
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    return path, data


def fix_traces(out):
    """The unit's fix traces keyed by UTC second: (lat, lon, alt)."""
    fixes = {}
    for m in FIX_TRACE.finditer(text(out)):
        second = round(float(m.group(1)) - int(m.group(2)) + POSIX_2004)
        fixes[second] = tuple(float(m.group(i)) for i in (3, 4, 5))
    return fixes


# A whole fix trace, "nan" where a value is not known.
NUMBER = r"(-?(?:nan|[\d.]+))"
FIX_RECORD = re.compile(r"time: ([\d.]+) sec \(err: [^)]*\), leap: (\d+) sec.*?\n"
                        rf".*?lat: {NUMBER} deg, lon: {NUMBER} deg, alt: {NUMBER} m.*?\n.*?err ellipse:.*?\n"
                        rf".*?heading: {NUMBER} deg.*?\n.*?speed: {NUMBER} mps.*?\n"
                        rf".*?mode: (\d+), data source: \S+, hdop: {NUMBER}\n"
                        r".*?sat in use: (\d+), GP in view: (\d+), GL in view: (\d+)")


def fix_records(out):
    """The unit's fix traces, in order: (POSIX time, {field: value, None where not known}) with the
    fields nmea_orders.judge() takes (an unknown count is 0)."""
    records = []
    for m in FIX_RECORD.finditer(text(out)):
        number = [float(g) for g in m.groups()]
        known = [None if math.isnan(v) else v for v in number]
        count = [None if v == 0 else v for v in number]
        records.append((number[0] - number[1] + POSIX_2004,
                        {"lat": known[2], "lon": known[3], "alt": known[4], "track": known[5], "speed": known[6],
                         "mode": count[7], "hdop": known[8], "used": count[9], "gp_view": count[10],
                         "gl_view": count[11]}))
    return records


def wait_for_fix(unit, start, second, timeout):
    """Waits until the unit has traced the fix of UTC `second` (or a later one) after `start`."""
    deadline = time.monotonic() + timeout
    while max(fix_traces(unit.out[start:]), default=0) < second:
        left = deadline - time.monotonic()
        if left <= 0 or unit.read_some(min(left, 0.5)) is None:
            return False
    return True


def fix_mismatches(fixes, tpv):
    bad = []
    # A looped recording's later passes are its first one shifted by whole passes.
    first = min(tpv, default=0)
    span = max(tpv, default=0) - first + 1
    for second, (lat, lon, alt) in fixes.items():
        msg = tpv.get(second, tpv.get(first + (second - first) % span))
        if msg is None:
            bad.append(f"{second}: no TPV")
            continue
        for value, key, tol in ((lat, "lat", 1.5e-7), (lon, "lon", 1.5e-7), (alt, "altHAE", 0.051)):
            if key in msg and abs(value - msg[key]) > tol:
                bad.append(f"{second}: {key} {value}, gpsd {msg[key]}")
    return bad


def main():
    program, recordings = sys.argv[1], sys.argv[2]
    failures = []
    checks = 0

    def check(ok, what, detail=""):
        nonlocal checks
        checks += 1
        if not ok:
            failures.append(what + ("\n" + detail[-3000:] if detail else ""))

    with tempfile.TemporaryDirectory() as tmp:
        written = os.path.join(tmp, "written.bin")
        # The shipped recording, which gpsd reads too.
        unit = boot(program, tmp, "console",
                    args=["--gnss", os.path.join(recordings, "default-1hz.nmea"), "--gnss-written", written])
        try:
            for line, usage in USAGES:
                out = text(unit.command(line))
                check(usage in out, f"usage of '{line}'", out)
            out = text(unit.command("nav data_seq_get ?", prompts=2))
            check("usage: nav data_seq_get" in out, "usage of 'nav data_seq_get ?'", out)
            out = text(unit.command("gnss fw_version_get ?", prompts=2))
            check("usage: gnss fw_version_get" in out, "usage of 'gnss fw_version_get ?'", out)

            out = text(unit.command("nav data_seq_get"))
            check(re.search(r"Navigation seq numbers - fix: \d+, sat: \d+", out) is not None, "sequence numbers", out)
            out = text(unit.command("gnss fw_version_get"))
            check("FW version: BINIMG_4.6.8.1_ARM" in out, "the model's version", out)
            out = text(unit.command("gnss cycle_enders_get"))
            check(CYCLE_ENDERS in out, "cycle enders", out)

            # The PPS counter grows by one a pulse: read until it has moved three times.
            counts = []
            deadline = time.monotonic() + 60
            while len(set(counts)) < 4 and time.monotonic() < deadline:
                m = re.search(r"PPS counter: (\d+)", text(unit.command("nav_update pps_cnt_get")))
                if m:
                    counts.append(int(m.group(1)))
                time.sleep(0.3)
            steps = sorted(set(counts))
            check(len(steps) >= 4 and counts == sorted(counts), "the PPS counter grows", str(counts))

            out = text(unit.command("gnss stats_get"))
            m = re.findall(r"^(rx_bytes_cnt|rx_nmea_sentence_cnt|rx_nmea_sentence_error_cnt|tx_bytes_cnt|"
                           r"tx_nmea_sentence_cnt|tx_nmea_sentence_error_cnt): (\d+)$", out, re.M)
            check(len(m) == 6 and int(dict(m)["rx_nmea_sentence_cnt"]) > 0, "six counter lines", out)

            # A sensed speed is the next start's "nmea_baudrate"; the boot loader's area is read-only.
            out = text(unit.command("gnss nmea_speed_sense", timeout=60))
            check("Sensed NMEA speed: 230400 bits/s" in out and
                  "Sensed NMEA speed not kept for the next start (rc=3)" in out, "the speed is sensed", out)

            out = text(unit.command("gnss write_sentence $PSTMHOT"))
            check("Written 10 bytes" in out, "write_sentence's count", out)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and b"$PSTMHOT\r\n" not in open(written, "rb").read():
                time.sleep(0.1)
            check(b"$PSTMHOT\r\n" in open(written, "rb").read(), "the model took $PSTMHOT CR LF")
            out = text(unit.command("gnss write_sentence $P" + "X" * 238))
            check("Sentence is too long" in out, "a 240-character sentence", out)

            out = text(unit.command("teseo sou_stats_get"))
            check(all(f"{k}: 0" in out for k in ("gyro_1axis_data_na_cnt", "wheels_speed_data_na_cnt",
                                                  "gyro_1axis_scaling_underflow_cnt", "gyro_1axis_scaling_overflow_cnt")),
                  "the feeder's four counters", out)

            # Five fixes traced to the log (level 6), the command's own answer nothing but the prompt.
            # The traces are syslog lines that reach the console too, so they may follow the prompt
            # in the same read: only what comes before the prompt is the command's.
            mark = len(unit.out)
            out = text(unit.command("nav fix_receive 5 2000"))
            answer = out.split(PROMPT, 1)[0]
            check(PROMPT in out and "timed-out" not in answer and "Failed" not in answer, "fix_receive returns at once",
                  out)
            unit.read_until(re.compile(r"sat in use: "), mark, timeout=30, count=5)
            fixes = fix_traces(unit.out[mark:])
            check(len(fixes) == 5, "five fix traces", unit.out[mark:])
            tpv, _ = gpsd(os.path.join(recordings, "default-1hz.nmea"))
            bad = fix_mismatches(fixes, tpv)
            check(not bad and fixes, "fix traces match gpsd's TPVs", "\n".join(bad))

            # A second receive while one runs is refused.
            out = text(unit.command("nav data_receive 3 100 3000"))
            out = text(unit.command("nav data_receive 1 1"))
            check("Failed to create data receive thread (trv=14)" in out, "a second data_receive", out)
            unit.read_until("never", timeout=1)

            # Without fixes the receive times out after its second.
            unit.command("gnss input_poll stop")
            unit.read_until("nav_data_receive", timeout=5)
            mark = len(unit.out)
            started = time.monotonic()
            unit.command("nav fix_receive 3")
            ok = unit.read_until("nav_fix_receive timed-out", mark, timeout=20)
            check(ok and time.monotonic() - started >= 0.9, "fix_receive times out without fixes", unit.out[mark:])
            unit.command("gnss input_poll start")

            # Telnet on both ports, after a login.
            for port in (23, 1123):
                check(wait_listening(unit.address, port), f"telnet {port} listens")
                ok, out = telnet_login(unit.address, port, ["gnss cycle_enders_get", "gnss input_poll foo",
                                                           "nav data_seq_get", "nav_update pps_cnt_get"])
                out = text(out)
                check(ok and CYCLE_ENDERS in out and "usage: gnss input_poll <start | stop>" in out
                      and "Navigation seq numbers - fix: " in out and "PPS counter: " in out, f"commands on telnet {port}", out)

            # The firmware update of a 40,000-byte image uploaded over FTP.
            path, image = image_file(tmp, "teseo.bin", 40000)
            check(upload(unit.address, path, "teseo.bin"), "upload of the image")
            mark = len(unit.out)
            out = text(unit.command("teseo fw_update A:/teseo.bin", timeout=120))
            check("Using parameters: 230400 921600 1 0 0" in out, "the default parameters", out)
            unit.read_until("Teseo firmware update completed successfully!", mark, timeout=30)
            log = text(unit.out[mark:])
            for line in ("Writing chunk 1 from offset 0 of size 16384", "Writing chunk 2 from offset 16384 of size 16384",
                         "Writing chunk 3 from offset 32768 of size 7232", "Teseo firmware update completed successfully!"):
                check(line in log, line, log)
            m = re.search(r"\[gnss model: flashed 40000 bytes, CRC 0x([0-9a-f]{8})", log)
            crc = zlib.crc32(struct.pack("<I", len(image)) + image)
            check(m is not None and int(m.group(1), 16) == crc, "the model's CRC is zlib's", log)

            big, _ = image_file(tmp, "big.bin", 2 * 1024 * 1024)
            check(upload(unit.address, big, "big.bin"), "upload of the 2 MiB file")
            before = os.path.getsize(written)
            out = text(unit.command("teseo fw_update A:/big.bin", timeout=60))
            check("FW image size is too large, max supported: 1048576" in out, "a 2 MiB image", out)
            out = text(unit.command("teseo fw_update A:/teseo.bin 230400 300 1 0 0", timeout=60))
            check("Failed to update Teseo firmware (rc=3)" in out, "download speed 300", out)
            check(os.path.getsize(written) == before, "nothing sent for the refused updates")
            check("Streaming NMEA RX" not in unit.out, "no mirror without the boot parameter")
        finally:
            unit.stop()

        # The mirror, and a boot loader that refuses the CRC.
        # Peers run without a `timeout` wrapper, so that stopping one frees its port at once.
        # The mirror's ports are fixed (50100, 50101): the peers listen on a loopback address of
        # this test's own.
        peer = f"127.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(2, 250)}"
        receiver = Piped(["socat", "-u", f"UDP-RECV:50100,bind={peer}", "-"], stdin=subprocess.DEVNULL)
        unit = boot(program, tmp, "mirror", params=[f"nmea_over_udp={peer}"], args=["--gnss-fault", "nack-crc"])
        try:
            check("Streaming NMEA RX to port 50100, TX to 50101" in text(unit.out), "the mirror's log line", unit.out)
            ok = receiver.read_until("$GPRMC,", timeout=20, count=2)
            receiver.stop()
            check(ok and "$GPGGA," in receiver.out, "received sentences on 50100", receiver.out)

            # gpsd on udp:// turns them into TPVs that match the unit's fixes.
            control = str(random.randint(30000, 39000))
            gpsd_run = subprocess.Popen(["gpsd", "-N", "-n", "-S", control, f"udp://{peer}:50100"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(1)
                mark = len(unit.out)
                unit.command("nav fix_receive 8 3000")
                pipe = subprocess.run(["gpspipe", "-w", "-n", "30", f"127.0.0.1:{control}"], capture_output=True,
                                      text=True, timeout=60)
                unit.read_until(re.compile(r"sat in use: "), mark, timeout=30, count=8)
            finally:
                gpsd_run.terminate()
                gpsd_run.wait()
            tpv = {}
            for msg in gpsd_reports(pipe.stdout.splitlines()):
                if msg.get("class") == "TPV" and "time" in msg:
                    tpv[tpv_second(msg)] = msg
            fixes = fix_traces(unit.out[mark:])
            common = {s: f for s, f in fixes.items() if s in tpv}
            check(len(common) >= 3 and not fix_mismatches(common, tpv), "gpsd's TPVs match the unit's fixes",
                  f"{sorted(fixes)} {sorted(tpv)} {fix_mismatches(common, tpv)}")

            sent = Piped(["socat", "-u", f"UDP-RECVFROM:50101,bind={peer}", "-"], stdin=subprocess.DEVNULL)
            time.sleep(0.3)
            unit.command("gnss write_sentence $PSTMHOT")
            ok = sent.read_until("$PSTMHOT\r\n", timeout=10)
            sent.stop()
            check(ok, "a written sentence on 50101", sent.out)

            path, _ = image_file(tmp, "small.bin", 20000)
            check(upload(unit.address, path, "small.bin"), "upload of the small image")
            mark = len(unit.out)
            out = text(unit.command("teseo fw_update A:/small.bin", timeout=120))
            check("Failed to update Teseo firmware (rc=15)" in out, "the CRC refusal's code", out)
            check("Firmware update failed - CRC error" in text(unit.out[mark:]), "the CRC error's log line", unit.out[mark:])
        finally:
            unit.stop()
            receiver.stop()

        # A unit whose boot parameters are B:/boot.conf keeps a sensed speed there.
        state = os.path.join(tmp, "file")
        volume_write(state, "/boot.conf", "\n".join(["baudrate=115200", f"ipaddr={unit_address()}", "netmask=255.0.0.0",
                                                     "gatewayip=127.0.0.1", "nmea_baudrate=115200"]) + "\n")
        unit = Unit(program, state, bootparams=False, args=["--bootparams", "none", "--gnss", "default", "--gnss-loop"])
        try:
            booted = unit.wait_ready(timeout=120)
            check(booted, "the unit of B:/boot.conf boots", unit.out)
            out = text(unit.command("gnss nmea_speed_sense", timeout=60))
            check("Sensed NMEA speed: 230400 bits/s" in out and "not kept" not in out, "the speed is sensed", out)
        finally:
            unit.stop()
        kept = (volume_read(state, "/boot.conf") or b"").decode()
        check("nmea_baudrate=230400" in kept and "nmea_baudrate=115200" not in kept,
              "the sensed speed is kept for the next start", kept)

    for f in failures:
        print("FAIL:", f)
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
