"""Program tests' side of navigation peers: NMEA sentences and recordings, free loopback ports,
and gpsd servers (gpsfake) playing a file."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time


def checksum(body):
    cs = 0
    for c in body:
        cs ^= ord(c)
    return "%02X" % cs


def sentence(body):
    return "$%s*%s\r\n" % (body, checksum(body))


def rewrite(text, address, change):
    """The recording with each sentence of `address` (e.g. "$PSTMUTC") given to change(fields),
    which edits the list of its fields in place; checksums made right again."""
    out = []
    for line in text.splitlines(True):
        if line.startswith(address + ",") and "*" in line:
            fields = line[1:line.index("*")].split(",")
            change(fields)
            line = sentence(",".join(fields))
        out.append(line)
    return "".join(out)


def epochs(text):
    """The recording's lines grouped into its epochs (each starting at its $PSTMUTC or GGA)."""
    groups = []
    for line in text.splitlines(True):
        if line.startswith("$PSTMUTC") or not groups:
            groups.append("")
        groups[-1] += line
    return groups


DEFAULT_RECORDING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "board", "nmea",
                                 "default-1hz.nmea")


def dated_recording(path, start, seconds, late_s=0):
    """The default recording's epochs at one place (48.1173 N, 11.5167 E), 1 Hz, from the UTC
    second `start` on. With `late_s` the receiver gives its first epoch and then nothing until
    `late_s` seconds later (the PPS goes on), so that a unit's time is set that much later."""
    with open(DEFAULT_RECORDING) as f:
        groups = epochs(f.read())
    out = []
    for i in range(seconds):
        t = time.gmtime(start + i + (late_s if i else 0))
        hms = time.strftime("%H%M%S.000", t)

        def utc(fields):
            fields[1] = hms
            fields[2] = time.strftime("%d%m%Y", t)

        def gga(fields):
            fields[1] = hms
            fields[2:6] = ["4807.0380", "N", "01131.0020", "E"]

        def rmc(fields):
            fields[1] = hms
            fields[3:9] = ["4807.0380", "N", "01131.0020", "E", "0.00", "75.00"]
            fields[9] = time.strftime("%d%m%y", t)

        text = groups[i % len(groups)]
        for address, change in (("$PSTMUTC", utc), ("$GPGGA", gga), ("$GPRMC", rmc)):
            text = rewrite(text, address, change)
        out.append(text)
    with open(path, "w") as f:
        f.write("".join(out))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.2)
    return False


def gpsfake_env(folder):
    """The environment of a gpsfake run whose gpsd control socket goes to `folder` (gpsfake
    leaves it behind, in TMPDIR)."""
    return dict(os.environ, TMPDIR=folder)


def gpsfake_run(args, timeout):
    """gpsfake with `args` to its end: the completed process (output as text)."""
    with tempfile.TemporaryDirectory(prefix="gpsfake-") as folder:
        return subprocess.run(["gpsfake", *args], capture_output=True, text=True, timeout=timeout,
                              env=gpsfake_env(folder))


def gpsd_reports(lines):
    """The JSON reports among gpsd's output lines (gpspipe -w, gpsfake -p), in order; other
    lines are passed over."""
    for line in lines:
        try:
            yield json.loads(line)
        except ValueError:
            continue


def gpsd_epochs(path, epoch_of):
    """gpsd's reports of a recording that gpsfake plays as fast as gpsd takes it: ({epoch: its
    last TPV report, its whole fix}, {epoch: the SKY report with satellites before it}), the
    epoch of a TPV report being epoch_of(report)."""
    run = gpsfake_run(["-1", "-p", "-q", "-s", "230400", "-W", "300", "-c", "0.01", path], timeout=400)
    tpv, sky, last_sky = {}, {}, None
    for msg in gpsd_reports(run.stdout.splitlines()):
        if msg.get("class") == "SKY" and "satellites" in msg:
            last_sky = msg
        if msg.get("class") == "TPV" and "time" in msg:
            epoch = epoch_of(msg)
            tpv[epoch] = msg
            if last_sky:
                sky[epoch] = last_sky
    return tpv, sky


class GpsFake:
    """A gpsfake run: gpsfake and the gpsd it starts in a process group of their own, so that
    kill() ends both (a killed gpsfake leaves its gpsd running) and removes the folder of its
    control socket. wait() waits for gpsfake itself, as a process's wait does."""

    def __init__(self, argv):
        self.folder = tempfile.mkdtemp(prefix="gpsfake-")
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True, env=gpsfake_env(self.folder))

    def kill(self):
        for sig, patience in ((signal.SIGTERM, 5), (signal.SIGKILL, 10)):
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + patience
            while time.monotonic() < deadline and group_alive(self.proc.pid):
                self.proc.poll()
                time.sleep(0.05)
        self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def wait(self, timeout=None):
        return self.proc.wait(timeout)


def group_alive(group):
    """Whether a process of the group still runs (a zombie of ours does not count)."""
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            return True
    return False


def gpsfake(port, path, cycle="0.05"):
    """gpsd on 127.0.0.1:port playing `path` once, `cycle` seconds between sentences: a GpsFake,
    once its port accepts connections."""
    server = GpsFake(["gpsfake", "-1", "-q", "-c", cycle, "-P", str(port), path])
    if not wait_listening(port):
        server.kill()
        raise SystemExit("gpsd on port %d did not start" % port)
    return server


class EpochPeer:
    """A TCP server for a unit's `--gnss tcp:` source: once `go` is set, the epochs (a list of
    texts), one every `period` seconds; `done` is set after the last, `close` ends it."""

    def __init__(self, groups, period=1.0):
        self.groups, self.period = groups, period
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(120)
        self.source = "tcp:127.0.0.1:%d" % self.server.getsockname()[1]
        self.go, self.done, self.stop = threading.Event(), threading.Event(), threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            conn, _ = self.server.accept()
        except OSError:
            return
        self.go.wait()
        start = time.monotonic()
        for slot, group in enumerate(self.groups):
            if self.stop.is_set():
                break
            time.sleep(max(0.0, start + slot * self.period - time.monotonic()))
            conn.sendall(group.encode("latin-1"))
        self.done.set()
        self.stop.wait()
        conn.close()

    def close(self):
        self.stop.set()
        self.server.close()
