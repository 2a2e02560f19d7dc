#!/usr/bin/env python3
"""The tests' GNSS link keeps its files (recordings, a pty's link) in the temporary folder the
suite gives (TMPDIR) and leaves nothing behind: a test program that makes them, run with TMPDIR
set to a folder of this test's own, has a folder of its own there while it runs, nothing after
it ended, and nothing of its own in the system's temporary folder.
Usage: gnss_link_temp_test.py PROGRAM"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import report_failures  # noqa: E402


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="gnss-link-") as given:
        proc = subprocess.Popen([program], env=dict(os.environ, TMPDIR=given), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        used = False
        while proc.poll() is None:
            used = used or any(name.startswith("stationfw-gnss-") for name in os.listdir(given))
            time.sleep(0.05)
        if proc.returncode != 0:
            failures.append("the program failed:\n" + proc.stderr.read()[-2000:])
        if not used:
            failures.append("no folder of the program's own in TMPDIR while it ran")
        # The folder goes once the program has ended (a watcher of its own removes it).
        deadline = time.monotonic() + 30
        while os.listdir(given) and time.monotonic() < deadline:
            time.sleep(0.1)
        if os.listdir(given):
            failures.append("left in TMPDIR: %s" % os.listdir(given))
        for system in {tempfile.gettempdir(), "/tmp"}:   # the C library's own is /tmp
            left = [n for n in os.listdir(system) if n.startswith("stationfw-%d-" % proc.pid)]
            if left:
                failures.append("left in %s: %s" % (system, left))
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
