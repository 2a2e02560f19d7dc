#!/usr/bin/env python3
"""Boot transcripts of navigation paths that only a booted unit shows, one section per run:
  pps       with the PPS line off, or with two pulses every second, the time is never set
  jump      after a one-second jump of the receiver's time (a TCP source of the test's own) the
            sixth sample gives up the lock (accuracy 48) and the time is set again
  leap      a recording whose $PSTMUTC offset is one above the known count is a leap-second
            event at once; any other change is taken on the 11th fix; "B:/nav-mib.conf" keeps it
  watchdog  a receiver (a TCP source again) that falls silent is reset five times,
            2 s apart, each a 10 ms pulse the model sees, then left; sentences back, watching again
  gpsd      a unit with "gpsd_remote" takes a gpsfake server's fixes, PPS sync and polling off,
            and its fixes set the time at the board's pulse; without a port the server is on 2947
  update    navSysTimeUpdateEnabled off and on resets the published values and both machines;
            an update thread that cannot start (PPS pin 255) is logged and the boot goes on
usage: nav_boot_test.py STATIONFW_TEST RECORDINGS_DIR SECTION"""

import os
import re
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from nmea_peer import epochs, free_port, gpsfake, rewrite  # noqa: E402
from stationfw_unit import BOOTED, Unit, ftp_delete, volume_write  # noqa: E402

failures = []
checks = 0


def check(ok, what, detail=""):
    global checks
    checks += 1
    if not ok:
        failures.append(what + ("\n" + detail[-4000:] if detail else ""))


def boot(program, tmp, name, params=(), args=(), nav_mib=None):
    state = os.path.join(tmp, name)
    if nav_mib is not None:
        volume_write(state, "/nav-mib.conf", nav_mib)
    return Unit(program, state, extra_params=["syslog_level=6", *params], args=list(args))


def conf_values(unit):
    text = unit.volume_read("/nav-mib.conf")
    if text is None:
        return {}
    return dict(line.split("=", 1) for line in text.decode().splitlines() if "=" in line)


def wait_conf(unit, name, value, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if conf_values(unit).get(name) == value:
            return True
        unit.read_some(0.2)
    return False


def recording(recordings, tmp, name, utc_offset):
    """The shipped recording with its $PSTMUTC GPS-UTC offset set to `utc_offset`."""
    with open(os.path.join(recordings, "default-1hz.nmea"), newline="") as f:
        text = f.read()
    path = os.path.join(tmp, name)
    with open(path, "w", newline="") as f:
        f.write(rewrite(text, "$PSTMUTC", lambda fields: fields.__setitem__(4, str(utc_offset))))
    return path


def pps(program, recordings, tmp):
    for mode, sampled in (("off", "No change in PPS counter"), ("two-every-second", "Abnormal PPS counter change: 2")):
        unit = boot(program, tmp, mode, ["nav_update_trace_enabled=1"], ["--gnss", "default", "--gnss-pps", mode])
        try:
            seen = unit.read_until(sampled, timeout=90, count=6)
        finally:
            unit.stop()
        check(seen, "PPS %s: the samples are taken" % mode, unit.out)
        check("Set TSF with UTC time" not in unit.out, "PPS %s: the time is never set" % mode, unit.out)


LEAP_FILE = "@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavDataSource=0\nnavSysTimeLeapSeconds=5\n"


def leap(program, recordings, tmp):
    # GPS-UTC 19 s: 6 since 2004, one above the file's 5.
    unit = boot(program, tmp, "step", ["nav_update_trace_enabled=1"],
                ["--gnss", recording(recordings, tmp, "utc19.nmea", 19)], LEAP_FILE)
    try:
        event = unit.read_until("Leap second event! New leap seconds: 6", timeout=90)
        saved = wait_conf(unit, "navSysTimeLeapSeconds", "6")
    finally:
        unit.stop()
    check(event, "a step of one is an event", unit.out)
    check("Abnormal leap sec reported" not in unit.out, "a step of one at once", unit.out)
    check(saved, "the file holds the new count", str(conf_values(unit)))

    # GPS-UTC 21 s: 8, three above; taken on the 11th fix.
    unit = boot(program, tmp, "jump", ["nav_update_trace_enabled=1"],
                ["--gnss", recording(recordings, tmp, "utc21.nmea", 21)], LEAP_FILE)
    try:
        event = unit.read_until("Leap second event! New leap seconds: 8", timeout=120)
        saved = wait_conf(unit, "navSysTimeLeapSeconds", "8")
    finally:
        unit.stop()
    out = unit.out
    check(event and saved, "another change is taken and saved", out + str(conf_values(unit)))
    doubts = [int(n) for n in re.findall(r"State 'maybe not updated' cnt: (\d+)", out)]
    first = out.find("Abnormal leap sec reported, known: 5, reported: 8)")
    check(first != -1 and doubts == list(range(1, 11)) and out.find("New leap seconds: 8") > out.rfind("cnt: 10"),
          "the first fix doubts, the next ten count, the 11th takes it", str(doubts))


class TcpReceiver:
    """A receiver of the test's own behind the model's TCP source: sends the next epoch once a
    second, on a schedule of whole seconds from its start, while `talk` is set."""

    def __init__(self, groups, shifted=None):
        self.groups = groups
        self.shifted = shifted        # once set, the epochs from the next one on go out through it
        self.shift_from = None        # the index of the first epoch sent through `shifted`
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(60)
        self.source = "tcp:127.0.0.1:%d" % self.server.getsockname()[1]
        self.talk = threading.Event()
        self.talk.set()
        self.jump = threading.Event()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        conn, _ = self.server.accept()
        start, slot, sent = time.monotonic(), 0, 0
        while not self.done.is_set():
            if self.talk.is_set():
                group = self.groups[sent % len(self.groups)]
                if self.shift_from is not None and sent >= self.shift_from:
                    group = self.shifted(group)
                conn.sendall(group.encode())
                sent += 1
            if self.shifted and self.jump.is_set() and self.shift_from is None:
                self.shift_from = sent
            slot += 1
            time.sleep(max(0.0, start + slot - time.monotonic()))
        conn.close()

    def close(self):
        self.done.set()
        self.server.close()


def shipped_epochs(recordings):
    with open(os.path.join(recordings, "default-1hz.nmea"), newline="") as f:
        return epochs(f.read())


def later_by_one_second(group):
    """An epoch's GGA, RMC and $PSTMUTC one second later."""
    def later(fields):
        hms, frac = fields[1][:6], fields[1][6:]
        t = int(hms[:2]) * 3600 + int(hms[2:4]) * 60 + int(hms[4:]) + 1
        fields[1] = "%02d%02d%02d%s" % (t // 3600, t // 60 % 60, t % 60, frac)
    for address in ("$GPGGA", "$GPRMC", "$PSTMUTC"):
        group = rewrite(group, address, later)
    return group


def jump(program, recordings, tmp):
    # Once the time is set, the receiver's time runs one second ahead of its pulses from a later
    # epoch on (the start-up, radios included, may take long on a busy host).
    groups = shipped_epochs(recordings)
    receiver = TcpReceiver(groups, later_by_one_second)
    unit = boot(program, tmp, "jump", ["nav_update_trace_enabled=1"], ["--gnss", receiver.source])
    setting = re.compile(r"Set TSF with UTC time (\d+) seconds")
    try:
        unit.read_until(setting, timeout=120)
        receiver.jump.set()
        again = unit.read_until(setting, timeout=90, count=2)
    finally:
        unit.stop()
        receiver.close()
    out = unit.out
    times = [int(t) for t in setting.findall(out)]
    lost = out.find("Number of consecutive samples with no TSF lock: 5")
    # The recording's first epoch is 10:00:00 on 2026-03-14; the first shifted one reads a second on.
    shift = receiver.shift_from
    jumped = None if shift is None else 1773482400 + shift % len(groups) + 1
    check(again and jumped is not None and times[0] < jumped <= times[1], "set, then set again after the jump",
          f"{times}, first shifted epoch {jumped}")
    doubts = [int(n) for n in re.findall(r"State 'maybe not locked' cnt: (\d+)", out[:lost])]
    check(lost != -1 and doubts == [1, 2, 3, 4, 5], "the sixth sample gives up the lock", str(doubts))
    check(lost != -1 and "Changed navSysTimeAccuracy to: 'second10'" in out[lost:], "accuracy 48", out[lost:])


def watchdog(program, recordings, tmp):
    receiver = TcpReceiver(shipped_epochs(recordings))
    talk = receiver.talk
    unit = boot(program, tmp, "watchdog", (), ["--gnss", receiver.source])
    stamps = {}

    def read_until(text, timeout, count=1):
        """Reads until `text` stands `count` times, noting when each reset report came."""
        deadline = time.monotonic() + timeout
        while unit.seen(text) < count and time.monotonic() < deadline:
            if unit.read_some(0.05) is None:
                break
            for m in re.finditer(r"GNSS receiver reset at ([\d.]+) s \(GPIO 16 low for ([\d.]+) ms\)", unit.out):
                stamps.setdefault(m.start(), (float(m.group(1)), float(m.group(2))))
        return unit.seen(text) >= count

    try:
        booted = read_until(BOOTED, 60)
        time.sleep(3)
        talk.clear()   # the receiver falls silent
        maxed = read_until("GNSS HW reset attempts maxed out at 5", 90)
        read_until("never", 5)   # two more ticks of the watchdog
        resets_then = len(stamps)
        quiet = unit.out
        talk.set()     # sentences come back; then silent again
        time.sleep(5)
        talk.clear()
        mark = len(unit.out)
        again = read_until("No change in RX NMEA counter!", 30, unit.seen("No change in RX NMEA counter!") + 1)
    finally:
        unit.stop()
        receiver.close()
    check(booted and maxed, "the watchdog gives up after five resets", unit.out)
    attempts = re.findall(r"GNSS HW reset attempt (\d)/5", quiet)
    check(attempts == [str(i) for i in range(1, 6)], "attempts 1/5 to 5/5", str(attempts))
    check("No change in RX NMEA counter!" in quiet, "the warning", quiet)
    seen = [stamps[k] for k in sorted(stamps)][:resets_then]
    check(len(seen) == 5, "the model sees five resets", str(seen))
    # The model stamps the edges in host time: a busy host can only make a pulse longer.
    check(all(9.0 <= low <= 200.0 for _, low in seen), "each a 10 ms pulse", str(seen))
    gaps = [b[0] - a[0] for a, b in zip(seen, seen[1:])]
    check(all(1.5 <= g <= 3.5 for g in gaps), "2 s apart", str(gaps))
    check(len(re.findall(r"reset attempt \d/5", quiet)) == 5, "no more after the fifth", quiet)
    check(again, "sentences back: watching again", unit.out[mark:])


def gpsd(program, recordings, tmp):
    port = free_port()
    server = gpsfake(port, os.path.join(recordings, "default-1hz.nmea"))
    # The receiver is fitted too: its PPS line still pulses, its sentences are not read.
    unit = boot(program, tmp, "gpsd", ["gpsd_remote=127.0.0.1:%d" % port, "nav_update_trace_enabled=1"],
                ["--gnss", "default", "--gnss-loop"])
    try:
        connected = unit.read_until("NAV: Connected to remote GPSD", timeout=60)
        # The watchdog's grace and a tick: with polling stopped it never warns.
        unit.read_until("No change in RX NMEA counter!", timeout=16)
        unit.read_until(re.compile(r"Set TSF with UTC time \d+ seconds"), timeout=30)
    finally:
        unit.stop()
        server.kill()
        server.wait()
    v = conf_values(unit)
    check(connected, "connected to the server", unit.out)
    check(v.get("navDataSource") == "1" and v.get("navGpsdServerPort") == str(port)
          and v.get("navSysTimePpsSyncEnabled") == "0", "source gpsd, its port, PPS sync off", str(v))
    check("No change in RX NMEA counter!" not in unit.out, "GNSS polling off", unit.out)
    # gpsd's fixes set the system time (kept as the design has it: gpsd has no authentication,
    # its server is the unit's own setting).
    m = re.search(r"Set TSF with UTC time (\d+) seconds", unit.out)
    check(m is not None and 1773482400 <= int(m.group(1)) < 1773482460, "a gpsd fix sets the time", unit.out)

    unit = boot(program, tmp, "gpsd-default", ["gpsd_remote=127.0.0.1"])
    try:
        unit.read_until(BOOTED, timeout=60)
        ok = wait_conf(unit, "navGpsdServerPort", "2947")
    finally:
        unit.stop()
    check(ok, "without a port: 2947", str(conf_values(unit)))


def update(program, recordings, tmp):
    unit = boot(program, tmp, "toggle", ["nav_update_trace_enabled=1", "nav_test=update_toggle"],
                ["--gnss", "default", "--gnss-loop"])
    try:
        on = unit.read_until("nav test: navSysTimeUpdateEnabled on", timeout=90)
        start = unit.out.find("nav test: navSysTimeUpdateEnabled on")
        again = on and unit.read_until("Set TSF with UTC time", start, timeout=30)
    finally:
        unit.stop()
    out = unit.out
    off = out.find("nav test: navSysTimeUpdateEnabled off")
    check(on and off != -1, "the toggle ran", out)
    check("nav test: fix 0 gps 0 glonass 0 status 0 accuracy 254" in out, "the five values reset", out)
    check(off != -1 and "Nav-update state has been reset" in out[off:start], "reset when switched off", out[off:])
    check(start != -1 and "Nav-update state has been reset" in out[start:], "reset when switched on", out[start:])
    check(again, "the time is set again", out[start:])

    unit = boot(program, tmp, "nopps", ["nav_test=pps_gpio_none"], ["--gnss", "default"])
    try:
        booted = unit.read_until(BOOTED, timeout=60)
        unit.read_until("Failed nav_update_init (3)", timeout=20)   # syslog lines may come later
    finally:
        unit.stop()
    check("PPS must be connected to TARVEL GPIO" in unit.out and "Failed nav_update_init (3)" in unit.out,
          "the failing start is logged", unit.out)
    check(booted and "Initializing NAV service ... " in unit.out, "the boot goes on", unit.out)


def accuracy(program, recordings, tmp):
    """The test setting behind the radio's sync check: navSysTimeAccuracy follows B:/nav-accuracy
    (the getter the channel switching reads answers it), and stays when the file goes."""
    unit = boot(program, tmp, "accuracy", ["nav_test=accuracy_file"])
    shown = {}
    try:
        ready = unit.wait_ready()
        for value, text in ((41, "1 milisecond"), (47, "1 second"), (41, "1 milisecond")):
            check(unit.volume_write("/nav-accuracy", f"{value}\n"), "the test's file reaches B: by FTP")
            unit.read_until(f"nav test: navSysTimeAccuracy {value}", len(unit.out) - 200, timeout=20)
            out = unit.command("gettimeofday extended")
            shown.setdefault(value, []).append(f"  o navSysTimeAccuracy : {text}" in out)
        check(ftp_delete(unit.address, "B:/nav-accuracy"), "the test's file goes by FTP")
        time.sleep(0.5)
        kept = "  o navSysTimeAccuracy : 1 milisecond" in unit.command("gettimeofday extended")
    finally:
        unit.stop()
    check(ready, "booted", unit.out)
    check(shown.get(41) == [True, True] and shown.get(47) == [True], "the getter follows the file", unit.out)
    check(kept, "no file leaves the value alone", unit.out)


def main():
    program, recordings, section = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        {"pps": pps, "jump": jump, "leap": leap, "watchdog": watchdog, "gpsd": gpsd, "update": update,
         "accuracy": accuracy}[section](
            program, recordings, tmp)
    for f in failures:
        print("FAIL:", f)
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
