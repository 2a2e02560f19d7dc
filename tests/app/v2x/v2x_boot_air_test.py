#!/usr/bin/env python3
"""The radio's start-up as two units of the V2X test build show it on one air port, each with a
capture, tshark the judge: with no boot parameters and no MIB data both interfaces take random
unicast, locally administered addresses and send at 6 Mb/s and 20 dBm on 5860 and 5920 MHz;
"ethaddr" gives each interface its derived address; no capture holds a start-up dummy frame.
Then a board whose V2X service has no frame pool: the start-up names both failures and goes on."""

import os
import re
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, here)
from stationfw_unit import Unit  # noqa: E402
from v2x_air import air_group, checker, radio_start_faults, verdict  # noqa: E402
from v2x_sockets_air_test import BROADCAST, rc_of, reply, tshark  # noqa: E402

ADDR = re.compile(r"v2x addr if=(\d) (\S+)")


def main():
    program, nopool = sys.argv[1], sys.argv[2]
    failures, check = checker()
    with tempfile.TemporaryDirectory() as tmp:
        air = air_group()
        links = os.path.join(tmp, "links")
        open(links, "w").close()
        cap = {n: os.path.join(tmp, f"{n}.pcap") for n in "AB"}
        a = Unit(program, os.path.join(tmp, "A"), args=["--air", air, "--capture", cap["A"], "--links", links])
        b = Unit(program, os.path.join(tmp, "B"), extra_params=["ethaddr=00:11:22:33:44:55"],
                 args=["--air", air, "--capture", cap["B"], "--links", links])
        units = (a, b)
        try:
            for u in units:
                if not u.wait_ready(timeout=120):
                    raise RuntimeError("a unit did not start:\n" + u.out)
                faults = radio_start_faults(u.out)
                check(not faults, f"start-up steps: {faults}")
            addrs = []
            for u in units:
                reply(u, "v2x addr", "v2x addr if=2 ")
                addrs.append(dict(ADDR.findall(u.out)))
            for ifx in ("1", "2"):
                first = int(addrs[0].get(ifx, "0:").split(":")[0], 16)
                check(first & 0x03 == 0x02, f"A's interface {ifx}: unicast, locally administered: {addrs[0]}")
            check(addrs[0].get("1") != addrs[0].get("2"), f"A's two addresses differ: {addrs[0]}")
            check(addrs[1] == {"1": "02:11:22:34:44:55", "2": "02:11:22:35:44:55"}, f"ethaddr's addresses: {addrs[1]}")

            # Each unit sends one frame on each interface with the default rate and power.
            for u in units:
                for ifx in (1, 2):
                    line = reply(u, f"v2x send {ifx} 0x88dc {BROADCAST} 50 0 -32768 0/0 1 0", "v2x send if=")
                    check(rc_of(line) == 0, f"a send on interface {ifx}: {line}")
            time.sleep(1)
            for name, u_addrs in zip("AB", addrs):
                rows = tshark(cap[name], "llc.type == 0x88dc", "wlan.sa", "radiotap.channel.freq",
                              "radiotap.datarate", "radiotap.txpower")
                want = {(u_addrs.get("1"), "5860", "6", "20"), (u_addrs.get("2"), "5920", "6", "20")}
                check(want <= {tuple(r) for r in rows}, f"{name}.pcap: {want} among {rows}")
            for name in "AB":
                dummies = tshark(cap[name], "llc.type == 0x0102 || frame contains 31:32:33:34:35:36:37:38:39:00",
                                 "frame.number")
                check(not dummies, f"{name}.pcap holds no start-up dummy frame: {dummies}")
        finally:
            for u in units:
                u.stop()

        # No frame pool: the sequence ends with both failures, in the console's format.
        u = Unit(nopool, os.path.join(tmp, "C"))
        try:
            u.read_until(re.compile(r"v2x_sys_init failed, rc=\d+\r?\n"), timeout=120)
            out = u.out   # log lines
            hw = re.search(r"\(\w+\) \w+: v2x_hw_service_init failed, rc=\d+", out)
            sysi = re.search(r"\(\w+\) \w+: v2x_sys_init failed, rc=\d+", out)
            check(hw and sysi and hw.start() < sysi.start(), f"both failures named: {u.out[-3000:]}")
        finally:
            u.stop()
    return verdict(failures, "radio start-up of two units: all checks passed")

if __name__ == "__main__":
    sys.exit(main())
