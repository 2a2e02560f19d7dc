#!/usr/bin/env python3
"""The firmware defines no global C-linkage symbol that the host C library also defines: such a
definition would replace the host's own for every library the program links. And the program
binds its library symbols at load: a lazy binding saves the vector registers, and whatever key
material they last held, on the caller's stack."""

import re
import subprocess
import sys

# Symbols every executable defines, provided by the toolchain rather than by the firmware.
TOOLCHAIN = {"_init", "_fini", "_start", "_edata", "_end", "__bss_start", "__data_start", "data_start",
             "_IO_stdin_used", "__dso_handle", "__libc_csu_init", "__libc_csu_fini", "__TMC_END__",
             "_DYNAMIC", "_GLOBAL_OFFSET_TABLE_"}


def defined_globals(path, dynamic=False):
    args = ["nm", "--defined-only", "-g", "-P"] + (["-D"] if dynamic else []) + [path]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return {line.split()[0].split("@")[0] for line in out.splitlines() if line.strip()}


def copy_relocated(program):
    """Library data that a position-dependent program references is copied into it by the
    linker (a copy relocation): defined there, but still the library's own."""
    out = subprocess.run(["readelf", "-rW", program], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        if "R_X86_64_COPY" in line:
            names.add(line.split()[4].split("@")[0])
    return names


def c_library_static_part():
    """Functions the C library links into every program that calls them (libc_nonshared.a:
    atexit, pthread_atfork, ...): the library's own, defined in the program."""
    path = subprocess.run(["gcc", "-print-file-name=libc_nonshared.a"], capture_output=True, text=True,
                          check=True).stdout.strip()
    return defined_globals(path)


def host_c_libraries(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"=>\s*(\S+)", line)
        if m and re.search(r"/lib(c|m|pthread|dl|rt)\.so", m.group(1)):
            libs.append(m.group(1))
    return libs


def binds_at_load(program):
    out = subprocess.run(["readelf", "-dW", program], capture_output=True, text=True, check=True).stdout
    return any(re.search(r"\(FLAGS(_1)?\).*\bNOW\b", line) for line in out.splitlines())


def main():
    program = sys.argv[1]
    if not binds_at_load(program):
        print("FAIL: the program binds its library symbols lazily (not linked with -z now)")
        return 1
    ours = ({s for s in defined_globals(program) if not s.startswith("_Z")} - TOOLCHAIN - copy_relocated(program)
            - c_library_static_part())
    libs = host_c_libraries(program)
    if not libs:
        print("FAIL: no host C library found among the program's libraries")
        return 1
    clashes = set()
    for lib in libs:
        clashes |= ours & defined_globals(lib, dynamic=True)
    if clashes:
        print("FAIL: the program defines host C library symbols:", " ".join(sorted(clashes)))
        return 1
    print(f"checked {len(ours)} C-linkage symbols against {', '.join(libs)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
