#!/usr/bin/env python3
"""The boundary between the firmware and the host.

Firmware code (every source of the tree outside sim/, tests/ and bench/) reaches the platform only through the kits' APIs in sim/*/include (tx_api.h,
chip_bus.h, nx_api.h, fat_api.h, ...): never a sim_*.h header, never a private header of sim/,
never a host-only system header. The check reads the compiler's own include tree (-H) for
every firmware source of compile_commands.json, so it sees what the compiler sees, and flags a
forbidden header wherever a firmware file includes it (directly or from one of its headers).
The tree leaves out a header that an earlier include already opened (pthread.h comes with
<memory>), so the include lines of every firmware file in the trees are read as well.

First the check proves itself on a probe that includes a sim/ header and a host-only one with a
firmware source's own compile command: a check that flags nothing there would pass any tree.

usage: boundary_test.py SOURCE_DIR BUILD_DIR
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# System headers that exist only on the host (POSIX threads, sockets, polling, the GNU C
# library's extensions); the firmware has the kernel, the IP stack and its own C library.
HOST_ONLY = {
    "pthread.h", "sys/socket.h", "poll.h", "sys/poll.h", "sys/epoll.h", "sys/select.h",
    "malloc.h", "stdio_ext.h", "netinet/in.h", "arpa/inet.h", "netdb.h", "sys/un.h",
    "sys/mman.h", "termios.h", "dlfcn.h", "semaphore.h", "execinfo.h", "sys/ioctl.h",
    "thread", "mutex", "condition_variable", "shared_mutex", "future",
}
# Options that produce output; the check only preprocesses.
DROP_WITH_ARG = {"-o", "-MF", "-MT", "-MQ"}
DROP = {"-c", "-MD", "-MMD"}
TREE_LINE = re.compile(r"^(\.+) (.*)$")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


class Boundary:
    def __init__(self, source_dir, build_dir):
        self.source = os.path.realpath(source_dir)
        self.build = os.path.realpath(build_dir)

    def firmware_file(self, path):
        """True for a file of the firmware's own: in the tree, but not sim/, tests/ or bench/.
        System headers and outside libraries' (asn1c's generated runtime among them) are not."""
        path = os.path.realpath(path)
        if path.startswith(self.build + os.sep) or not path.startswith(self.source + os.sep):
            return False
        top = os.path.relpath(path, self.source).split(os.sep)[0]
        return top not in ("sim", "tests", "bench", "build") and not top.startswith("build")

    def forbidden(self, path):
        """Why the firmware may not include `path`, or None."""
        real = os.path.realpath(path)
        if real.startswith(os.path.join(self.source, "sim") + os.sep):
            rel = os.path.relpath(real, self.source)
            parts = rel.split(os.sep)
            if os.path.basename(real).startswith("sim_"):
                return "a host-side header of sim/"
            if len(parts) != 4 or parts[2] != "include":
                return "a private header of sim/"
            return None
        if real.startswith(self.source + os.sep) or real.startswith(self.build + os.sep):
            return None
        for name in HOST_ONLY:
            if path.endswith("/" + name):
                return "a host-only header"
        return None

    def command(self, entry, source=None):
        args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
        out, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in DROP_WITH_ARG:
                skip = True
                continue
            if a in DROP or a == entry["file"] or (source and os.path.realpath(
                    os.path.join(entry["directory"], a)) == os.path.realpath(entry["file"])):
                continue
            out.append(a)
        return out + ["-E", "-H", "-o", os.devnull, source or entry["file"]]

    def leaks(self, entry, source=None, as_firmware=None):
        """(includer, header, reason) for each forbidden include in one translation unit, and
        the firmware files it opened."""
        root = os.path.realpath(source or entry["file"])
        run = subprocess.run(self.command(entry, source), cwd=entry["directory"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"preprocessing {root} failed:\n{run.stderr}")
        firmware = as_firmware or self.firmware_file
        stack = [root]   # stack[d] is the file at depth d
        found = []
        opened = {root} if firmware(root) else set()
        for line in run.stderr.splitlines():
            m = TREE_LINE.match(line)
            if not m:
                continue
            depth, header = len(m.group(1)), os.path.normpath(os.path.join(entry["directory"], m.group(2)))
            del stack[depth:]
            includer = stack[-1]
            stack.append(header)
            if firmware(header):
                opened.add(os.path.realpath(header))
            if firmware(includer):
                reason = self.forbidden(header)
                if reason:
                    found.append((includer, header, reason))
        return found, opened

    def text_leaks(self, path):
        """Forbidden names in the include lines of one firmware file."""
        with open(path, errors="replace") as f:
            names = INCLUDE_LINE.findall(f.read())
        return [(path, name, "a host-only header" if name in HOST_ONLY else "a host-side header of sim/")
                for name in names if name in HOST_ONLY or os.path.basename(name).startswith("sim_")]


def self_test(b, entries):
    """The probe: a firmware compile with a sim/ header and a host-only header in it."""
    entry = next(e for e in entries if e["file"].endswith("src/tarvel/base/cpu.cpp"))
    with tempfile.TemporaryDirectory() as tmp:
        probe = os.path.join(tmp, "probe.cpp")
        with open(probe, "w") as f:
            f.write('#include "tx_api.h"\n#include "chip_bus.h"\n#include "sim_cpu.h"\n'
                    "#include <pthread.h>\n#include <cstdio>\n")
        found, _ = b.leaks(entry, probe, as_firmware=lambda p: os.path.realpath(p) == os.path.realpath(probe))
    names = sorted(os.path.basename(h) for _, h, _ in found)
    if names != ["pthread.h", "sim_cpu.h"]:
        print(f"the check itself is broken: on the probe it flagged {names}, "
              "expected ['pthread.h', 'sim_cpu.h']")
        return False
    return True


def main():
    b = Boundary(sys.argv[1], sys.argv[2])
    with open(os.path.join(b.build, "compile_commands.json")) as f:
        entries = json.load(f)
    if not self_test(b, entries):
        return 1
    firmware = {}
    for e in entries:
        if b.firmware_file(e["file"]):
            firmware.setdefault(os.path.realpath(e["file"]), e)
    if len(firmware) < 50:
        print(f"only {len(firmware)} firmware sources in compile_commands.json: is the build complete?")
        return 1
    leaks, opened = set(), set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for found, files in pool.map(b.leaks, firmware.values()):
            leaks.update((os.path.realpath(i), os.path.basename(h), r) for i, h, r in found)
            opened |= files
    for path in opened:
        leaks.update((path, os.path.basename(h), r) for _, h, r in b.text_leaks(path))
    for includer, header, reason in sorted(leaks):
        print(f"{os.path.relpath(includer, b.source)} includes {header}: {reason}")
    print(f"{len(firmware)} firmware sources checked, {len(leaks)} forbidden includes")
    return 1 if leaks else 0


if __name__ == "__main__":
    sys.exit(main())
