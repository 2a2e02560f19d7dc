"""Program tests' side of a unit: a stationfw process with its console on pipes, its boot
parameters (an address of its own, telnet and FTP logins unless a test asks for none), and real
clients for its services (socat for telnet, curl for FTP)."""

import hashlib
import os
import random
import re
import select
import signal
import subprocess
import time

PROMPT = "jiq> "
BOOTED = "Initializing WAVE IPv6 ... OK"   # the start-up's last console line
APP_STARTED = "Receiving UDP command packet..."   # the reference application's last start-up line
USER = "fieldeng"
PASSWORD = "s3cret-Pass"

RADIO_STEPS = ("Initializing ECC service ... OK", "Initializing WLAN ... ", "Initializing V2X stack ... ")
RADIO_FAILED_STEPS = ("wlan_init failed", "v2x_hw_service_init failed", "v2x_sys_init failed")


def unit_address():
    """A loopback address of this test's own, so that units of tests beside it never clash."""
    return f"127.{random.randint(3, 250)}.{random.randint(1, 250)}.{random.randint(2, 250)}"


def silent_args(args=()):
    """A unit's options as tests start it: no GNSS receiver and no air unless `args` give them
    ("--gnss", "--air"). Started without them a unit has the live receiver and joins the default
    air, which every unit on the machine so started shares."""
    args = list(args)
    for option in ("--gnss", "--air"):
        if option not in args:
            args += [option, "none"]
    return args


def write_bootparams(state, address, extra=(), logins=True):
    """The boot parameter file of a unit on `address` (without it the network stays down and the
    start-up ends early) with telnet and FTP logins unless `logins` is false; its path."""
    os.makedirs(state, exist_ok=True)
    digest = hashlib.sha256(PASSWORD.encode()).hexdigest()
    lines = ["baudrate=115200", f"ipaddr={address}", "netmask=255.0.0.0", "gatewayip=127.0.0.1"]
    if logins:
        lines += [f"cli_user={USER}", f"cli_password_sha256={digest}",
                  f"ftp_admin_user={USER}", f"ftp_admin_sha256={digest}"]
    lines += extra
    path = os.path.join(state, "bootparams.test")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


# Units of this test on each air group's carrier-sense board (the air's shared memory, named from
# "--air GROUP:PORT"). A unit stopped by SIGTERM gives its place back and the last one removes
# the board; a unit that had to be killed cannot, and the next unit on the group would take the
# board over: when no unit of the test comes after it, the test removes the board itself.
_board_users = {}
_boards_of_killed = set()   # boards a unit of the test left by a signal it cannot act on (a kill)

# How long a unit may take to end after SIGTERM before it is killed.
STOP_PATIENCE_S = 30


def air_board(argv):
    """The carrier-sense board's file of the air group in a unit's arguments, or None."""
    argv = list(argv)
    for i, a in enumerate(argv[:-1]):
        if a == "--air":
            return "/dev/shm/stationfw-air-" + argv[i + 1].replace(":", "-")
    return None


class Piped:
    """A process whose output is read on demand (never in the background)."""

    def __init__(self, argv, stdin=subprocess.PIPE, env=None, cwd=None):
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                     cwd=cwd)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.out = ""
        self.board = air_board(argv)
        if self.board:
            _board_users.setdefault(self.board, set()).add(self)

    def read_some(self, wait):
        ready, _, _ = select.select([self.proc.stdout], [], [], wait)
        if not ready:
            return False
        chunk = self.proc.stdout.read()
        if not chunk:
            return None   # end of output
        self.out += chunk.decode(errors="replace")
        return True

    def seen(self, text, start=0):
        """How often `text` (a string, or a compiled pattern) stands in the output from `start`."""
        return len(text.findall(self.out, start)) if isinstance(text, re.Pattern) else self.out.count(text, start)

    def read_until(self, text, start=0, timeout=20, count=1):
        deadline = time.monotonic() + timeout
        while self.seen(text, start) < count:
            left = deadline - time.monotonic()
            if left <= 0 or self.read_some(min(left, 0.2)) is None:
                break
        return self.seen(text, start) >= count

    def send(self, text):
        self.proc.stdin.write(text.encode() if isinstance(text, str) else text)
        self.proc.stdin.flush()

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """Ends the process by SIGTERM (by SIGKILL when it takes longer than STOP_PATIENCE_S)."""
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(timeout=STOP_PATIENCE_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.proc.wait()
        users = _board_users.get(self.board)
        if users is None:
            return
        users.discard(self)
        if self.proc.returncode < 0 and -self.proc.returncode not in (signal.SIGTERM, signal.SIGINT):
            _boards_of_killed.add(self.board)
        if users:
            return
        del _board_users[self.board]
        killed = self.board in _boards_of_killed
        _boards_of_killed.discard(self.board)
        if os.path.exists(self.board):
            os.unlink(self.board)
            if not killed:
                raise RuntimeError(f"the air's board {self.board} outlived its units")


CALIBRATED_MIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wlan-mib.calibrated.conf")


FLASH_VOLUME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "flash-volume")


def _flash(state):
    return os.path.join(state, "nor.bin")


def volume_image(state, out):
    """The flash volume B: of a stopped (or killed) unit, whole, written to `out`: what the unit's
    next start would find, a rewrite that a kill left pending finished (scripts/flash-volume);
    the flash image itself is left as it is."""
    subprocess.run([FLASH_VOLUME, "image", state, out], check=True)


def _mtools_on_copy(state, *args):
    """An mtools command on a copy of B: (volume_image, inside the state folder, removed after);
    (return code, stdout bytes)."""
    image = os.path.join(state, "volume-read.img")
    volume_image(state, image)
    try:
        r = subprocess.run([args[0], "-i", image, *args[1:]], capture_output=True)
    finally:
        os.unlink(image)
    return r.returncode, r.stdout


def _mtools_in_place(state, *args, data=None):
    """An mtools command on B: where it stands in the flash image, after finishing what a kill
    left pending there, as the unit's start does; (return code, stdout bytes)."""
    subprocess.run([FLASH_VOLUME, "settle", state], check=True, stdout=subprocess.DEVNULL)
    offset = subprocess.run([FLASH_VOLUME, "offset", state], check=True, capture_output=True, text=True).stdout.strip()
    r = subprocess.run([args[0], "-i", f"{_flash(state)}@@{offset}", *args[1:]], input=data, capture_output=True)
    return r.returncode, r.stdout


def volume_read(state, path):
    """A file of B: ("/boot.conf") of a stopped unit, read with mtools: its bytes, or None when
    it has none (or the unit never booted)."""
    if not os.path.exists(_flash(state)):
        return None
    code, out = _mtools_on_copy(state, "mcopy", "-n", "::" + path, "-")
    return out if code == 0 else None


def volume_chain(state, path):
    """The clusters of a file of B: of a stopped unit as mtools shows them ("<2-52>"), or None:
    a file written again gets a new chain, so an unchanged chain means the file was left alone."""
    if not os.path.exists(_flash(state)):
        return None
    code, out = _mtools_on_copy(state, "mshowfat", "::" + path)
    return out.decode().split(" ", 1)[-1].strip() if code == 0 else None


def volume_names(state, folder="/"):
    """The names in a folder of B: of a stopped unit (mtools), or None when it has none."""
    if not os.path.exists(_flash(state)):
        return None
    code, out = _mtools_on_copy(state, "mdir", "-b", "::" + folder)
    if code != 0:
        return None
    return [line.rstrip("/").rsplit("/", 1)[-1] for line in out.decode().splitlines() if line.strip()]


def volume_write(state, path, data):
    """Puts a file on B: ("/boot.conf", bytes or text) of a unit that is stopped. Before the
    unit's first boot there is no B: yet: the file goes into STATE/B/, the folder an earlier
    version kept B: in, which that boot copies into the new volume (once). After it, mtools
    writes it into the volume in the flash image (its folders made as needed)."""
    if isinstance(data, str):
        data = data.encode()
    if not os.path.exists(_flash(state)):
        host = os.path.join(state, "B", *path.strip("/").split("/"))
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(data)
        return
    parts = path.strip("/").split("/")
    for i in range(1, len(parts)):
        _mtools_in_place(state, "mmd", "-D", "s", "::/" + "/".join(parts[:i]))
    code, out = _mtools_in_place(state, "mcopy", "-o", "-", "::/" + "/".join(parts), data=data)
    if code != 0:
        raise RuntimeError(f"mcopy of {path} into B: failed ({code})")


def seed_calibrated_mib(state, extra_params=()):
    """A state folder without a WLAN MIB file gets one with the radios' calibrated values (RX IQ,
    TX IQ, LO leakage), so that the boot calibrates nothing, as a unit's second boot does. Its
    interface addresses follow an "ethaddr" among the boot parameters, as a first boot's would;
    without one the unit draws them at random. Before the first boot it goes where an earlier
    version kept B: (volume_write)."""
    if os.path.exists(_flash(state)) or os.path.exists(os.path.join(state, "B", "wlan-mib.conf")):
        return
    with open(CALIBRATED_MIB) as f:
        text = f.read()
    eth = [p.strip().split("=", 1)[1] for p in extra_params if p.startswith("ethaddr=")]
    if eth:
        octets = [int(x, 16) for x in eth[-1].split(":")]
        octets[0] = (octets[0] & 0xFE) | 2
        for if_index in (1, 2):
            mac = list(octets)
            mac[3] = (mac[3] + if_index) & 0xFF
            text += f"wlanMacAddress.{if_index}=" + ":".join(f"{o:02x}" for o in mac) + "\n"
    volume_write(state, "/wlan-mib.conf", text)


def seed_calibrated_mib_for(state, argv):
    """seed_calibrated_mib for a unit started with `argv`: its "ethaddr" from the boot parameter
    file that "--bootparams" names, if any."""
    params = []
    if "--bootparams" in argv:
        path = argv[argv.index("--bootparams") + 1]
        if os.path.exists(path):
            with open(path) as f:
                params = f.read().splitlines()
    seed_calibrated_mib(state, params)


class Unit(Piped):
    """stationfw with its console on pipes: boot parameters of its own (`extra_params` after the
    address and logins), or with `bootparams=False` none but what `args` gives; no GNSS receiver
    and no air unless `args` give them (silent_args). A fresh state folder starts calibrated
    (seed_calibrated_mib) unless `calibrated` is false."""

    def __init__(self, program, state, extra_params=(), logins=True, args=(), env=None, bootparams=True,
                 calibrated=True):
        if calibrated:
            seed_calibrated_mib(state, extra_params)
        argv = [program, "--state", state]
        self.state = state
        # The V2X test build runs a small test application in place of the reference one.
        self.runs_application = "v2x_test" not in os.path.basename(program)
        self.address = None
        if bootparams:
            self.address = unit_address()
            argv += ["--bootparams", write_bootparams(state, self.address, extra_params, logins)]
        super().__init__([*argv, *silent_args(args)], env=env)

    def command(self, line, timeout=10, prompts=1):
        """Sends a console line (ended by LF, as a pipe does); what came until the next prompt, or
        the `prompts`th (a line ending in '?' prints its usage and the prompt before the LF's)."""
        start = len(self.out)
        self.send(line + "\n")
        self.read_until(PROMPT, start + len(line), timeout, count=prompts)
        return self.out[start:]

    def wait_ready(self, start=0, timeout=60):
        """Waits for the start-up's last console line, which comes after the shell has started and
        may land inside its first prompt, and for the reference application's last start-up line
        (it starts last and prints beside the shell), then for a prompt of its own: from then on
        the console's output is the shell's alone."""
        last = APP_STARTED if self.runs_application else BOOTED
        if not self.read_until(BOOTED, start, timeout) or not self.read_until(last, start, timeout):
            return False
        mark = self.out.index(last, start) + len(last)
        self.send("\n")
        return self.read_until(PROMPT, mark, timeout)

    def fds(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def volume_read(self, path):
        """A file of B: ("/nav-mib.conf"): through the unit's FTP server while it runs, else from
        its flash image (volume_read); its bytes, or None."""
        if self.alive():
            return ftp_get(self.address, "B:" + path)
        return volume_read(self.state, path)

    def volume_write(self, path, data):
        """Puts a file on B:: through the unit's FTP server while it runs (False when that
        fails), else into its flash image (volume_write)."""
        if self.alive():
            return ftp_put(self.address, "B:" + path, data)
        volume_write(self.state, path, data)
        return True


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


def ftp_get(address, path, port=21):
    """A file ("B:/boot.conf") of a running unit through its FTP server (curl): bytes, or None."""
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "30", "--user", f"{USER}:{PASSWORD}",
                        f"ftp://{address}:{port}/{path}"], capture_output=True)
    return r.stdout if r.returncode == 0 else None


def ftp_put(address, path, data, port=21):
    """Uploads a file ("B:/nav-accuracy", bytes or text) to a running unit (curl); True when the
    server took it whole."""
    if isinstance(data, str):
        data = data.encode()
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "30", "--ftp-create-dirs", "--user", f"{USER}:{PASSWORD}",
                        "-T", "-", f"ftp://{address}:{port}/{path}"], input=data, capture_output=True)
    return r.returncode == 0


def ftp_delete(address, path, port=21):
    """Deletes a file ("B:/nav-accuracy") of a running unit through its FTP server; True when
    it went."""
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "30", "--user", f"{USER}:{PASSWORD}", "-Q", f"DELE /{path}",
                        f"ftp://{address}:{port}/"], capture_output=True)
    return r.returncode == 0


def ftp_list(address):
    """curl's listing of the FTP root, or None when it fails."""
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "--user", f"{USER}:{PASSWORD}", "-l",
                        f"ftp://{address}/"], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


PANIC_BANNER = "************ ARM PANIC ************"   # the fatal report's first line


def report_failures(failures):
    """Prints each failure and their count; the script's exit status."""
    for f in failures:
        print("FAIL:", f)
    print("%d failed" % len(failures))
    return 1 if failures else 0


def console_report(text, tail=2500):
    """What a failure shows of a unit's console output: when the unit stopped on a fatal report,
    from the lines just above its banner (a failed check prints its condition there) to the end,
    the report's text and stack whole; else the last `tail` characters."""
    at = text.rfind(PANIC_BANNER)
    if at < 0:
        return text[-tail:]
    above = text[:at].rstrip("\r\n").split("\n")[-3:]
    return "\n".join(above) + "\n\n" + text[at:]


class Transcript:
    """A pexpect child's whole output (its `logfile_read`), so a failure shows what the unit
    printed, not only the last 100 characters that pexpect's exceptions carry."""

    def __init__(self):
        self.text = ""

    def write(self, data):
        self.text += data

    def flush(self):
        pass


def transcribed(child):
    """Records everything `child` (a pexpect spawn with an encoding) reads from now on."""
    child.logfile_read = Transcript()
    return child


def lost_unit_report(child, error):
    """The text for a pexpect time-out or end on a unit: the exception's head and the unit's
    console output (console_report), after reading what it still prints for up to a second."""
    import pexpect
    try:
        child.expect(pexpect.EOF, timeout=1)
    except (pexpect.TIMEOUT, pexpect.EOF, OSError):
        pass
    log = child.logfile_read
    text = log.text if isinstance(log, Transcript) else (child.before or "")
    return f"{str(error).splitlines()[0] if str(error) else type(error).__name__}\n--- console ---\n" + console_report(text)


def radio_start_faults(out):
    """What is wrong with the radio's start-up steps in a unit's console output (empty when they
    came in order and neither failed). The syslog's thread prints beside the start-up, so a log
    line may cut into a step's text, even between "... " and its "OK": a step counts as done
    when it came and its failure text did not."""
    at = [out.find(step) for step in RADIO_STEPS]
    faults = [f"missing: {step!r}" for step, i in zip(RADIO_STEPS, at) if i < 0]
    if not faults and at != sorted(at):
        faults.append(f"out of order: {at}")
    return faults + [f"failed: {text!r}" for text in RADIO_FAILED_STEPS if text in out]


def reply(unit, line, prefix, timeout=30):
    """Runs a console command; the first whole line from then on that holds `prefix` (from it
    on: the console's echo and the reply may share a line), or None."""
    mark = len(unit.out)
    unit.send(line + "\n")
    pattern = re.compile(re.escape(prefix) + r"[^\r\n]*(?=\r?\n)")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        m = pattern.search(unit.out, mark)
        if m:
            return m.group(0)
        unit.read_some(0.2)
    return None


def answer(unit, line, prefix, timeout=60):
    """reply(), with a RuntimeError and the console's tail when no reply comes."""
    line_got = reply(unit, line, prefix, timeout)
    if line_got is None:
        raise RuntimeError(f"no reply to {line!r}:\n{unit.out[-2000:]}")
    return line_got


def wait_radio_up(units, timeout=120):
    """Waits until each unit's console answers with a prompt of its own after the start-up, then
    judges its radio start-up by the steps' state (radio_start_faults), not by one literal line
    into which a log line may cut. A RuntimeError with the console's tail for a unit that did
    not start or whose radio did not."""
    for u in units:
        if not u.wait_ready(timeout=timeout):
            raise RuntimeError("a unit did not start:\n" + u.out[-3000:])
        faults = radio_start_faults(u.out)
        if faults:
            raise RuntimeError(f"a unit did not start its radio: {faults}\n" + u.out[-3000:])
