#!/usr/bin/env python3
"""The radio in the firmware image: a unit booted on the air with a capture shows the WLAN and
V2X steps right after the ECC service, both OK, and the shell's RF register device reaches each
interface's transceiver (revision 0xb0 in register 0x20)."""

import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import RADIO_STEPS, Unit, radio_start_faults  # noqa: E402


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        air = f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"
        capture = os.path.join(tmp, "unit.pcap")
        unit = Unit(program, os.path.join(tmp, "state"), extra_params=["ethaddr=00:11:22:33:44:55"],
                    args=["--air", air, "--capture", capture])
        try:
            if not unit.wait_ready(timeout=90):
                failures.append("no console prompt:\n" + unit.out)
            # The syslog's thread prints beside the start-up: a log line may cut into a step's
            # text, even between "... " and its "OK".
            faults = radio_start_faults(unit.out)
            if faults:
                failures.append(f"radio steps: {faults}:\n" + unit.out)
            else:
                at = [unit.out.find(s) for s in RADIO_STEPS]
                # A log line queued earlier may come out while the WLAN step waits for the
                # transceiver; the step itself ends with OK, never with its failure.
                wlan = unit.out[at[1]:at[2]]
                if "wlan_init failed" in wlan or "OK\r\n" not in wlan:
                    failures.append("the WLAN step did not end with OK:\n" + wlan)
            for iface in (0, 1):
                reply = unit.command(f"hwregs r f {iface} 20")
                if "0xb0\r" not in reply:
                    failures.append(f"RF register device on interface {iface}:\n" + reply)
            if not os.path.exists(capture):
                failures.append("no capture file: the unit did not join the air")
        finally:
            unit.stop()
    for f in failures:
        print("FAIL:", f)
    print(f"{4 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
