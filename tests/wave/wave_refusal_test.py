#!/usr/bin/env python3
"""A unit of the product image judges signed WSAs that another sender puts on its air (the
air's datagram format, as in wave_flood_test): a table of refusals, each with the 1609.2 code
the unit prints ("dec =N") and nothing added to its available services, and one WSA that is
accepted. The WSAs are signed by dot2tool (one unit's 1609.2 library as a command, with keys
and certificates of its own, issued from the build's default root unless a case says otherwise).
The unit's GNSS receiver plays a recording at today's date and one place, so that its clock and
position are the sender's.

usage: wave_refusal_test.py STATIONFW DOT2TOOL"""

import calendar
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from air_checks import Failures, air_group  # noqa: E402
from nmea_peer import dated_recording  # noqa: E402
from stationfw_unit import Unit  # noqa: E402
from wave_air_test import START_BOUND, clean, run, wait_for  # noqa: E402
from wave_flood_test import AirSender, available_count, show_mib, wsa_mpdu  # noqa: E402

LAT, LON = 48.1173, 11.5167            # the recording's first position, held
FAR = f"{LAT + 0.009},{LON}"           # about 1 km north: beyond the 500 m of PSID 135
HERE_AT = f"{LAT},{LON}"
SIX_YEARS = -6 * 31556952

# The demonstration provider's WSA body: PSID 123 on channel 172, two channel infos, routing.
BODY = bytes.fromhex("3f0002" "11010a" "060a4469a3b8b36f894e03e8" "017b1102140101160132" "02"
                     "11b2140c0101150100" "11ac140c0101150100" "07d0" + "00" * 50)

# (what, dot2tool options, how the signed bytes are changed, the code the unit prints)
CASES = [
    ("flipped bit", [], "flip", 44),
    ("stale generation time", ["--clock", "-120"], None, 58),
    ("far generation location", ["--at", FAR], None, 61),
    ("foreign self-signed certificate", ["--own-root"], None, 28),
    ("expired leaf", ["--cert-clock", str(SIX_YEARS)], None, 46),
    ("leaf without the PSID", ["--cert-psid", "32"], None, 1),
    ("unknown issuer", ["--unknown-issuer"], None, 36),
]


def signed_wsa(tool, tmp, name, options, psid=135):
    """dot2tool's signed data for the WSA body, with `options`."""
    body = os.path.join(tmp, "body.bin")
    with open(body, "wb") as f:
        f.write(BODY)
    prefix = os.path.join(tmp, name.replace(" ", "_"))
    at = [] if "--at" in options else ["--at", HERE_AT]
    done = subprocess.run([tool, "sign", "--psid", str(psid), "--lifetime", "30000", "--payload", body, *at, *options,
                           prefix], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"dot2tool {options}: {done.stdout}{done.stderr}")
    with open(prefix + ".0", "rb") as f:
        return f.read()


def main():
    program, tool = sys.argv[1], sys.argv[2]
    failures = Failures()
    check = failures.check
    with tempfile.TemporaryDirectory() as tmp:
        air = air_group()
        nmea = os.path.join(tmp, "today.nmea")
        dated_recording(nmea, calendar.timegm(time.gmtime()), 900)
        unit = Unit(program, os.path.join(tmp, "B"),
                    args=["--air", air, "--capture", os.path.join(tmp, "B.pcap"), "--gnss", nmea])
        sender = AirSender(air)
        try:
            if not check(unit.wait_ready(timeout=START_BOUND), "the unit starts"):
                return 1
            wait_for(unit, "Initializing DOT3 ... ", timeout=START_BOUND)
            # Its clock and position come from the recording: wait for the first fix of today.
            today = time.gmtime()
            want = re.compile(r"GPSINFO: time: \w+ %s +%d [\d:]+ %d" % (time.strftime("%b", today), today.tm_mday,
                                                                      today.tm_year))
            deadline = time.monotonic() + 90
            shown = ""
            while time.monotonic() < deadline and not want.search(shown):
                shown = run(unit, "gps show", re.compile(r"GPSINFO: (?:GPS error!!|time: .*\n)"), timeout=20)
                time.sleep(1)
            check(want.search(shown), f"the unit's clock is today's: {shown}")
            for n, (what, options, change, code) in enumerate(CASES):
                data = bytearray(signed_wsa(tool, tmp, what, options))
                if change == "flip":
                    data[10] ^= 0x01   # inside the WSA body, which the signature covers
                mark = len(unit.out)
                sender.send(wsa_mpdu(bytes(data), bytes([0x02, 0xE5, 0, 0, 0, n + 1])))
                got = wait_for(unit, re.compile(r"dec =(\d+), g_time"), mark, timeout=30)
                print(f"{what}: dec ={','.join(got)}")
                check(got == [str(code)], f"{what}: code {code}, got {got}")
            mib, _ = show_mib(unit)
            check(available_count(mib) == 0, f"nothing reached the table: {available_count(mib)} services")

            # The same WSA, whole and well signed, is taken.
            mark = len(unit.out)
            sender.send(wsa_mpdu(signed_wsa(tool, tmp, "accepted", []), bytes([0x02, 0xE5, 0, 0, 0, 0x99])))
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                mib, _ = show_mib(unit)
                if available_count(mib) == 1:
                    break
                time.sleep(1)
            check(available_count(mib) == 1 and "psid = 123\n" in clean(mib) and "dec =" not in clean(unit.out[mark:]),
                  f"a well signed WSA is taken: {clean(mib)[-800:]}")

            # The certificate cache under attack: WSAs of 20 certificates from the trusted root
            # with junk signatures, again before each WSA of a new legitimate signer, which is
            # taken at once all the same (its service appears, no refusal).
            attack = []
            for i in range(20):
                data = bytearray(signed_wsa(tool, tmp, f"attacker {i}", []))
                data[-1] ^= 0x5A   # in the signature's s
                attack.append(bytes(data))
            refused = []
            for n in range(3):
                mark = len(unit.out)
                for i, data in enumerate(attack):
                    sender.send(wsa_mpdu(data, bytes([0x02, 0xE6, 0, 0, n, i])))
                junk = wait_for(unit, re.compile(r"dec =(\d+), g_time"), mark, timeout=60, count=len(attack))
                check(junk == ["44"] * len(attack), f"round {n}: each attacker's WSA is refused with 44: {junk}")
                mark = len(unit.out)
                sender.send(wsa_mpdu(signed_wsa(tool, tmp, f"legitimate {n}", []), bytes([0x02, 0xE7, 0, 0, 0, n])))
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and available_count(show_mib(unit)[0]) < 2 + n:
                    time.sleep(0.5)
                refused += re.findall(r"dec =(\d+), g_time", clean(unit.out[mark:]))
                check(available_count(show_mib(unit)[0]) == 2 + n, f"round {n}: the new signer's service is taken")
            print(f"after the attack: {len(refused)} of 3 legitimate WSAs refused {refused}")
            check(not refused, f"no legitimate WSA refused: {refused}")
        finally:
            sender.close()
            unit.stop()
    return failures.report([unit])


if __name__ == "__main__":
    sys.exit(main())
