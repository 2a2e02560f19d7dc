"""What the two-unit program tests share: their list of failed checks with context, the report
at the end (with the units' last output when something failed), tshark's fields of a
capture's frames that pass a display filter, and an air group of a test's own."""

import random
import subprocess


def air_group():
    """An air group and port of a test's own: "GROUP:PORT" for "--air"."""
    return f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"


class Failures(list):
    def check(self, ok, what, context=""):
        if not ok:
            self.append(f"{what}\n--- context:\n{str(context)[-3000:]}\n---")
        return ok

    def report(self, units):
        """Prints the failures (and the units' output with them); the exit code."""
        if self:
            for u in units:
                print(f"--- unit output:\n{u.out[-4000:]}")
        for f in self:
            print("FAIL:", f)
        print("passed" if not self else f"{len(self)} failed")
        return 1 if self else 0


def tshark(capture, display, *fields):
    r = subprocess.run(["tshark", "-r", capture, "-Y", display, "-T", "fields", *[a for f in fields for a in ("-e", f)]],
                       capture_output=True, text=True)
    return [line.split("\t") for line in r.stdout.splitlines() if line]
