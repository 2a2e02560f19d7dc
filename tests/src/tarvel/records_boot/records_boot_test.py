#!/usr/bin/env python3
"""Records that survive a reset, driven through the launcher: the SRAM log and the reset-reason
and boot-selection words across resets (and not across a power-on), the fatal report in
console-disabled mode, the watchdog's expiry with and without the console, the reboot, a data
abort through the kernel port's exception stub, the reset-reason counters on volume B: (also
when the unit is killed while it boots), and the syslog lines' time.

The test program is steered by the test-only boot parameter "records_test" (see records_boot.h);
the product ignores it and lacks the hook. Arguments: the test program, the product."""

import os
import random
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import Unit, volume_read  # noqa: E402

SRAM_LOG_OFFSET = 0x800
RESET_REASON_OFFSET = 0x4B80
SW, WD = 0x55AA55AC, 0x55AA55AB
REPORT = "records_test: reason "
REPORT_LINE = re.compile(REPORT + ".*\n")   # whole: the console may deliver a line in pieces


class RecordsUnit(Unit):
    """A unit steered by "records_test" (no logins), its output with LF line ends once stopped."""

    def __init__(self, program, state, actions, extra=(), env=None):
        super().__init__(program, state, [f"records_test={actions}"] if actions else [], logins=False,
                         args=extra, env=env)

    def stop(self):
        super().stop()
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


def run(program, tmp, name, actions, boots, extra=(), during=None, timeout=120, also=None):
    """Boots until the report of the last of `boots` boots, and `also` (a text or pattern) after it."""
    unit = RecordsUnit(program, os.path.join(tmp, name), actions, extra)
    try:
        if during:
            during(unit)
        unit.read_until(REPORT_LINE, count=boots, timeout=timeout)
        if also:
            unit.read_until(also, timeout=timeout)
    finally:
        unit.stop()
    return unit


def panic_in_console_disabled_mode(program, tmp, failures):
    # The syslog's thread prints the SRAM log beside the start-up, and may still be at it when
    # the report comes: the boot runs on until the fatal report's closing line.
    unit = run(program, tmp, "panic", "sram_log,write,select,panic", 2, also=re.compile(r"\*{36}"))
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
    if REPORT not in dump:
        failures.append(f"panic: the second boot did not report\n{dump}")
        return
    reason, panic, select = report(dump)
    check(failures, "panic: the fatal path wrote a reset reason", reason not in (SW, WD), dump)
    check(failures, "panic: the panic flag did not survive the reset", panic == 1, dump)
    check(failures, "panic: the boot-selection word did not survive the reset", select == 0xB007DA7B, dump)


def records_survive_a_reset_not_a_power_on(program, tmp, failures):
    state = os.path.join(tmp, "survive")
    # A first run makes the state folder; then the SRAM file is given a record of our own.
    run(program, tmp, "survive", "", 1)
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
        unit = RecordsUnit(program, state, "write", env=env)
        try:
            unit.read_until(REPORT_LINE, timeout=120)
            if reset:
                # The dump goes out through the syslog thread, which a busy host may hold back
                # past the report line.
                unit.read_until("left before the reset", timeout=60)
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
        if unit.read_until("|Press ctrl-c for system info|", timeout=120):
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


DONE = "records_test: done since power-on"


def data_abort(program, tmp, failures):
    """The abort halts the unit; the reset that leaves the halt leads to a boot that does not act
    again (once per power-on)."""
    unit = run(program, tmp, "abort", "data_abort", 1, ["--leave-halt"],
               during=lambda u: u.read_until(DONE, timeout=120))
    expected = "Fault type: Data abort\nFault reason: Background\nFaulted operation: write 00000010\n"
    check(failures, "data abort: the report does not name the write to the unmapped address", expected in unit.out,
          unit.out)
    check(failures, "data abort: the unit did not halt", "|Press ctrl-c for system info|" in unit.out, unit.out)
    boots = unit.boots()
    check(failures, "data abort: the boot after the halt acted again, not once per power-on",
          len(boots) == 2 and DONE in boots[1] and unit.out.count("Fault type: Data abort") == 1, unit.out)


STARTED = "Initializing partition table ... OK"   # the start-up has counted the reset


def product_lacks_the_hook(product, tmp, failures):
    """The product has no test hook: "records_test" has no effect, and no symbol of the hook."""
    unit = RecordsUnit(product, os.path.join(tmp, "product"), "write,reboot")
    try:
        unit.read_until(STARTED, timeout=120)
        unit.wait_ready(timeout=120)
    finally:
        unit.stop()
    check(failures, "product: the unit did not start", STARTED in unit.out, unit.out)
    check(failures, "product: the test hook acted", "records_test" not in unit.out and len(unit.boots()) == 1,
          unit.out)
    # Defined symbols only: the start-up's weak reference to the hook may be listed, undefined.
    symbols = subprocess.run(["nm", "-C", "--defined-only", product], capture_output=True, text=True,
                             check=True).stdout
    check(failures, "product: the program holds the test hook", "records_test_actions" not in symbols)


def syslog_lines_carry_the_units_time(program, tmp, failures):
    """Without MIB configuration files the start-up logs errors; their lines carry the unit's time
    of day (not set yet, so early 2004 in the unit's scale), not the host's."""
    logged = "tarvel_sys_init: Shared mibconf NAV data Initialization failed"
    # The whole line: the console's output may come in pieces, the number's first digits alone.
    time_line = re.compile(r"records_test: time (\d+)\r?\n")
    unit = run(program, tmp, "time", "time", 1,
               during=lambda u: u.read_until(time_line, timeout=120) and u.read_until(logged, timeout=120))
    stamps = re.findall(r"<\d>\d+: ARM: (\w{3} \d\d \d{4} \d\d:\d\d:\d\d)\.\d{6}: [EWNID] ", unit.out)
    unit_time = time_line.search(unit.out)
    if not stamps or not unit_time:
        failures.append(f"syslog time: no syslog line or no unit time\n{unit.out}")
        return
    now = int(unit_time.group(1))
    for stamp in stamps:
        at = datetime.strptime(stamp, "%b %d %Y %H:%M:%S").replace(tzinfo=timezone.utc).timestamp()
        # The lines come from the same boot, before the time was printed.
        check(failures, f"syslog time: line stamped {stamp!r}, the unit's time is {now}", 0 <= now - at <= 600,
              unit.out)


COUNTS = re.compile(rb"SW counter: (\d+)\nWD counter: (\d+)\nHW counter: (\d+)\n\0")


def counters_survive_kills(product, tmp, failures):
    """The product killed 40 times while it boots, at random points of its first 80 ms that close
    in on the moment it saves the counters (when a boot got past the save, later kills come
    earlier, and the other way round): the counter file is never left empty or torn, and its
    counts never go backwards."""
    name = "kills"
    state = os.path.join(tmp, name)
    run(product, tmp, name, "", 0, during=lambda u: u.read_until(STARTED, timeout=120))   # makes the file
    seed = random.randrange(1 << 30)
    rng = random.Random(seed)
    margin = 0.0015
    before, after = 0.0, 0.08   # kills at these delays came before / after the save
    last = (0, 0, 0)

    def counts_of(text, what):
        match = COUNTS.fullmatch(text or b"")
        if not match:
            failures.append(f"kills (seed {seed}): {what} reads {text!r}")
            return None
        return tuple(int(n) for n in match.groups())

    for kill in range(40):
        delay = rng.uniform(max(0.0, before - margin), after + margin)
        unit = RecordsUnit(product, os.path.join(tmp, name), "")
        time.sleep(delay)
        unit.proc.send_signal(signal.SIGKILL)
        unit.proc.wait()
        # Between the two moves of a save the former file is the backup (read from B: as the next
        # start finds it).
        text, which = volume_read(state, "/reset_reason.stats"), "reset_reason.stats"
        if text is None:
            text, which = volume_read(state, "/reset_reason.stats.bak"), "reset_reason.stats.bak"
        counts = counts_of(text, f"after kill {kill} at {delay * 1000:.1f} ms the file {which}")
        if counts is None:
            return
        if any(c < l for c, l in zip(counts, last)):
            failures.append(f"kills (seed {seed}): after kill {kill} the counts went from {last} to {counts}")
            return
        if counts[2] > last[2]:
            after = delay
            before = min(before, after - 0.001)
        else:
            before = delay
            after = max(after, before + 0.001)
        last = counts
    unit = run(product, tmp, name, "", 0, during=lambda u: u.read_until(STARTED, timeout=120))
    counts = counts_of(volume_read(state, "/reset_reason.stats"), "after the last boot the file")
    check(failures, f"kills (seed {seed}): the last boot counted {counts} after {last}",
          counts is not None and counts[2] > last[2], unit.out)


def reset_reason_counters(program, tmp, failures):
    """Counters in B:/reset_reason.stats: a power-on and a reboot, then a power-on and a watchdog
    reset with console output in the SRAM log: four boots counted by their reasons."""
    name = "counters"
    for actions, counts in (("reboot", (1, 0, 1)), ("sram_log,wd_stop", (1, 1, 2))):
        run(program, tmp, name, actions, 2)
        text = volume_read(os.path.join(tmp, name), "/reset_reason.stats") or b""
        want = "SW counter: {}\nWD counter: {}\nHW counter: {}\n\0".format(*counts).encode()
        check(failures, f"counters: after {actions!r} the file reads {text!r}, not {want!r}", text == want)


def main():
    program, product = sys.argv[1], sys.argv[2]
    failures = []
    cases = ((program, panic_in_console_disabled_mode), (program, records_survive_a_reset_not_a_power_on),
             (program, watchdog_with_console), (program, watchdog_in_console_disabled_mode), (program, reboot),
             (program, data_abort), (program, reset_reason_counters), (product, product_lacks_the_hook),
             (program, syslog_lines_carry_the_units_time), (product, counters_survive_kills))
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for which, case in cases:
            before = len(failures)
            case(which, tmp, failures)
            failed += len(failures) > before
    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
