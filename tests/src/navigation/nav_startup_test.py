#!/usr/bin/env python3
"""Boot transcripts of the navigation start-up with the Teseo model on UART 1: the step's place
and "B:/nav-mib.conf" written without a file; the system time set from a fix with the TSF
loaded at the next pulse; a file's values applied (one its setter refuses left out); a file
without its data source kept."""

import calendar
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import PROMPT, Unit, volume_read, volume_write  # noqa: E402

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


# The start-up's own step texts and their OK, which may cut into a syslog line on the shared console.
STEP_TEXT = re.compile(r"Initializing [A-Za-z0-9 ]+ \.\.\. |OK\r?\n")


def without_steps(out):
    return STEP_TEXT.sub("", out)


def boot(program, tmp, name, params=(), nav_mib=None, until=(), prompt=True, timeout=120):
    """Boots a unit and reads its console until the prompt (unless `prompt` is false) and each of
    `until` (texts or patterns, sought past the step texts, since syslog lines come out when the
    syslog thread runs, maybe after the prompt); its output, then "B:/nav-mib.conf" and its backup
    "B:/nav-mib.conf.bak" as the stopped unit left them ("" when missing)."""
    state = os.path.join(tmp, name)
    if nav_mib is not None:
        volume_write(state, "/nav-mib.conf", nav_mib)
    unit = Unit(program, state, extra_params=params, args=["--gnss", "default"])
    try:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = without_steps(unit.out)
            if (not prompt or PROMPT in unit.out) and all(
                    (u.search(text) if isinstance(u, re.Pattern) else u in text) for u in until):
                break
            if unit.read_some(0.2) is None:
                break
    finally:
        unit.stop()

    def read(p):
        data = volume_read(state, p)
        return data.decode() if data is not None else ""
    return unit.out, read("/nav-mib.conf"), read("/nav-mib.conf.bak")


def values(conf):
    return dict(line.split("=", 1) for line in conf.splitlines() if "=" in line and not line.startswith("@"))


def main():
    program = sys.argv[1]
    failures = []
    checks = 0

    def check(ok, what, detail=""):
        nonlocal checks
        checks += 1
        if not ok:
            failures.append(what + ("\n" + detail if detail else ""))

    with tempfile.TemporaryDirectory() as tmp:
        # No file, no navigation boot parameters.
        warning = "Failed loading NAV MIB configuration file: 5"
        out, conf, _ = boot(program, tmp, "plain", until=[warning])
        order = [out.find(t) for t in ("Initializing ECC service ... OK", "Initializing NAV service ... ",
                                        "Initializing POSIX ... ", "Initializing FTP server ... ")]
        check(-1 not in order and order == sorted(order), "the step's place", out)
        # Syslog lines share the console and may cut into its text.
        check(-1 not in order and "OK" in out[order[1]:order[2]], "the step's OK", out)
        check(warning in without_steps(out), "the missing file's warning", out)
        # The leap second's update on the second fix saves the file again, with the same values.
        v = values(conf)
        check(conf.startswith("@module=VELTRANE-NAV-MIB\n@revision=201605220000\n"), "the file's head", conf)
        check(v.get("navDataSource") == "0" and v.get("navSysTimePpsSyncEnabled") == "1"
              and v.get("navGnssInputDeviceIndex") == "1" and v.get("navSysTimeUpdateEnabled") == "1",
              "the file's navigation values", conf)

        # The system time from a fix, traced.
        out, _, _ = boot(program, tmp, "time", ["nav_update_trace_enabled=1", "syslog_level=6"],
                         until=["Changed navSysTimeAccuracy to: 'milliSec1'"])
        m = re.search(r"Set TSF with UTC time (\d+) seconds", out)
        check(m is not None, "the time setting's trace", out)
        if m:
            second = int(m.group(1))
            after = out[m.end():]
            stamps = re.findall(r"ARM: (\w{3}) (\d\d) (\d{4}) (\d\d):(\d\d):(\d\d)\.\d+", after)
            later = [calendar.timegm((int(y), MONTHS.index(mo) + 1, int(d), int(h), int(mi), int(s)))
                     for mo, d, y, h, mi, s in stamps]
            check(any(t >= second + 1 for t in later), "syslog times carry the file's date", after[:3000])
            check(all(t < second + 60 for t in later if t > 1.5e9), "the file's date, not another", after[:3000])
        acc = re.findall(r"Changed navSysTimeAccuracy to: '(\w+)'", out)
        check(acc[:2] == ["secondGreater10", "milliSec1"], "accuracy 49 then 41", str(acc))
        check("Changed navSysTimeStatus to: 'set'" in out, "the time status set", out)

        # A file's values: the source, the antenna offset, the leap seconds (one above the
        # recording's, so the known count shows in the doubt), and the file is not rewritten.
        # The eleventh doubtful fix adopts the recording's count and saves the file, maybe before
        # the doubt's line comes out: then the file holds that count and its backup the file as
        # it was, since no save came before.
        given = ("@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavDataSource=0\nnavGnssAntennaOffsetX=29\n"
                 "navSysTimeLeapSeconds=6\n")
        out, conf, backup = boot(program, tmp, "file", ["syslog_level=6"], nav_mib=given,
                                 until=[re.compile(r"Abnormal leap sec reported, known: \d+, reported: \d+\)")])
        check("Failed loading NAV MIB configuration file" not in out, "a whole file is loaded", out)
        check("Abnormal leap sec reported, known: 6, reported: 5)" in out, "the file's leap seconds", out)
        check(conf == given or (values(conf).get("navSysTimeLeapSeconds") == "5" and backup == given),
              "the loaded file stays as it was", f"{conf}\nbackup:\n{backup}")

        # A file without its data source keeps its other values; only the source is added. The
        # start-up does not apply navSysTimeUpdateEnabled, so any later save writes the live 1: the
        # file's leap seconds are the recording's, so that no leap second's update saves it again.
        given = ("@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavGnssAntennaOffsetX=29\n"
                 "navSysTimeUpdateEnabled=0\nnavSysTimeLeapSeconds=5\n")
        out, conf, _ = boot(program, tmp, "nosource", nav_mib=given, until=[warning])
        v = values(conf)
        check(warning in without_steps(out), "the warning without a source", out)
        check(v.get("navSysTimeUpdateEnabled") == "0" and v.get("navGnssAntennaOffsetX") == "29"
              and v.get("navSysTimeLeapSeconds") == "5" and v.get("navDataSource") == "0",
              "the file's other values kept", conf)

        # An antenna offset beyond the Earth's radius (a file written by hand) is left out; the
        # step goes on with the rest of the file.
        given = ("@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavDataSource=0\n"
                 "navGnssAntennaOffsetY=2147483647\nnavGnssAntennaOffsetX=29\n")
        ignored = "Ignoring navGnssAntennaOffsetY 2147483647 of the file"
        out, conf, _ = boot(program, tmp, "offset", ["syslog_level=6"], nav_mib=given, until=[ignored])
        check(ignored in without_steps(out) and "init NAV failed" not in out and PROMPT in out,
              "an offset beyond the Earth's radius is left out, the start-up goes on", out)

        # navGnssInputDeviceIndex 2 switches the console off after the step.
        given = "@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavDataSource=0\nnavGnssInputDeviceIndex=2\n"
        switch_off = "Switching off all output to console since UART0 is taken"
        out, _, _ = boot(program, tmp, "console", ["syslog_level=6"], nav_mib=given, until=[switch_off], prompt=False)
        check(switch_off in without_steps(out), "the console's switch-off", out)

    for f in failures:
        print("FAIL:", f[:4000])
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
