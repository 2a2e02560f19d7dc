#!/usr/bin/env python3
"""Volume A: on the SD card over SPI, judged by the host's own FAT tools: a unit formats a blank
card image on its first boot; files put over FTP come back byte for byte over FTP and through
mtools; fsck.fat accepts the image, also after a kill -9 in the middle of an upload once the
next boot has mounted the card (nothing lost, the files written before whole); files mcopy puts
on the image appear over FTP; the card's command trace shows the SD start-up sequence and the
sectors moved per command. "sd_fs_enable" 0, a missing image, an image holding no FAT (or ext4),
one that is not a whole number of MiB and one another running unit holds leave A: unmounted
(the first ones untouched, with a log line or a launcher line saying why); a FAT32 card whose
first sector is lost mounts from its copy; a read-only image mounts write-protected; "file -w"
on a full card fails."""

import hashlib
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from fat_tools import fsck  # noqa: E402
from stationfw_unit import PASSWORD, USER, Unit, ftp_list  # noqa: E402

STARTUP = ["CMD0", "CMD8", "CMD55", "ACMD41", "CMD58", "CMD9", "CMD10", "CMD16"]


def curl(args, timeout=120):
    return subprocess.run(["curl", "-s", "-S", "--max-time", str(timeout), "--user", f"{USER}:{PASSWORD}", *args],
                          capture_output=True)


def boot(program, state, params=(), args=()):
    unit = Unit(program, state, extra_params=list(params), args=list(args))
    if not unit.wait_ready(timeout=120):
        unit.stop()
        raise SystemExit("the unit did not boot:\n" + unit.out[-3000:])
    return unit




def sha(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def trace_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def sectors_moved(lines, single, multi):
    """Sectors the commands moved: one per `single` command, a run's count for `multi`."""
    n = 0
    run = False
    for line in lines:
        name = line.split()[0]
        if name == single:
            n += 1
        elif name == multi:
            run = True
        elif run and "blocks=" in line:
            n += int(line.rsplit("=", 1)[1])
            run = False
    return n


def main():
    program = sys.argv[1]
    failures = []

    def check(ok, what, detail=""):
        if not ok:
            failures.append(what + ("\n" + str(detail)[-3000:] if detail else ""))

    with tempfile.TemporaryDirectory() as tmp:
        state = os.path.join(tmp, "unit")
        trace = os.path.join(tmp, "trace.txt")
        image = os.path.join(state, "sd.img")
        data = random.Random(55).randbytes(300000)
        source = os.path.join(tmp, "source.bin")
        with open(source, "wb") as f:
            f.write(data)

        # First boot: a blank card, formatted FAT32 by the unit.
        unit = boot(program, state, args=["--sd-trace", trace, "--sd-size", "40"])
        try:
            names = [l.split()[0] for l in trace_lines(trace)]
            check(names[:len(STARTUP) + 2] == STARTUP[:4] + ["CMD55", "ACMD41"] + STARTUP[4:],
                  "the card's start-up sequence", names[:12])
            listing = ftp_list(unit.address)
            check(listing is not None and "A:" in listing.split(), "A: in the FTP root", listing)

            mark = len(trace_lines(trace))
            r = curl(["-T", source, f"ftp://{unit.address}/A:/data.bin"])
            check(r.returncode == 0, "FTP put to A:", r.stderr)
            written = sectors_moved(trace_lines(trace)[mark:], "CMD24", "CMD25")
            need = (len(data) + 511) // 512
            check(need <= written <= need + 64, f"sectors written for {need} data sectors", written)
            r = curl(["--ftp-create-dirs", "-T", source, f"ftp://{unit.address}/A:/Sub%20Folder/a%20long%20name.bin"])
            check(r.returncode == 0, "FTP put with a long name in a new folder", r.stderr)
            mark = len(trace_lines(trace))
            r = curl([f"ftp://{unit.address}/A:/data.bin"])
            check(r.returncode == 0 and r.stdout == data, "FTP get from A: byte for byte", len(r.stdout))
            read = sectors_moved(trace_lines(trace)[mark:], "CMD17", "CMD18")
            check(need <= read <= need + 64, f"sectors read for {need} data sectors", read)
        finally:
            unit.stop()

        clean, _, _, out = fsck(image)
        check(clean, "fsck.fat after the unit wrote", out)
        r = subprocess.run(["mdir", "-i", image, "-b", "::/", "::/Sub Folder"], capture_output=True, text=True)
        check("::/data.bin" in r.stdout and "::/Sub Folder/a long name.bin" in r.stdout, "mdir lists the files",
              r.stdout + r.stderr)
        for name in ("::/data.bin", "::/Sub Folder/a long name.bin"):
            r = subprocess.run(["mcopy", "-i", image, "-n", name, "-"], capture_output=True)
            check(r.returncode == 0 and r.stdout == data, f"mcopy reads back {name}", len(r.stdout))
        host_text = b"put on the card by the host\n" * 50
        host_file = os.path.join(tmp, "host.txt")
        with open(host_file, "wb") as f:
            f.write(host_text)
        r = subprocess.run(["mcopy", "-i", image, host_file, "::/From The Host.txt"], capture_output=True, text=True)
        check(r.returncode == 0, "mcopy onto the image", r.stderr)

        # Second boot: the card mounts as it is; what mcopy put there is read over FTP.
        unit = boot(program, state, args=["--sd-trace", trace])
        try:
            r = curl(["-l", f"ftp://{unit.address}/A:/"])
            listing = [l.strip() for l in r.stdout.decode(errors="replace").splitlines()]
            check("From The Host.txt" in listing and "data.bin" in listing, "the host's file in A:'s listing", listing)
            r = curl([f"ftp://{unit.address}/A:/From%20The%20Host.txt"])
            check(r.stdout == host_text, "the host's file over FTP", r.stdout[:100])

            # A kill -9 in the middle of an upload: only the file being written may be hurt.
            big = random.Random(7).randbytes(3_000_000)
            big_source = os.path.join(tmp, "big.bin")
            with open(big_source, "wb") as f:
                f.write(big)
            mark = len(trace_lines(trace))
            upload = subprocess.Popen(["curl", "-s", "--max-time", "120", "--user", f"{USER}:{PASSWORD}", "-T",
                                       big_source, f"ftp://{unit.address}/A:/partial.bin"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and sectors_moved(trace_lines(trace)[mark:], "CMD24", "CMD25") < 600:
                time.sleep(0.05)
            unit.proc.kill()
            upload.wait()
        finally:
            unit.stop()
        # The next boot's mount finishes what the kill cut short.
        unit = boot(program, state)
        unit.stop()
        clean, _, _, out = fsck(image)
        check(clean, "fsck.fat after the kill and the next mount", out)
        r = subprocess.run(["mcopy", "-i", image, "-n", "::/data.bin", "-"], capture_output=True)
        check(r.stdout == data, "a file written before the kill is whole", len(r.stdout))
        r = subprocess.run(["mcopy", "-i", image, "-n", "::/partial.bin", "-"], capture_output=True)
        check(r.returncode != 0 or big.startswith(r.stdout), "the upload cut short holds its start or is gone",
              len(r.stdout))

        # sd_fs_enable 0: no card traffic, no A:.
        os.remove(trace)
        unit = boot(program, state, params=["sd_fs_enable=0"], args=["--sd-trace", trace])
        try:
            listing = ftp_list(unit.address)
            check(listing is not None and "A:" not in listing.split(), "no A: with sd_fs_enable 0", listing)
            check(trace_lines(trace) == [], "no card traffic with sd_fs_enable 0", trace_lines(trace)[:5])
        finally:
            unit.stop()

        # Cards that do not mount: each is left as it is, and a line says why.
        other = os.path.join(tmp, "other.img")
        with open(other, "wb") as f:
            f.write(b"\x00" * 510 + b"\x55\xaa" + b"\x01" * (2 * 1024 * 1024 - 512))
        ext4 = os.path.join(tmp, "ext4.img")
        subprocess.run(["truncate", "-s", "8M", ext4], check=True)
        subprocess.run(["mkfs.ext4", "-q", "-F", ext4], check=True)
        odd = os.path.join(tmp, "odd.img")
        with open(odd, "wb") as f:
            f.write(b"\x00" * (3 * 1024 * 1024 + 4096))
        not_fat = "SD card not mounted (20): it holds no FAT file system and is not blank; left as it is"
        for what, image_arg, said in (("a missing image", os.path.join(tmp, "none.img"), "no SD card: cannot open"),
                                      ("an image without FAT", other, not_fat),
                                      ("an ext4 image", ext4, not_fat),
                                      ("an image of 3 MiB and 4 KiB", odd, "not a whole number of MiB")):
            before = sha(image_arg)
            unit = boot(program, os.path.join(tmp, "u-" + what.split()[-2]), args=["--sd-image", image_arg])
            try:
                listing = ftp_list(unit.address)
                check(listing is not None and "A:" not in listing.split(), f"no A: with {what}", listing)
                check(said in unit.out, f"the unit says why with {what}: {said!r}", unit.out[-3000:])
            finally:
                unit.stop()
            check(sha(image_arg) == before, f"{what} untouched")

        # A FAT32 card whose first sector is lost mounts from its copy (sector 6), as fsck.fat
        # mends it: its files stay.
        lost = os.path.join(tmp, "lost.img")
        subprocess.run(["truncate", "-s", "40M", lost], check=True)
        subprocess.run(["mkfs.fat", "-F", "32", lost], check=True, capture_output=True)
        subprocess.run(["mcopy", "-i", lost, source, "::/kept.bin"], check=True)
        with open(lost, "r+b") as f:
            f.write(b"\x00" * 512)
        unit = boot(program, os.path.join(tmp, "u-lost"), args=["--sd-image", lost])
        try:
            r = curl([f"ftp://{unit.address}/A:/kept.bin"])
            check(r.returncode == 0 and r.stdout == data, "a card whose boot sector was lost mounts", r.stderr)
        finally:
            unit.stop()
        clean, _, _, out = fsck(lost)
        check(clean, "fsck.fat on the mended card", out)

        # One image, one running unit: a second unit is refused the card while the first runs.
        shared = os.path.join(tmp, "shared.img")
        first = boot(program, os.path.join(tmp, "u-first"), args=["--sd-image", shared, "--sd-size", "40"])
        try:
            second = boot(program, os.path.join(tmp, "u-second"), args=["--sd-image", shared])
            try:
                listing = ftp_list(second.address)
                check(listing is not None and "A:" not in listing.split(), "no A: on the second unit", listing)
                check("is in use by another running unit" in second.out, "the second unit says why",
                      second.out[-3000:])
            finally:
                second.stop()
            listing = ftp_list(first.address)
            check(listing is not None and "A:" in listing.split(), "the first unit keeps its A:", listing)
        finally:
            first.stop()

        # A read-only image is a write-protected card: read, never written.
        os.chmod(lost, 0o444)
        before = sha(lost)
        unit = boot(program, os.path.join(tmp, "u-readonly"), args=["--sd-image", lost])
        try:
            check("the card is write-protected" in unit.out, "the unit says the card is write-protected",
                  unit.out[-3000:])
            r = curl([f"ftp://{unit.address}/A:/kept.bin"])
            check(r.returncode == 0 and r.stdout == data, "a write-protected card is read", r.stderr)
            r = curl(["-T", source, f"ftp://{unit.address}/A:/refused.bin"])
            check(r.returncode != 0, "a write-protected card takes no upload", r.stderr)
        finally:
            unit.stop()
        check(sha(lost) == before, "the read-only image untouched")

        # A full card: "file -w" fails as a command (its data would not fit).
        full = os.path.join(tmp, "full.img")
        subprocess.run(["truncate", "-s", "4M", full], check=True)
        subprocess.run(["mkfs.fat", "-F", "16", "-s", "1", full], check=True, capture_output=True)
        filler = os.path.join(tmp, "filler.bin")
        with open(filler, "wb") as f:
            f.write(b"\xaa" * fsck(full)[1])
        subprocess.run(["mcopy", "-i", full, filler, "::/filler.bin"], check=True)
        unit = boot(program, os.path.join(tmp, "u-full"), args=["--sd-image", full])
        try:
            opened = re.search(r"Open file:A:/note.txt, fd:(\d+)", unit.command("file -o A:/note.txt 0"))
            check(opened is not None, "file -o on a full card", unit.out[-1000:])
            out = unit.command(f"file -w {opened.group(1) if opened else 0} this-does-not-fit")
            check("write file:" not in out and "Failure" in out, "file -w on a full card fails", out)
        finally:
            unit.stop()

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
