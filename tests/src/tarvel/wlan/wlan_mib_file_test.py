#!/usr/bin/env python3
"""The WLAN MIB file at work on booted units: a fresh unit calibrates RX IQ of both radios and
writes "B:/wlan-mib.conf" with the module header and the radio's values, the calibrated ones among
them; the next boot takes it, calibrates nothing and does not rewrite it; a file that asks for a
calibration makes the boot calibrate again and is rewritten with the request cleared and its other
values kept. The RX IQ correction is read with hwregs at the console and over telnet."""

import math
import os
import random
import re
import subprocess
import sys
import tempfile

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import PASSWORD, PROMPT, USER, Unit, volume_chain, volume_read, volume_write, wait_listening  # noqa: E402

# The PHY model's hidden RX IQ imbalance of each device: phase in degrees, amplitude in dB.
HIDDEN = {0: (2.7, 0.34), 1: (-1.8, -0.22)}
# The calibration's search steps.
PHASE_STEP, AMPLITUDE_STEP = 0.5, 0.1
# Frames the transmitting device sends while the other calibrates (30 a point, tens of points).
CALIBRATION_FRAMES = 300

READS = [f"hwregs r p {d} {r}" for d in (0, 1) for r in ("14c", "14d")] + [f"hwregs r m {d} 24" for d in (0, 1)]


def values(text):
    """The hex values the reads printed, in order."""
    return [int(v, 16) for v in re.findall(r"^(0x[0-9a-fA-F]+)\s*$", text, re.M)]


def correction(r332, r333):
    """The RX IQ correction the registers hold: (phase degrees, amplitude dB)."""
    ratio = (r332 & 0x3FF) / 256
    v = r333 - (1 << 32) if r333 & 0x80000000 else r333
    k = math.floor(v / 65536 + 0.5)
    return math.degrees(math.atan(-(v - k * 65536) / (ratio * 8192))), 10 * math.log10(ratio)


def telnet_reads(address):
    """The same reads in a session of Debian's telnet client."""
    child = pexpect.spawn("telnet", [address, "23"], timeout=40, encoding="utf-8", codec_errors="replace")
    try:
        child.expect_exact("Username: ")
        child.send(USER + "\r")
        child.expect_exact("Password: ")
        child.send(PASSWORD + "\r")
        child.expect_exact(PROMPT)
        out = ""
        for line in READS[:4]:
            child.send(line + "\r")
            child.expect_exact(PROMPT)
            out += child.before
        return out
    except (pexpect.TIMEOUT, pexpect.EOF):
        return ""
    finally:
        child.terminate(force=True)


def boot(program, state, failures, what, telnet=False, capture=None):
    """Boots a unit on a fresh or earlier state folder (on an air of its own into `capture`); the
    register reads at its console (and over telnet), or None."""
    args = []
    if capture:
        links = capture + ".links"
        open(links, "w").close()
        air = f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"
        args = ["--air", air, "--capture", capture, "--links", links]
    unit = Unit(program, state, calibrated=False, args=args)
    try:
        if not unit.wait_ready(timeout=180):
            failures.append(f"{what}: no console prompt:\n" + unit.out)
            return None
        console = values("".join(unit.command(line) for line in READS))
        if len(console) != len(READS):
            failures.append(f"{what}: the reads printed no values:\n" + unit.out[-2000:])
            return None
        if telnet:
            remote = values(telnet_reads(unit.address)) if wait_listening(unit.address, 23) else []
            if remote != console[:4]:
                failures.append(f"{what}: telnet read {remote}, the console {console[:4]}")
        return console
    finally:
        unit.stop()


def calibrated_within_a_step(regs):
    """Each device's correction is within a search step of the hidden imbalance."""
    found = {d: correction(regs[2 * d], regs[2 * d + 1]) for d in (0, 1)}
    ok = all(abs(found[d][0] - HIDDEN[d][0]) <= PHASE_STEP + 1e-6 and
             abs(found[d][1] - HIDDEN[d][1]) <= AMPLITUDE_STEP + 1e-6 for d in (0, 1))
    return ok, found


def frames_sent(regs, dev):
    return regs[4 + dev] & 0xFFFF


def read(state):
    data = volume_read(state, "/wlan-mib.conf")
    return data.decode() if data is not None else ""


def main():
    program = sys.argv[1]
    failures = []
    checks = 0
    with tempfile.TemporaryDirectory() as tmp:
        state = os.path.join(tmp, "state")

        capture = os.path.join(tmp, "first.pcap")
        first = boot(program, state, failures, "first boot", telnet=True, capture=capture)
        checks += 1
        text = read(state)
        lines = text.splitlines()
        wanted = ["wlanDefaultTxDataRate.1=12", "wlanDefaultTxPowerDbm8.2=", "wlanEdcaCWmax.", "wlanLoLeakage.32=",
                  "wlanPantLutDbm8.1024=", "wlanMacAddress.1=", "wlanRfEnabled.2=1", "wlanRfCalibrationRequired.1=0"]
        if lines[:2] != ["@module=VELTRANE-WLAN-MIB", "@revision=201608160000"] or \
                any(w not in text for w in wanted):
            failures.append("the fresh unit's file lacks its header or values:\n" + text[:2000])

        checks += 1
        if first:
            ok, found = calibrated_within_a_step(first)
            if not ok or min(frames_sent(first, 0), frames_sent(first, 1)) < CALIBRATION_FRAMES:
                failures.append(f"the fresh unit did not calibrate RX IQ: corrections {found}, hidden {HIDDEN}, "
                                f"frames sent {frames_sent(first, 0)}, {frames_sent(first, 1)}")
        # The test frames stay inside the unit: the air has none of them (nor any other frame).
        r = subprocess.run(["tshark", "-r", capture, "-T", "fields", "-e", "frame.number", "-e", "wlan.sa",
                            "-e", "frame.len"], capture_output=True, text=True)
        frames = [f for f in r.stdout.split("\n") if f]
        if r.returncode != 0 or frames:
            failures.append(f"the first boot's capture holds frames (or none was read): {frames[:10]} {r.stderr}")
        stored = {k: v for k, v in (l.split("=", 1) for l in lines if l.startswith("wlanRxIqImbalance"))}
        if len(stored) != 4 or "0" in (stored.get("wlanRxIqImbalancePhase.1"), stored.get("wlanRxIqImbalancePhase.2")):
            failures.append(f"the file lacks the calibrated RX IQ values: {stored}")

        checks += 1
        before = (volume_chain(state, "/wlan-mib.conf"), text) if text else None
        second = boot(program, state, failures, "second boot")
        if not text or (volume_chain(state, "/wlan-mib.conf"), read(state)) != before:
            failures.append("the second boot rewrote the file")
        if second and (max(frames_sent(second, 0), frames_sent(second, 1)) >= CALIBRATION_FRAMES or
                       not calibrated_within_a_step(second)[0] or second[0] != first[0] or second[2] != first[2]):
            failures.append(f"the second boot calibrated again or lost the stored values: {second}, first {first}")

        checks += 1
        # The calibration request set, and a value the live MIB takes at the load and saves again.
        changed = "".join(("wlanShortRetryLimit.2=9" if l.startswith("wlanShortRetryLimit.2=") else
                           "wlanRfCalibrationRequired.1=1" if l.startswith("wlanRfCalibrationRequired.1=") else l) + "\n"
                          for l in lines)
        volume_write(state, "/wlan-mib.conf", changed)
        third = boot(program, state, failures, "third boot")
        after = read(state)
        if "wlanRfCalibrationRequired.1=0" not in after or "wlanShortRetryLimit.2=9" not in after:
            failures.append("the calibration request was not cleared and saved with the file's values:\n" + after[:2000])
        if third and frames_sent(third, 1) < CALIBRATION_FRAMES:
            failures.append(f"the calibration request did not make the boot calibrate: {third}")
    for f in failures:
        print("FAIL:", f)
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
