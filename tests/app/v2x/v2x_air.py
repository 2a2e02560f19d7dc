"""What the two-unit tests of the V2X test build share: an air group of their own, the units'
stop (with the captures and consoles copied to $V2X_TEST_KEEP for a look) and the verdict."""

import os
import random
import subprocess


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


STEPS = ("Initializing ECC service ... OK", "Initializing WLAN ... ", "Initializing V2X stack ... ")
FAILED_STEPS = ("wlan_init failed", "v2x_hw_service_init failed", "v2x_sys_init failed")


def radio_start_faults(out):
    """What is wrong with the radio's start-up steps in a unit's console output (empty when they
    came in order and neither failed). The syslog's thread prints beside the start-up, so a log
    line may cut into a step's text, even between "... " and its "OK": a step counts as done
    when it came and its failure text did not."""
    at = [out.find(step) for step in STEPS]
    faults = [f"missing: {step!r}" for step, i in zip(STEPS, at) if i < 0]
    if not faults and at != sorted(at):
        faults.append(f"out of order: {at}")
    return faults + [f"failed: {text!r}" for text in FAILED_STEPS if text in out]
