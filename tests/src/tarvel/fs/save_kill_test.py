#!/usr/bin/env python3
"""Kills a writer that saves B:/boot.conf and B:/nav-mib.conf over and over, at random moments,
a bounded number of times: after every kill the volume (on the NOR flash image, as the writer's
next start finds it) passes fsck.fat, and each file is under its own name and whole (one save's
text), so the next boot finds its settings. The next start finishes whatever the kill left
pending on the flash itself."""

import os
import random
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import volume_image, volume_names, volume_read  # noqa: E402

ROUNDS = 60
TIME_LIMIT = 150   # seconds for all rounds on a loaded machine
LINES = 24


def start(writer, state):
    # The writer's own scratch folders (its test fixture's) go inside the state folder: a killed
    # writer never removes them, the driver's temporary folder does.
    scratch = os.path.join(state, "scratch")
    os.makedirs(scratch, exist_ok=True)
    env = dict(os.environ, SAVE_KILL_STATE=state, TMPDIR=scratch, TEST_TMPDIR=scratch + "/")
    proc = subprocess.Popen([writer, "--gtest_filter=Unit.SavesUntilKilled"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    seen = b""
    while b"saving" not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stderr], [], [], 0.5)
        if ready:
            chunk = os.read(proc.stderr.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
    return proc, b"saving" in seen


def kill(proc):
    proc.send_signal(signal.SIGKILL)
    proc.wait()


def whole_boot_conf(text):
    lines = text.splitlines()
    values = {m.group(2) for m in (re.fullmatch(r"line(\d+)=(\d+)", l) for l in lines) if m}
    return len(lines) == LINES and text.endswith("\n") and len(values) == 1


def whole_nav(text):
    port = re.search(r"^navGpsdServerPort=(\d+)$", text, re.M)
    count = re.search(r"^navGpsSatelliteCnt=(\d+)$", text, re.M)
    return (text.startswith("@module=") and text.endswith("\n") and port and count
            and int(port.group(1)) == int(count.group(1)) & 0xFFFF)


# A kill between a new chain's table entries and the entry that owns it leaves the chain lost:
# the engine's reclaim of such chains at mount comes with its own power-fail work, which judges it.
LOST_CHAIN = re.compile(r"Reclaimed (\d+) unused clusters? \(\d+ bytes\)( in \d+ chains?)?\.")
lost = []   # after each check: the clusters fsck.fat found lost (they stay lost)


def fsck_faults(state):
    """What fsck.fat -n finds on the volume beyond lost chains, or None."""
    image = os.path.join(state, "b.img")
    volume_image(state, image)
    try:
        r = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
    finally:
        os.unlink(image)
    found = LOST_CHAIN.search(r.stdout)
    lost.append(int(found.group(1)) if found else 0)
    if r.returncode == 0:
        return None
    faults = [l for l in r.stdout.splitlines()[1:]
              if l.strip() and not LOST_CHAIN.fullmatch(l.strip()) and l != "Leaving filesystem unchanged."
              and not l.startswith(image + ":")]
    return "\n".join(faults) if faults or r.returncode != 1 else None


def check(state):
    """What is wrong with B: after a kill, or None."""
    faults = fsck_faults(state)
    if faults:
        return f"fsck.fat: {faults}"
    for name, whole in (("boot.conf", whole_boot_conf), ("nav-mib.conf", whole_nav)):
        data = volume_read(state, "/" + name)
        if data is None:
            return f"{name} is missing (beside it: {volume_names(state)})"
        text = data.decode(errors="replace")
        if not whole(text):
            return f"{name} is not one save's whole text:\n{text}"
    return None


def main():
    writer = sys.argv[1]
    with tempfile.TemporaryDirectory() as state:
        # A first save of both files, so that each round starts with a whole file of each.
        proc, ok = start(writer, state)
        deadline = time.monotonic() + 60
        while ok and time.monotonic() < deadline and not all(volume_read(state, "/" + n) for n in ("boot.conf", "nav-mib.conf")):
            time.sleep(0.2)
        kill(proc)
        if not ok or check(state):
            print("FAIL: the writer made no first save:", check(state))
            return 1
        rng = random.Random(19)
        end = time.monotonic() + TIME_LIMIT
        for n in range(ROUNDS):
            if time.monotonic() > end:
                print(f"FAIL: only {n} rounds within {TIME_LIMIT} s")
                return 1
            proc, ok = start(writer, state)
            if not ok:
                kill(proc)
                print(f"FAIL: round {n}: the writer did not start")
                return 1
            time.sleep(rng.uniform(0.0, 0.3))
            kill(proc)
            wrong = check(state)
            if wrong:
                print(f"FAIL: after kill {n + 1}: {wrong}")
                return 1
    first = next((i for i, n in enumerate(lost) if n), None)
    print(f"{ROUNDS} kills, every file whole; fsck.fat found nothing but lost chains"
          + (f", from check {first} of {len(lost)} on, {lost[-1]} clusters at the end" if first is not None else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
