#!/usr/bin/env python3
"""Power cuts on a FAT volume: kills a unit (kill -9) at random moments while it writes, a given
number of times, and judges the volume after every kill by the host's tools.

Two writers run at once until the kill: FTP (curl: STOR, APPE and DELE of files of up to 2 MB on
A:, 150 KB on B:, within a share of the volume) and the console (file -o / -w / -c sessions,
file -d, file -cp, and MIB saves, which land on B:). Every operation the unit acknowledged
(curl's success: 226 after the close; a console command's done line) is kept in a model of the
volume's files; on B: the MIB files are judged too (a save writes NAME.tmp, copies NAME to
NAME.bak and replaces NAME with NAME.tmp: NAME is always whole). After each kill the unit boots again (its mount finishes
what the kill cut short) and is stopped while idle; then `fsck.fat -n` must find the image clean
(no lost cluster, the free count right, which the unit's own "fs stat" must match too) and
mtools must read every file with the SHA-256 of its acknowledged content, a file written when
the kill came as before that operation or after it (an upload or copy: its start).

Usage: fat_kill.py PROGRAM [--kills N] [--volume A|B] [--seed S] [--keep DIR]
The figures (kills, fsck results, lost clusters, files checked) are printed at the end.

A volume is a row of VOLUMES: its drive, its console volume number, the sizes its uploads take
and the share of it the writers' files may fill, and how its FAT image is taken out of the state
folder for the judges (A:, the SD card, is the image file itself; B: is the flash's file-system
area in nor.bin)."""

import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from fat_tools import fsck  # noqa: E402
from stationfw_unit import PASSWORD, USER, Unit, volume_image  # noqa: E402

TOOLS_ENV = dict(os.environ, LC_ALL="C.UTF-8")


class SdCardVolume:
    """A: is the SD card: its image is the state folder's sd.img as it is."""
    drive = "A"
    number = 0
    unit_args = ("--sd-size", "64")
    sizes = (0, 1, 700, 5000, 40000, 300000, 2000000)
    budget = 32 << 20
    mib_files = False   # the MIB saves land on B:

    def image(self, state, scratch):
        return os.path.join(state, "sd.img")


class FlashVolume:
    """B: is a FAT12 volume of 1.8 MB on the NOR flash: its image is the flash's file-system area
    as the unit's next start finds it (scripts/flash-volume: a flash block rewrite that a kill
    left pending finished, nor.bin itself untouched). The unit keeps files of its own there (its
    reset counts), which are judged by fsck.fat only."""
    drive = "B"
    number = 1
    unit_args = ()
    sizes = (0, 1, 700, 5000, 40000, 150000)
    budget = 1 << 20
    mib_files = True
    unit_files = ("reset_reason.stats", "reset_reason.stats.bak", "reset_reason.stats.tmp")

    def image(self, state, scratch):
        image = os.path.join(scratch, "b.img")
        volume_image(state, image)
        return image


VOLUMES = {"A": SdCardVolume(), "B": FlashVolume()}
MIB_MODULES = {"wlan": "wlan-mib.conf", "nav": "nav-mib.conf"}

# Names the writers take: FTP any of them, the console those without a space (its words).
NAMES = ["alpha.bin", "Beta Log.txt", "été.txt", "gamma.dat", "a rather long name for a file.bin",
         "Sub Folder/delta.bin", "Sub Folder/epsilon file.txt", "zeta.cfg", "eta.log", "theta.bin"]
CONSOLE_NAMES = [n for n in NAMES if " " not in n]


def digest(data):
    return hashlib.sha256(data).hexdigest() if data is not None else "absent"


class Model:
    """The files as the unit acknowledged them (None: absent), and the operations under way."""

    def __init__(self):
        self.files = {n: None for n in NAMES}
        self.lock = threading.Lock()
        self.busy = set()
        self.in_flight = {}     # name -> the states it may be found in besides its own
        self.acked = {}         # operation kind -> count

    def take(self, rng, names):
        with self.lock:
            free = [n for n in names if n not in self.busy]
            if not free:
                return None
            name = rng.choice(free)
            self.busy.add(name)
            return name

    def start(self, name, possible):
        """An operation on `name` begins: it may end up in any of `possible` (a predicate)."""
        with self.lock:
            self.in_flight[name] = possible

    def done(self, name, kind, content):
        with self.lock:
            self.files[name] = content
            self.in_flight.pop(name, None)
        self.count(kind)

    def count(self, kind):
        if kind is None:
            return
        with self.lock:
            self.acked[kind] = self.acked.get(kind, 0) + 1

    def release(self, name):
        with self.lock:
            self.busy.discard(name)

    def fits(self, name, size, budget):
        """`name` may hold `size` bytes within the budget beside the other files."""
        with self.lock:
            return sum(len(d or b"") for n, d in self.files.items() if n != name) + size <= budget


def prefix_of(new, floor=b""):
    """A file being written: anything from `floor` (its start, kept) on toward `new`."""
    return lambda found: found is not None and len(found) >= len(floor) and new.startswith(found)


class Writers:
    """The two writers: FTP and the console, until the unit dies."""

    def __init__(self, unit, volume, model, rng, scratch):
        self.unit, self.volume, self.model, self.rng, self.scratch = unit, volume, model, rng, scratch
        self.stop = threading.Event()
        self.errors = []

    def url(self, name):
        return f"ftp://{self.unit.address}/{self.volume.drive}:/" + urllib.parse.quote(name)

    def curl(self, args):
        return subprocess.run(["curl", "-s", "-S", "--max-time", "60", "--ftp-create-dirs", "--user",
                               f"{USER}:{PASSWORD}", *args], capture_output=True)

    def ftp(self):
        n = 0
        while not self.stop.is_set():
            name = self.model.take(self.rng, NAMES)
            if not name:
                time.sleep(0.01)
                continue
            old = self.model.files[name]
            kind = self.rng.choice(["STOR", "STOR", "APPE", "DELE"])
            size = self.rng.choice(self.volume.sizes)
            if kind == "APPE" and not self.model.fits(name, len(old or b"") + size, self.volume.budget):
                kind = "STOR"
            if kind == "STOR" and not self.model.fits(name, size, self.volume.budget):
                kind = "DELE"
            try:
                if kind == "DELE":
                    if old is None:
                        continue
                    self.model.start(name, lambda found, old=old: found in (None, old))
                    r = self.curl([f"ftp://{self.unit.address}/", "-Q", f"DELE /{self.volume.drive}:/{name}"])
                    new = None
                else:
                    data = self.rng.randbytes(size)
                    source = os.path.join(self.scratch, f"up{n}")
                    n += 1
                    with open(source, "wb") as f:
                        f.write(data)
                    base = (old or b"") if kind == "APPE" else b""
                    new = base + data
                    possible = prefix_of(new, base)
                    self.model.start(name, lambda found, old=old, possible=possible: found == old or possible(found))
                    r = self.curl(["-T", source, *(["--append"] if kind == "APPE" else []), self.url(name)])
                    os.remove(source)
                if r.returncode == 0:
                    self.model.done(name, kind, new)
                elif not self.stop.is_set():
                    self.errors.append(f"FTP {kind} {name} failed on a live unit: {r.stderr.decode(errors='replace')}")
                    self.stop.set()
            finally:
                self.model.release(name)

    def console(self):
        while not self.stop.is_set():
            what = self.rng.choice(["session", "session", "delete", "copy", "mib"])
            if what == "mib":
                if not self.mib_save(self.rng.choice(sorted(MIB_MODULES))):
                    return
                continue
            name = self.model.take(self.rng, CONSOLE_NAMES)
            if not name:
                time.sleep(0.01)
                continue
            try:
                if what == "session":
                    self.session(name)
                elif what == "delete":
                    self.delete(name)
                else:
                    self.copy(name)
            finally:
                self.model.release(name)

    def command(self, line, done):
        """Sends a console line; true when its done text came (the unit acknowledged it)."""
        if self.stop.is_set() or not self.unit.alive():
            return False
        try:
            out = self.unit.command(line, timeout=60)
        except (BrokenPipeError, OSError):
            return False
        if done in out:
            return True
        if not self.stop.is_set():
            self.errors.append(f"console {line!r}: no {done!r} from a live unit:\n{out[-1000:]}")
            self.stop.set()
        return False

    def path(self, name):
        return f"{self.volume.drive}:/{name}"

    def mib_save(self, module):
        """A MIB save; on B: its files go through the model. False when the unit did not
        acknowledge it."""
        name = MIB_MODULES[module]
        saved = self.volume.mib_files and self.model.files.get(name)
        if saved:
            partial = lambda found, saved=saved: found is None or saved.startswith(found)  # noqa: E731
            for n in (name + ".bak", name + ".tmp"):
                self.model.start(n, partial)
        if not self.command(f"mibconf save {module}", f"Saving Done, to {module} module"):
            return False
        if saved:
            self.model.done(name + ".bak", "MIB save", saved)
            self.model.done(name + ".tmp", None, None)
        else:
            self.model.count("MIB save")
        return True

    def session(self, name):
        old = self.model.files[name]
        content = bytearray(old or b"")
        self.model.start(name, lambda found, old=old: found in (old, b"") if old is None else found == old)
        mark = len(self.unit.out)
        if not self.command(f"file -o {self.path(name)} {self.volume.number}", "Open file:"):
            return
        fd = re.search(r"Open file:[^\r\n]*fd:(\d+)", self.unit.out[mark:]).group(1)
        self.model.done(name, "console open", bytes(content))
        pos = 0
        for _ in range(self.rng.randint(1, 6)):
            text = "".join(self.rng.choice("abcdefghijklmnopqrstuvwxyz0123456789-") for _ in range(self.rng.randint(1, 300)))
            before = bytes(content)
            piece = text.encode() + b"\0"
            content[pos:pos + len(piece)] = piece
            after = bytes(content)
            self.model.start(name, lambda found, before=before, after=after: found in (before, after))
            if not self.command(f"file -w {fd} {text}", f"write file:{fd}, length:{len(text)}"):
                return
            self.model.done(name, "console write", after)
            pos += len(piece)
        self.command(f"file -c {fd}", f"close file:{fd}")

    def delete(self, name):
        old = self.model.files[name]
        if old is None:
            return
        self.model.start(name, lambda found, old=old: found in (None, old))
        if self.command(f"file -d {self.path(name)}", "delete file success"):
            self.model.done(name, "console delete", None)

    def copy(self, name):
        source = self.model.take(self.rng, [n for n in CONSOLE_NAMES if n != name and self.model.files[n] is not None])
        if not source:
            return
        try:
            data, old = self.model.files[source], self.model.files[name]
            if not self.model.fits(name, len(data), self.volume.budget):
                return
            self.model.start(name, lambda found, old=old, data=data: found == old or prefix_of(data)(found))
            if self.command(f"file -cp {self.path(source)} {self.path(name)}", "Copy done"):
                self.model.done(name, "console copy", data)
        finally:
            self.model.release(source)


def read_volume(image):
    """Every file on the image by name (mtools: folders end in "/"), with its content; a file
    mcopy cannot read holds None."""
    r = subprocess.run(["mdir", "-/", "-b", "-a", "-i", image, "::/"], capture_output=True, env=TOOLS_ENV)
    files = {}
    for path in r.stdout.decode(errors="replace").splitlines():
        if not path.startswith("::/") or path.endswith("/"):
            continue
        got = subprocess.run(["mcopy", "-n", "-i", image, path, "-"], capture_output=True, env=TOOLS_ENV)
        files[path[3:]] = got.stdout if got.returncode == 0 else None
    return files


def unit_free(unit, number):
    out = unit.command(f"fs stat {number}")
    size, free = re.search(r"Block Size\s+(\d+)", out), re.search(r"Num Block Free\s+(\d+)", out)
    return int(size.group(1)) * int(free.group(1)) if size and free else None


def mib_contents(boot, volume, scratch):
    """The MIB files a save writes on the volume, by name (a save writes the same text while
    nothing changes): each module saved twice, so its .bak holds that text too."""
    unit = boot()
    for module in sorted(MIB_MODULES):
        for _ in range(2):
            if f"Saving Done, to {module} module" not in unit.command(f"mibconf save {module}", timeout=60):
                unit.stop()
                raise SystemExit(f"the first MIB save of {module} failed")
    unit.stop()
    found = read_volume(volume.image(unit.state, scratch))
    files = {}
    for name in MIB_MODULES.values():
        if not found.get(name) or found.get(name + ".bak") != found[name] or name + ".tmp" in found:
            raise SystemExit(f"the MIB saves left {name} and its copies unlike each other")
        files.update({name: found[name], name + ".bak": found[name], name + ".tmp": None})
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program")
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--volume", default="A", choices=sorted(VOLUMES))
    parser.add_argument("--seed", type=int, default=65)
    parser.add_argument("--keep", help="a folder to keep the state in on a failure")
    args = parser.parse_args()
    volume = VOLUMES[args.volume]
    rng = random.Random(args.seed)
    model = Model()
    figures = {"clean": 0, "clean before mount": 0, "lost": 0, "files": 0, "in flight": 0, "free right": 0}
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        state, scratch = os.path.join(tmp, "unit"), os.path.join(tmp, "scratch")
        os.makedirs(scratch)

        def boot():
            unit = Unit(args.program, state, args=list(volume.unit_args))
            if not unit.wait_ready(timeout=180):
                unit.stop()
                raise SystemExit("the unit did not boot:\n" + unit.out[-3000:])
            return unit

        if volume.mib_files:
            model.files.update(mib_contents(boot, volume, scratch))
        for kill in range(1, args.kills + 1):
            # Writes until a kill at a random moment.
            unit = boot()
            writers = Writers(unit, volume, model, rng, scratch)
            threads = [threading.Thread(target=writers.ftp), threading.Thread(target=writers.console)]
            for t in threads:
                t.start()
            time.sleep(rng.uniform(0.3, 6.0))
            writers.stop.set()   # from here on a failing operation is the kill's
            unit.proc.kill()
            for t in threads:
                t.join()
            unit.stop()
            failures += [f"kill {kill}: {e}" for e in writers.errors]
            image = volume.image(state, scratch)
            figures["clean before mount"] += fsck(image)[0]

            # The next boot's mount, then the judges on the image with the unit stopped.
            unit = boot()
            free_seen = unit_free(unit, volume.number)
            unit.stop()
            image = volume.image(state, scratch)
            clean, free, lost, out = fsck(image)
            figures["clean"] += clean
            figures["lost"] += lost
            figures["free right"] += free_seen == free
            if not clean:
                failures.append(f"kill {kill}: fsck.fat:\n{out}")
            if free_seen != free:
                failures.append(f"kill {kill}: the unit counts {free_seen} bytes free, fsck.fat {free}")
            found = read_volume(image)
            for name in model.files:
                got = found.get(name)
                possible = model.in_flight.get(name)
                if digest(got) == digest(model.files[name]):
                    pass
                elif possible and possible(got):
                    model.files[name] = got   # the operation cut short, as the volume now holds it
                else:
                    failures.append(f"kill {kill}: {name} holds {digest(got)[:16]} ({len(got or b'')} bytes), "
                                    f"acknowledged {digest(model.files[name])[:16]} "
                                    f"({len(model.files[name] or b'')} bytes){' (in flight)' if possible else ''}")
                figures["files"] += model.files[name] is not None
            figures["in flight"] += len(model.in_flight)
            model.in_flight.clear()
            extra = sorted(set(found) - set(model.files) - set(getattr(volume, "unit_files", ())))
            if extra:
                failures.append(f"kill {kill}: files nobody wrote: {extra}")
            print(f"kill {kill}: fsck {'clean' if clean else 'NOT clean'}, {len(found)} files, "
                  f"free {free} bytes", flush=True)
            if failures:
                break
        if failures and args.keep:
            shutil.copytree(state, args.keep, dirs_exist_ok=True)

    acked = sum(model.acked.values())
    print(f"\nvolume {volume.drive}: {kill} kills at random moments of the writes")
    print(f"operations acknowledged: {acked} (" + ", ".join(f"{k} {v}" for k, v in sorted(model.acked.items())) + ")")
    print(f"operations in flight at the kills: {figures['in flight']}")
    print(f"after each kill and the next mount: fsck.fat clean {figures['clean']}/{kill}, "
          f"lost clusters {figures['lost']}, free count right {figures['free right']}/{kill}")
    print(f"files checked by SHA-256: {figures['files']}")
    print(f"right after the kills, before any mount: fsck.fat clean {figures['clean before mount']}/{kill}")
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
