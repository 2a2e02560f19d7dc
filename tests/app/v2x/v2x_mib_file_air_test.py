#!/usr/bin/env python3
"""The WLAN MIB file at work on one unit of the V2X test build with a capture, tshark the judge:
values set through the adapter and saved with "mibconf save WLAN" (wlanConfigSaveStatus = save)
are in the file and back after a reboot: the retry limit, the channel width (a one-byte field of
the file's record) and the V2X service's EPD switch; the file holds the TX power in dBm beside its
1/8-dBm form, and the 1/8-dBm line sets the final power; a file with wlanDefaultTxDataRate.1=24 and
wlanDefaultTxPowerDbm8.1=120 makes the next boot's default frames go out at 12 Mb/s and 15 dBm."""

import os
import re
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from stationfw_unit import Unit, volume_read, volume_write  # noqa: E402
from v2x_air import air_group, checker, radio_start_faults, verdict  # noqa: E402
from v2x_sockets_air_test import BROADCAST, rc_of, reply, tshark  # noqa: E402


def main():
    program = sys.argv[1]
    failures, check = checker()
    with tempfile.TemporaryDirectory() as tmp:
        state = os.path.join(tmp, "A")

        def boot(n):
            cap = os.path.join(tmp, f"boot{n}.pcap")
            u = Unit(program, state, args=["--air", air_group(), "--capture", cap])
            if not u.wait_ready(timeout=120):
                u.stop()
                raise RuntimeError(f"boot {n}: no console prompt:\n" + u.out)
            check(not radio_start_faults(u.out), f"boot {n}: radio start-up: {radio_start_faults(u.out)}")
            return u, cap

        def mib(u, line):
            m = re.search(r"=(-?\d+) rc=(\d+) read=(\d+)", reply(u, f"v2x mib {line}", "v2x mib ") or "")
            return tuple(map(int, m.groups())) if m else None

        u, _ = boot(1)
        try:
            check(mib(u, "wlanShortRetryLimit 1 9") == (9, 0, 0), "the adapter takes wlanShortRetryLimit.1 = 9")
            check(mib(u, "wlanPhyOFDMChannelWidth 2 2") == (2, 0, 0), "interface 2 takes 20 MHz")
            check(mib(u, "wlanEpdEnabled 1 1") == (1, 0, 0), "EPD is switched on")
            # The rate reads in the width's terms: the file's width must come back before it.
            rate2 = mib(u, "wlanDefaultTxDataRate 2")
            check(rate2 and rate2[1] == 0, f"interface 2's rate at 20 MHz: {rate2}")
            out = u.command("mibconf save WLAN")
            check("Save Failed" not in out, f"mibconf save WLAN: {out!r}")
        finally:
            u.stop()
        text = (volume_read(state, "/wlan-mib.conf") or b"").decode()
        for line in ("wlanShortRetryLimit.1=9", "wlanPhyOFDMChannelWidth.1=1", "wlanPhyOFDMChannelWidth.2=2",
                     "wlanEpdEnabled=1", f"wlanDefaultTxDataRate.2={rate2[0] if rate2 else '?'}"):
            check(f"\n{line}" in text, f"the saved file holds {line}: {text[:300]!r}")
        powers = re.findall(r"^wlanDefaultTxPower(Dbm8)?\.1=(-?\d+)$", text, re.M)
        check(len(powers) == 2 and int(dict(powers)[""]) * 8 == int(dict(powers)["Dbm8"]),
              f"the file holds interface 1's TX power in dBm and in 1/8 dBm: {powers}")

        # The rate and power the next boot takes from the file; the stale dBm line stays, and the
        # 1/8-dBm line, applied after it, gives the final power.
        volume_write(state, "/wlan-mib.conf", "".join(
            {"wlanDefaultTxDataRate.1": "wlanDefaultTxDataRate.1=24",
             "wlanDefaultTxPowerDbm8.1": "wlanDefaultTxPowerDbm8.1=120"}.get(line.split("=")[0], line) + "\n"
            for line in text.splitlines()))
        u, cap = boot(2)
        try:
            check(mib(u, "wlanShortRetryLimit 1") == (9, 0, 0), "wlanShortRetryLimit.1 is 9 after the reboot")
            check(mib(u, "wlanPhyOFDMChannelWidth 2") == (2, 0, 0), "interface 2 is at 20 MHz after the reboot")
            check(mib(u, "wlanPhyOFDMChannelWidth 1") == (1, 0, 0), "interface 1 stays at 10 MHz")
            check(mib(u, "wlanDefaultTxDataRate 2") == rate2, f"interface 2's rate is back as saved: {rate2}")
            check(mib(u, "wlanEpdEnabled 1") == (1, 0, 0), "EPD is on after the reboot")
            # The frames below are judged by their LLC/SNAP header.
            check(mib(u, "wlanEpdEnabled 1 0") == (0, 0, 0), "EPD is switched off")
            check(mib(u, "wlanDefaultTxDataRate 1") == (24, 0, 0), "wlanDefaultTxDataRate.1 reads 24")
            line = reply(u, f"v2x send 1 0x88dc {BROADCAST} 60 0 -32768 0/0 3 0", "v2x send if=")
            check(rc_of(line) == 0, f"three frames with the default rate and power: {line}")
            time.sleep(1)
        finally:
            u.stop()
        rows = tshark(cap, "llc.type == 0x88dc", "radiotap.datarate", "radiotap.txpower")
        check(rows and all(r == ["12", "15"] for r in rows), f"frames at 12 Mb/s and 15 dBm: {rows}")
    return verdict(failures, "the WLAN MIB file at work: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
