"""What the two-unit tests of the V2X test build share: an air group of their own, the units'
stop (with the captures and consoles copied to $V2X_TEST_KEEP for a look), the verdict and
the radio start-up's check."""

import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import radio_start_faults  # noqa: E402,F401  (the tests take it from here)


def air_group():
    """A multicast group and port of this test's own for `--air`."""
    return (f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:"
            f"{random.randint(20000, 60000)}")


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


