#!/usr/bin/env python3
"""Kills a writer that saves B:/boot.conf and B:/nav-mib.conf over and over, at random moments,
a bounded number of times: after every kill and the next mount (which finishes what the kill
left under way, on the flash and in the file system) the volume on the NOR flash image passes
fsck.fat with no cluster lost, and each file is under its own name and whole (one save's text),
so the next boot finds its settings."""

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
from fat_tools import fsck  # noqa: E402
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


def mount(writer, state):
    """Mounts B: once, as the next boot would; false when that fails."""
    env = dict(os.environ, SAVE_KILL_STATE=state, SAVE_KILL_MOUNT_ONLY="1", TMPDIR=os.path.join(state, "scratch"),
               TEST_TMPDIR=os.path.join(state, "scratch") + "/")
    r = subprocess.run([writer, "--gtest_filter=Unit.SavesUntilKilled"], env=env, capture_output=True, timeout=60)
    return r.returncode == 0


def fsck_faults(state):
    """What fsck.fat -n finds on the volume, or None."""
    image = os.path.join(state, "b.img")
    volume_image(state, image)
    try:
        clean, _, lost, out = fsck(image)
    finally:
        os.unlink(image)
    return None if clean and not lost else out


def check(writer, state):
    """What is wrong with B: after a kill and the next mount, or None."""
    if not mount(writer, state):
        return "B: did not mount"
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
        wrong = check(writer, state) if ok else "the writer did not start"
        if wrong:
            print("FAIL: the writer made no first save:", wrong)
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
            wrong = check(writer, state)
            if wrong:
                print(f"FAIL: after kill {n + 1}: {wrong}")
                return 1
    print(f"{ROUNDS} kills, after each and the next mount fsck.fat found B: clean and every file whole")
    return 0


if __name__ == "__main__":
    sys.exit(main())
