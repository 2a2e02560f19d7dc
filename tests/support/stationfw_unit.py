"""Program tests' side of a unit: a stationfw process with its console on pipes, its boot
parameters (an address of its own, telnet and FTP logins), and real clients for its services
(socat for telnet, curl for FTP)."""

import hashlib
import os
import random
import select
import subprocess
import time

PROMPT = "jiq> "
USER = "fieldeng"
PASSWORD = "s3cret-Pass"


def unit_address():
    """A loopback address of this test's own, so that units of tests beside it never clash."""
    return f"127.{random.randint(3, 250)}.{random.randint(1, 250)}.{random.randint(2, 250)}"


def write_bootparams(state, address, extra=()):
    """The boot parameter file of a unit on `address` with telnet and FTP logins; its path."""
    os.makedirs(state, exist_ok=True)
    digest = hashlib.sha256(PASSWORD.encode()).hexdigest()
    lines = ["baudrate=115200", f"ipaddr={address}", "netmask=255.0.0.0", "gatewayip=127.0.0.1",
             f"cli_user={USER}", f"cli_password_sha256={digest}",
             f"ftp_admin_user={USER}", f"ftp_admin_sha256={digest}", *extra]
    path = os.path.join(state, "bootparams.test")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


class Piped:
    """A process whose output is read on demand (never in the background)."""

    def __init__(self, argv, stdin=subprocess.PIPE):
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.out = ""

    def read_some(self, wait):
        ready, _, _ = select.select([self.proc.stdout], [], [], wait)
        if not ready:
            return False
        chunk = self.proc.stdout.read()
        if not chunk:
            return None   # end of output
        self.out += chunk.decode(errors="replace")
        return True

    def read_until(self, text, start=0, timeout=20, count=1):
        deadline = time.monotonic() + timeout
        while self.out.count(text, start) < count:
            left = deadline - time.monotonic()
            if left <= 0 or self.read_some(min(left, 0.2)) is None:
                break
        return self.out.count(text, start) >= count

    def send(self, text):
        self.proc.stdin.write(text.encode() if isinstance(text, str) else text)
        self.proc.stdin.flush()

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait()


class Unit(Piped):
    """stationfw with its console on pipes (`args`: further launcher options)."""

    def __init__(self, program, state, extra_params=(), args=()):
        self.address = unit_address()
        params = write_bootparams(state, self.address, extra_params)
        super().__init__([program, "--state", state, "--bootparams", params, *args])

    def fds(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))


def telnet_login(address, port, commands=(), timeout=20):
    """Logs in with socat, runs the commands (each up to the next prompt) and leaves; (reached
    the prompt after the login and each command, transcript)."""
    s = Piped(["socat", "-", f"TCP:{address}:{port},connect-timeout=5"])
    try:
        ok = s.read_until("Username: ", timeout=timeout)
        for line in (USER, PASSWORD, *commands):
            if not ok:
                break
            s.send(line + "\r")
            ok = s.read_until(PROMPT, len(s.out), timeout) if line != USER else s.read_until("Password: ", timeout=timeout)
        if ok:
            s.send("logout\r")
            s.read_until("never", timeout=1)
        return ok, s.out
    except BrokenPipeError:
        return False, s.out
    finally:
        s.stop()


def wait_listening(address, port, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = subprocess.run(["socat", "-u", "/dev/null", f"TCP:{address}:{port},connect-timeout=1"],
                           capture_output=True)
        if r.returncode == 0:
            time.sleep(0.3)   # the instance goes back to accept after the probe
            return True
        time.sleep(0.2)
    return False


def ftp_list(address):
    """curl's listing of the FTP root, or None when it fails."""
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "--user", f"{USER}:{PASSWORD}", "-l",
                        f"ftp://{address}/"], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None
