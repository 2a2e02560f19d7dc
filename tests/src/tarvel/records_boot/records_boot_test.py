#!/usr/bin/env python3
"""Records that survive a reset, driven through the launcher: the SRAM log and the reset-reason
and boot-selection words across resets (and not across a power-on), the fatal report in
console-disabled mode, the watchdog's expiry with and without the console, the reboot, a data
abort through the kernel port's exception stub, and the reset-reason counters on volume B:.

The unit is steered by the test-only boot parameter "records_test" (see records_boot.h)."""

import os
import struct
import subprocess
import sys
import tempfile
import time

SRAM_LOG_OFFSET = 0x800
RESET_REASON_OFFSET = 0x4B80
SW, WD = 0x55AA55AC, 0x55AA55AB
REPORT = "records_test: reason "


class Unit:
    def __init__(self, program, state, actions, extra=(), env=None):
        os.makedirs(state, exist_ok=True)
        params = os.path.join(state, "bootparams")
        with open(params, "w") as f:
            f.write("baudrate=115200\n")
            # An address of this test's own, so that units of tests running beside it never
            # clash on a port; without one the network stays down and the start-up ends early.
            pid = os.getpid()
            f.write(f"ipaddr=127.1.{(pid >> 8) & 255}.{max(pid & 255, 1)}\nnetmask=255.0.0.0\ngatewayip=127.0.0.1\n")
            if actions:
                f.write(f"records_test={actions}\n")
        self.proc = subprocess.Popen([program, "--state", state, "--bootparams", params, *extra],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.out = ""

    def wait_for(self, text, count=1, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.out.count(text) < count:
            chunk = self.proc.stdout.read()
            if chunk:
                self.out += chunk.decode(errors="replace")
            elif self.proc.poll() is not None:
                break
            else:
                time.sleep(0.02)
        return self.out.count(text) >= count

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.out = self.out.replace("\r\n", "\n")   # the console puts CR before LF

    def boots(self):
        """The output of each boot, split at the start-up's first line."""
        return self.out.split("\nBoard: ")[1:]


def report(boot):
    """What the boot said the previous run left: reason, panic flag, boot selection."""
    line = boot[boot.index(REPORT):].splitlines()[0].split()
    return int(line[2], 16), int(line[4]), int(line[6], 16)


def check(failures, name, condition, detail=""):
    if not condition:
        failures.append(f"{name}\n{detail}")


def run(program, tmp, name, actions, boots, extra=(), during=None, timeout=25):
    unit = Unit(program, os.path.join(tmp, name), actions, extra)
    try:
        if during:
            during(unit)
        unit.wait_for(REPORT, boots, timeout)
    finally:
        unit.stop()
    return unit


def panic_in_console_disabled_mode(program, tmp, failures):
    unit = run(program, tmp, "panic", "sram_log,write,select,panic", 2)
    boots = unit.boots()
    check(failures, "panic: the unit did not reset and boot again", len(boots) >= 2, unit.out)
    if len(boots) < 2:
        return
    check(failures, "panic: console text reached the console instead of the SRAM log",
          "line one" not in boots[0] and "ARM PANIC" not in boots[0], boots[0])
    dump = boots[1]
    expected = ["**************SRAM LOG**************", "records_test: line one", "records_test: line two",
                'BUG_ON(has_action(list, "panic"))', "CPU0: exit status 1", "************ ARM PANIC ************",
                "Fault type: N/A", "Fault reason: Abnormal exit", "Last thread: ", '"System: ARM init"',
                "************************************"]
    positions = [dump.find(e) for e in expected]
    check(failures, "panic: the next boot did not print the SRAM log in order",
          all(p >= 0 for p in positions) and positions == sorted(positions), dump)
    reason, panic, select = report(dump)
    check(failures, "panic: the fatal path wrote a reset reason", reason not in (SW, WD), dump)
    check(failures, "panic: the panic flag did not survive the reset", panic == 1, dump)
    check(failures, "panic: the boot-selection word did not survive the reset", select == 0xB007DA7B, dump)


def records_survive_a_reset_not_a_power_on(program, tmp, failures):
    state = os.path.join(tmp, "survive")
    # A first run makes the state folder; then the SRAM file is given a record of our own.
    run(program, tmp, "survive", "", 1, timeout=10)
    text = b"left before the reset\n"
    with open(os.path.join(state, "sram.bin"), "r+b") as f:
        f.seek(SRAM_LOG_OFFSET)
        f.write(struct.pack("<IHB", 0xAB21997E, len(text), 1) + text)
        f.seek(RESET_REASON_OFFSET)
        f.write(struct.pack("<I", SW))
    snapshot = open(os.path.join(state, "sram.bin"), "rb").read()
    for reset in (True, False):
        with open(os.path.join(state, "sram.bin"), "wb") as f:
            f.write(snapshot)
        env = dict(os.environ)
        env.pop("STATIONFW_RESET", None)
        if reset:
            env["STATIONFW_RESET"] = "1"
        unit = Unit(program, state, "write", env=env)
        try:
            unit.wait_for(REPORT, 1, 15)
        finally:
            unit.stop()
        kind = "reset" if reset else "power-on"
        printed = "left before the reset" in unit.out
        check(failures, f"{kind}: the SRAM log was {'not ' if reset else ''}printed", printed == reset, unit.out)
        if REPORT in unit.out:
            reason, panic, _ = report(unit.out)
            check(failures, f"{kind}: the reset-reason word", (reason == SW) == reset, unit.out)
            check(failures, f"{kind}: the panic flag", (panic == 1) == reset, unit.out)
        else:
            failures.append(f"{kind}: the unit did not come up\n{unit.out}")


def watchdog_with_console(program, tmp, failures):
    def ctrl_c_at_the_halt(unit):
        if unit.wait_for("|Press ctrl-c for system info|", 1, 20):
            unit.send(b"\x03")
    unit = run(program, tmp, "wd-console", "wd_stop", 2, ["--leave-halt"], during=ctrl_c_at_the_halt)
    boots = unit.boots()
    check(failures, "watchdog: the unit did not boot again after the halt", len(boots) >= 2, unit.out)
    if len(boots) < 2:
        return
    first = boots[0]
    for text in ("Fault type: Watchdog", "|Press ctrl-c for system info|", "****************ThreadX Info****************",
                 "Thread Name: Syslog: Main", "leaving the halt (--leave-halt)"):
        check(failures, f"watchdog: the halted unit did not print {text!r}", text in first, first)
    check(failures, "watchdog: the next boot did not report the power-up reason",
          " Powerup Reason: ARM WD. " in boots[1], boots[1])
    check(failures, "watchdog: the next boot did not find the watchdog reason", report(boots[1])[0] == WD, boots[1])


def watchdog_in_console_disabled_mode(program, tmp, failures):
    unit = run(program, tmp, "wd-sram", "sram_log,wd_stop", 2)
    boots = unit.boots()
    check(failures, "watchdog, SRAM log: the unit did not reset", len(boots) >= 2, unit.out)
    if len(boots) < 2:
        return
    check(failures, "watchdog, SRAM log: the unit halted", "Press ctrl-c" not in unit.out, unit.out)
    check(failures, "watchdog, SRAM log: the report is not in the next boot's dump",
          "**************SRAM LOG**************" in boots[1] and "Fault type: Watchdog" in boots[1], boots[1])
    check(failures, "watchdog, SRAM log: the watchdog reason was not kept", report(boots[1])[0] == WD, boots[1])


def reboot(program, tmp, failures):
    unit = run(program, tmp, "reboot", "reboot", 2)
    boots = unit.boots()
    check(failures, "reboot: no second boot", len(boots) >= 2, unit.out)
    if len(boots) >= 2:
        check(failures, "reboot: the software reason was not kept", report(boots[1])[0] == SW, boots[1])


def data_abort(program, tmp, failures):
    unit = run(program, tmp, "abort", "data_abort", 2, ["--leave-halt"])
    expected = "Fault type: Data abort\nFault reason: Background\nFaulted operation: write 00000010\n"
    check(failures, "data abort: the report does not name the write to the unmapped address", expected in unit.out,
          unit.out)
    check(failures, "data abort: the unit did not halt", "|Press ctrl-c for system info|" in unit.out, unit.out)


def reset_reason_counters(program, tmp, failures):
    """Counters in B:/reset_reason.stats: a power-on and a reboot, then a power-on and a watchdog
    reset with console output in the SRAM log: four boots counted by their reasons."""
    name = "counters"
    stats = os.path.join(tmp, name, "B", "reset_reason.stats")
    for actions, counts in (("reboot", (1, 0, 1)), ("sram_log,wd_stop", (1, 1, 2))):
        run(program, tmp, name, actions, 2)
        text = open(stats, "rb").read() if os.path.exists(stats) else b""
        want = "SW counter: {}\nWD counter: {}\nHW counter: {}\n\0".format(*counts).encode()
        check(failures, f"counters: after {actions!r} the file reads {text!r}, not {want!r}", text == want)


def main():
    program = sys.argv[1]
    failures = []
    cases = (panic_in_console_disabled_mode, records_survive_a_reset_not_a_power_on, watchdog_with_console,
             watchdog_in_console_disabled_mode, reboot, data_abort, reset_reason_counters)
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for case in cases:
            before = len(failures)
            case(program, tmp, failures)
            failed += len(failures) > before
    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
