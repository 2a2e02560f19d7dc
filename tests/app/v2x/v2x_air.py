"""What the two-unit tests of the V2X test build share: an air group of their own, the units'
stop (with the captures and consoles copied to $V2X_TEST_KEEP for a look), the verdict and
the radio start-up's check, and delivery judged from the captures."""

import bisect
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import radio_start_faults  # noqa: E402


def air_group():
    """A multicast group and port of this test's own for `--air`."""
    return (f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:"
            f"{random.randint(20000, 60000)}")


def log_flushed(units, timeout=60):
    """Waits until each unit's console shows a log line asked for now. The log is one queue with
    one thread, so every line logged before it (a resync's, say) has been printed by then; on a
    busy machine a log line can come out well after the command output that followed it."""
    for u in units:
        mark = len(u.out)
        u.send("dot4 send_stop\n")   # with no test traffic running it logs only its refusal
        if not u.read_until("dot4 CLI already in-active", mark, timeout):
            raise RuntimeError("a unit's log did not answer:\n" + u.out[mark:])


def stop_units(units, tmp, names="AB"):
    for u in units:
        u.stop()
    keep = os.environ.get("V2X_TEST_KEEP")   # a folder to copy the captures and consoles to
    if keep:
        subprocess.run(["cp", "-r", tmp, keep])
        for u, name in zip(units, names):
            with open(os.path.join(keep, f"{name}.console"), "w") as f:
                f.write(u.out)


def verdict(failures, passed):
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print(passed)
    return 0


def checker():
    """A check that records each failed condition's text: (the list, the check)."""
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
        return ok
    return failures, check


def air_units(program, tmp, names="AB", accuracy=False):
    """Units of `program` on an air port of their own, each with its state folder and capture
    (NAME.pcap) in `tmp`; with `accuracy`, navSysTimeAccuracy follows each state folder's
    B:/nav-accuracy, which starts at 41 (locked): put there before the first boot, changed by FTP
    while the units run (Unit.volume_write). (units, {unit: capture})."""
    from stationfw_unit import Unit, volume_write
    air = air_group()
    links = os.path.join(tmp, "links")
    open(links, "w").close()
    units, captures = [], {}
    for name in names:
        state = os.path.join(tmp, name)
        if accuracy:
            volume_write(state, "/nav-accuracy", "41\n")
        capture = os.path.join(tmp, f"{name}.pcap")
        u = Unit(program, state, extra_params=["nav_test=accuracy_file"] if accuracy else (),
                 args=["--air", air, "--capture", capture, "--links", links])
        units.append(u)
        captures[u] = capture
    return units, captures


def wait_radio_started(units, check):
    """Waits for each unit's console; a unit that did not start or whose radio start-up failed
    ends the test."""
    for u in units:
        if not u.wait_ready(timeout=120):
            raise RuntimeError("a unit did not start:\n" + u.out)
        if not check(not radio_start_faults(u.out), f"radio start-up: {radio_start_faults(u.out)}"):
            raise RuntimeError("no V2X service:\n" + u.out)


def air_us(length, rate_mbps):
    """Air time of an MPDU of `length` bytes (FCS included) on a 10 MHz channel."""
    bits_per_symbol = int(rate_mbps * 8)   # 8 us symbols
    return 40 + 8 * -(-(16 + 8 * length + 6) // bits_per_symbol)


def frames(capture):
    """(sender, MHz, first-bit TSF, air time, seq, payload size) of every data frame."""
    r = subprocess.run(["tshark", "-r", capture, "-Y", "wlan.fc.type == 2", "-T", "fields", "-e", "wlan.sa",
                        "-e", "radiotap.channel.freq", "-e", "radiotap.mactime", "-e", "frame.len",
                        "-e", "radiotap.length", "-e", "radiotap.datarate", "-e", "wlan.seq", "-e", "data.len"],
                       capture_output=True, text=True)
    out = []
    for line in r.stdout.splitlines():
        f = line.split("\t")
        if len(f) < 7 or not all(f[:7]):
            continue
        length = int(f[3]) - int(f[4])   # the MPDU with its FCS
        rate = float(f[5])               # Mb/s
        out.append((f[0], int(f[1]), int(f[2]), air_us(length, rate), int(f[6]), int(f[7] or 0)))
    return out


def overlaps(rows, r):
    """True when a frame of `rows` (sorted by start) other than r overlaps r's air time."""
    for i in range(bisect.bisect_left(rows, r[2] - 5000, key=lambda g: g[2]), len(rows)):
        g = rows[i]
        if g[2] >= r[2] + r[3]:
            break
        if g is not r and r[2] < g[2] + g[3]:
            return True
    return False


def judge_delivery(addr, caps, judged):
    """Per receiver and MHz, of the frames that `judged` takes (rows of `frames`): (receivable,
    received, lost to overlaps or the receiver's own sending). `addr`: each unit's interface-1
    address; `caps`: each unit's rows. A frame is judged by its sender's capture, on the TSFs
    the units share."""
    own = {u: sorted((r for r in rows if r[0] == addr[u]), key=lambda g: g[2]) for u, rows in caps.items()}
    by_mhz = {}
    for u in caps:
        for r in own[u]:
            if judged(r):
                by_mhz.setdefault(r[1], []).append(r)
    for rows in by_mhz.values():
        rows.sort(key=lambda g: g[2])
    result = {}
    for u in caps:
        got = {(r[0], r[4], r[1]) for r in caps[u] if r[0] != addr[u]}
        for m, rows in by_mhz.items():
            receivable = received = lost = 0
            for r in rows:
                if r[0] == addr[u]:
                    continue
                if overlaps(rows, r) or overlaps(own[u], r):
                    lost += 1
                    continue
                receivable += 1
                received += (r[0], r[4], m) in got
            result[(u, m)] = (receivable, received, lost)
    return result
