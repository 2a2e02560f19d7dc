#!/usr/bin/env python3
"""UART 0's host half in a running unit. A console reader that stops reading never stops the
unit: telnet still logs in while 600 commands pile up their output, the watchdog never fires,
and once reading resumes the console says how much it dropped and answers again. On a real
terminal (a pty) Ctrl-C reaches the firmware: it leaves the register mode, and a halted unit
prints its system information; Ctrl-] q and SIGTERM end the program."""

import os
import signal
import sys
import tempfile
import time

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import (PROMPT, Unit, seed_calibrated_mib, silent_args, telnet_login, unit_address,  # noqa: E402
                            wait_listening, write_bootparams)

MARKER_REG = "41016844"       # a memory-controller register the shell may write
WATCHDOG_PERIOD_S = 4.3       # a full reload of the watchdog (its kicks come every second)
HALTED = "|Press ctrl-c for system info|"
SYSTEM_INFO = "****************ThreadX Info****************"


def check(failures, condition, what, context=""):
    if not condition:
        failures.append(f"{what}\n--- context:\n{context}\n---")


def stalled_reader(program, test_program, tmp, failures):
    unit = Unit(program, os.path.join(tmp, "stalled"))
    try:
        if not (unit.wait_ready(timeout=40) and wait_listening(unit.address, 23)):
            check(failures, False, "stalled reader: the unit did not come up", unit.out)
            return
        # From here the console pipe is not read: 600 commands' output (over 300 KB) is far more
        # than the pipe holds. They are typed, not pasted: the driver's 1 KiB receive ring drops
        # what overflows it. The last command leaves a mark telnet can see.
        stalled_at = time.monotonic()
        for _ in range(600):
            unit.send("help\n")
            time.sleep(0.01)
        unit.send(f"hwregs w c 0 {MARKER_REG} 600\n")
        began = time.monotonic()
        ok, transcript = telnet_login(unit.address, 23)
        took = time.monotonic() - began
        check(failures, ok, f"stalled reader: no telnet login ({took:.1f} s)", transcript)
        deadline = time.monotonic() + 60
        while ok and time.monotonic() < deadline:
            ok, transcript = telnet_login(unit.address, 23, [f"hwregs r c 0 {MARKER_REG}"])
            if "0x600" in transcript:
                break
        check(failures, "0x600" in transcript, "stalled reader: the unit did not run the typed commands", transcript)
        # Longer than the watchdog needs to fire on a unit that stopped.
        time.sleep(max(0.0, stalled_at + 2 * WATCHDOG_PERIOD_S - time.monotonic()))
        start = len(unit.out)
        unit.send(f"hwregs r c 0 {MARKER_REG}\n")
        check(failures, unit.read_until("0x600\r", start, 60), "stalled reader: the console does not answer again",
              unit.out[-3000:])
        check(failures, "[stationfw: console output dropped: " in unit.out,
              "stalled reader: no notice of the dropped output", unit.out[-3000:])
        check(failures, unit.alive() and "Watchdog" not in unit.out and unit.out.count("\nBoard: ") == 1,
              "stalled reader: the watchdog fired or the unit restarted", unit.out[-3000:])
    finally:
        unit.stop()


def spawn(program, tmp, name, extra=()):
    state = os.path.join(tmp, name)
    params = write_bootparams(state, unit_address(), extra)
    seed_calibrated_mib(state, extra)
    return pexpect.spawn(program, ["--state", state, "--bootparams", params, *silent_args()], timeout=40,
                         encoding="utf-8", codec_errors="replace")


def expect(failures, child, text, what, timeout=40):
    try:
        child.expect_exact(text, timeout=timeout)
        return True
    except (pexpect.TIMEOUT, pexpect.EOF):
        check(failures, False, what, (child.before or "")[-3000:])
        return False


def ended(child, timeout=20):
    try:
        child.expect(pexpect.EOF, timeout=timeout)
    except pexpect.TIMEOUT:
        return False
    child.wait()
    return True


def terminal_keys(program, test_program, tmp, failures):
    child = spawn(program, tmp, "pty")
    try:
        if not expect(failures, child, PROMPT, "pty: no console prompt"):
            return
        child.send("regs\r")
        if expect(failures, child, "p0> ", "pty: regs shows no prompt"):
            child.send("\x03")
            expect(failures, child, PROMPT, "pty: Ctrl-C does not leave the register mode")
        child.send("hwregs r c 0 41016804\r")
        expect(failures, child, "0x10", "pty: the unit does not answer after Ctrl-C")
        child.send("\x1dq")
        check(failures, ended(child) and child.exitstatus == 0, "pty: Ctrl-] q does not end the program",
              f"status {child.exitstatus} signal {child.signalstatus}")
    finally:
        child.close(force=True)

    # A unit halted by a fatal check (the test program's hook makes one): Ctrl-C prints the system
    # information, SIGTERM ends it.
    child = spawn(test_program, tmp, "halted", ["records_test=data_abort"])
    try:
        if not expect(failures, child, HALTED, "halted: the unit did not halt"):
            return
        child.send("\x03")
        expect(failures, child, SYSTEM_INFO, "halted: Ctrl-C does not print the system information")
        check(failures, child.isalive(), "halted: Ctrl-C ended the program")
        child.kill(signal.SIGTERM)
        check(failures, ended(child) and child.signalstatus == signal.SIGTERM, "halted: SIGTERM does not end it",
              f"status {child.exitstatus} signal {child.signalstatus}")
    finally:
        child.close(force=True)


def main():
    program, test_program = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for case in (stalled_reader, terminal_keys):
            case(program, test_program, tmp, failures)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
