"""Program tests' side of navigation peers: NMEA sentences and recordings, free loopback ports,
and gpsd servers (gpsfake) playing a file."""

import socket
import subprocess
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


def gpsfake(port, path, cycle="0.05"):
    """gpsd on 127.0.0.1:port playing `path` once, `cycle` seconds between sentences; the
    process, once its port accepts connections."""
    proc = subprocess.Popen(["gpsfake", "-1", "-q", "-c", cycle, "-P", str(port), path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_listening(port):
        proc.kill()
        proc.wait()
        raise SystemExit("gpsd on port %d did not start" % port)
    return proc
