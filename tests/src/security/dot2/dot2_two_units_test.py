"""Two units: `dot2tool sign` and `dot2tool verify` as separate processes, each with keys of its
own; the verifier waits for each file and prints its code."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)
HERE = "48.1,11.5"
FAR = "48.109,11.5"   # about 1 km north


def sign(prefix, psid, *extra):
    done = subprocess.run([TOOL, "sign", "--psid", str(psid), "--at", HERE, *extra, prefix],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


def verify_start(psid, files, at=HERE):
    argv = [TOOL, "verify", "--psid", str(psid)] + (["--at", at] if at else []) + files
    return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def codes(proc):
    out, _ = proc.communicate(timeout=180)
    assert proc.returncode == 0, out
    return [int(line.split()[-1]) for line in out.splitlines() if line.startswith("/")]


class TwoUnits(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dot2_two_units_")
        self.addCleanup(shutil.rmtree, self.dir)

    def files(self, name, n):
        return [os.path.join(self.dir, f"{name}.{i}") for i in range(n)]

    # The verifier is started first and waits, so the data is fresh when it is checked.
    def test_wsa_with_certificate(self):
        v = verify_start(135, self.files("wsa", 1))
        sign(os.path.join(self.dir, "wsa"), 135)
        self.assertEqual(codes(v), [0])

    def test_bsm_certificate_then_digests(self):
        v = verify_start(32, self.files("bsm", 4))
        sign(os.path.join(self.dir, "bsm"), 32, "--interval", "450", "--count", "4")
        self.assertEqual(codes(v), [0, 0, 0, 0])

    def test_digest_never_seen(self):
        sign(os.path.join(self.dir, "bsm"), 32, "--interval", "450", "--count", "2", "--every", "10")
        self.assertEqual(codes(verify_start(32, self.files("bsm", 2)[1:])), [28])

    def test_root_not_trusted(self):
        sign(os.path.join(self.dir, "wsa"), 135, "--lifetime", "60000", "--own-root")
        self.assertEqual(codes(verify_start(135, self.files("wsa", 1))), [28])

    def test_payload_byte_changed(self):
        sign(os.path.join(self.dir, "wsa"), 135, "--lifetime", "60000")
        path = self.files("wsa", 1)[0]
        with open(path, "rb") as f:
            data = bytearray(f.read())
        data[7] ^= 1   # the payload's first byte
        with open(path, "wb") as f:
            f.write(data)
        self.assertEqual(codes(verify_start(135, [path])), [44])

    def test_receiver_far_away(self):
        sign(os.path.join(self.dir, "wsa"), 135, "--lifetime", "60000")
        self.assertEqual(codes(verify_start(135, self.files("wsa", 1), at=FAR)), [61])

    def test_receiver_without_position(self):
        sign(os.path.join(self.dir, "wsa"), 135, "--lifetime", "60000")
        self.assertEqual(codes(verify_start(135, self.files("wsa", 1), at=None)), [77])


if __name__ == "__main__":
    unittest.main()
