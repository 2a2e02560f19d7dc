#!/usr/bin/env python3
"""A unit stays up past the point where its tick used to stop (158 s after boot, when the timer
model's count of host nanoseconds overflowed and the watchdog then expired): 170 s on its
console without a panic, then a telnet login that reaches the prompt and reads a register.

Every wait is for a condition, with a generous bound, so a loaded machine slows the test but
never fails it."""

import hashlib
import os
import random
import select
import subprocess
import sys
import tempfile
import time

UP_FOR = 170          # seconds since the unit started
PROMPT = "jiq> "
USER, PASSWORD = "longrun", "Tick-tock-170"
PANICS = ("ARM PANIC", "Fault type: Watchdog", "sim: watchdog: chip reset")


class Console:
    """The unit's console on pipes: all it printed so far, read as it comes."""

    def __init__(self, proc):
        self.proc = proc
        self.text = ""

    def read_for(self, seconds):
        """Reads what comes within `seconds`; False once the unit has ended."""
        end = time.monotonic() + seconds
        fd = self.proc.stdout.fileno()
        while (left := end - time.monotonic()) > 0:
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                return False
            self.text += chunk.decode(errors="replace")
        return True

    def wait_for(self, text, bound):
        end = time.monotonic() + bound
        while text not in self.text and time.monotonic() < end:
            if not self.read_for(0.2):
                break
        return text in self.text


def telnet_login(address, port, bound=90):
    """Logs in over socat and reads a register; returns the session's text. Each step waits for
    the unit's answer before the next line goes."""
    steps = [("Username: ", USER), ("Password: ", PASSWORD), (PROMPT, "hwregs r c 0 41016804"),
             ("0x10", "logout")]
    peer = subprocess.Popen(["socat", "-", f"TCP:{address}:{port},connect-timeout=5"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    session = Console(peer)
    try:
        for expected, line in steps:
            if not session.wait_for(expected, bound):
                break
            session.text = session.text.replace(expected, f"[{expected.strip()}]", 1)
            peer.stdin.write((line + "\r").encode())
            peer.stdin.flush()
        session.read_for(1)
    finally:
        peer.kill()
        peer.wait()
    return session.text


def main():
    program = sys.argv[1]
    address = f"127.{random.randint(2, 250)}.{random.randint(0, 250)}.{random.randint(2, 250)}"
    offset = random.randint(20000, 40000)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        params = os.path.join(tmp, "bootparams")
        with open(params, "w") as f:
            f.write(f"ipaddr={address}\nnetmask=255.0.0.0\ngatewayip=127.0.0.1\n"
                    f"cli_user={USER}\ncli_password_sha256={hashlib.sha256(PASSWORD.encode()).hexdigest()}\n")
        started = time.monotonic()
        proc = subprocess.Popen([program, "--state", os.path.join(tmp, "unit"), "--bootparams", params,
                                 "--port-offset", str(offset)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        console = Console(proc)
        try:
            if not console.wait_for(PROMPT, 60):
                failures.append("no console prompt")
            # Up for the whole span, watched all along.
            while not failures and time.monotonic() - started < UP_FOR:
                alive = console.read_for(min(5, UP_FOR - (time.monotonic() - started)))
                panic = next((p for p in PANICS if p in console.text), None)
                if panic or not alive:
                    failures.append(f"{panic or 'the unit ended'} after "
                                    f"{time.monotonic() - started:.0f} s")
            if not failures:
                # Listening long since: the login either reaches the prompt or fails.
                session = telnet_login(address, 23 + offset)
                if "[jiq>]" not in session or "0x10" not in session:
                    failures.append(f"telnet login after {UP_FOR} s did not reach the prompt:\n{session}")
            console.read_for(0.5)
            if proc.poll() is not None:
                failures.append(f"the unit ended with status {proc.returncode}")
        finally:
            proc.kill()
            proc.wait()
    for f in failures:
        print("FAIL:", f)
    if failures:
        print("--- console (end):\n" + console.text[-4000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
