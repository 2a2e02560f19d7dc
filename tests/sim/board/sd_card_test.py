#!/usr/bin/env python3
"""Volume A: on the SD card over SPI, judged by the host's own FAT tools: a unit formats a blank
card image on its first boot; files put over FTP come back byte for byte over FTP and through
mtools; fsck.fat accepts the image, also after a kill -9 in the middle of an upload (at most the
file being written is hurt, never a cross-link); files mcopy puts on the image appear over FTP;
the card's command trace shows the SD start-up sequence and the sectors moved per command.
"sd_fs_enable" 0, a missing image and an image holding no FAT leave A: unmounted (the last one
untouched)."""

import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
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


def fsck(image):
    r = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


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

        code, out = fsck(image)
        check(code == 0, "fsck.fat after the unit wrote", out)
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
        code, out = fsck(image)
        problems = [l for l in out.splitlines()[1:] if not l.startswith(image) and l.strip()]
        check("cross-linked" not in out.lower(), "no cross-linked clusters after the kill", out)
        check(all("partial.bin" in l or "Free cluster summary" in l or "Reclaim" in l or "unused clusters" in l
                  or "Auto-correcting" in l or "Leaving filesystem unchanged" in l or l.startswith("  ")
                  for l in problems), "nothing but the file being written hurt by the kill", out)
        r = subprocess.run(["mcopy", "-i", image, "-n", "::/data.bin", "-"], capture_output=True)
        check(r.stdout == data, "a file written before the kill is whole", len(r.stdout))

        # sd_fs_enable 0: no card traffic, no A:.
        os.remove(trace)
        unit = boot(program, state, params=["sd_fs_enable=0"], args=["--sd-trace", trace])
        try:
            listing = ftp_list(unit.address)
            check(listing is not None and "A:" not in listing.split(), "no A: with sd_fs_enable 0", listing)
            check(trace_lines(trace) == [], "no card traffic with sd_fs_enable 0", trace_lines(trace)[:5])
        finally:
            unit.stop()

        # A missing image is no card; an image of something else is left alone.
        other = os.path.join(tmp, "other.img")
        with open(other, "wb") as f:
            f.write(b"\x00" * 510 + b"\x55\xaa" + b"\x01" * (2 * 1024 * 1024 - 512))
        for what, args in (("a missing image", ["--sd-image", os.path.join(tmp, "none.img")]),
                           ("an image without FAT", ["--sd-image", other])):
            unit = boot(program, os.path.join(tmp, "u-" + what.split()[-1]), args=args)
            try:
                listing = ftp_list(unit.address)
                check(listing is not None and "A:" not in listing.split(), f"no A: with {what}", listing)
            finally:
                unit.stop()
        with open(other, "rb") as f:
            check(f.read(512)[:510] == b"\x00" * 510 and os.path.getsize(other) == 2 * 1024 * 1024,
                  "the image without FAT untouched")

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
