#!/usr/bin/python3
"""The module's IPv6 text routines against Python's ipaddress: a table of texts (compressed,
full, upper case, embedded IPv4, malformed) and random addresses with runs of zero groups, each
read by string_to_addr_v6 and written back by addr_to_string_v6 (RFC 5952), with
check_ipaddr_version's answer for "<text>/64".

Usage: netif_address_test.py PROBE"""

import ipaddress
import random
import subprocess
import sys

TABLE = [
    "::", "::1", "1::", "2001:db8::2", "2001:DB8::2", "2001:0db8:0000:0000:0000:0000:0000:0002",
    "fe80::ff:fe00:a01", "FE80::FF:FE00:B01", "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1",
    "2001:db8:0:1:1:1:1:1", "1:0:0:2:0:0:0:3", "ff02::1", "::ffff:0:0", "64:ff9b::192.0.2.33",
    "1:2:3:4:5:6:7:8", "1:2:3:4:5:6::8", "::2:3:4:5:6:7:8", "1:2:3:4:5:6:7::",
    # not IPv6
    "", ":", ":::", "1:::2", "1::2::3", "12345::", "g::1", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7",
    ":1:2:3:4:5:6:7", "1:2:3:4:5:6:7:", "::1.2.3", "::1.2.3.256", "1:2:3:4:5:6:7:1.2.3.4", "192.0.2.1",
    "2001:db8::/64", " ::1",
]


def parse(text):
    """The address ipaddress reads from the text, or None."""
    if text.strip() != text or "/" in text:
        return None
    try:
        return ipaddress.IPv6Address(text)
    except ValueError:
        return None


def version(text):
    head = (text + "/64").split("/", 1)[0]
    if parse(head):
        return "6"
    try:
        ipaddress.IPv4Address(head)
        return "4"
    except ValueError:
        return "0"


def rfc5952(packed):
    groups = [f"{(packed[i] << 8) | packed[i + 1]:x}" for i in range(0, 16, 2)]
    best, best_len, i = -1, 1, 0
    while i < 8:
        if groups[i] != "0":
            i += 1
            continue
        j = i
        while j < 8 and groups[j] == "0":
            j += 1
        if j - i > best_len:
            best, best_len = i, j - i
        i = j
    if best < 0:
        return ":".join(groups)
    return ":".join(groups[:best]) + "::" + ":".join(groups[best + best_len:])


def main():
    rng = random.Random(44)
    texts = list(TABLE)
    for _ in range(300):
        groups = [rng.choice([0, 0, 0, rng.randrange(1, 0x10000)]) for _ in range(8)]
        full = ":".join(f"{g:x}" for g in groups)
        texts.append(full if rng.random() < 0.5 else str(ipaddress.IPv6Address(full)).upper())
    out = subprocess.run([sys.argv[1]], input="\n".join(texts) + "\n", capture_output=True, text=True, check=True)
    lines = out.stdout.splitlines()
    failures = []
    if len(lines) != len(texts):
        failures.append(f"{len(lines)} answers for {len(texts)} texts")
    for text, line in zip(texts, lines):
        shown, got_version = line.rsplit(" ", 1)
        address = parse(text)
        want = rfc5952(address.packed) if address else "invalid"
        ok = shown == want and got_version == version(text)
        # Python's own compressed form agrees wherever it writes no embedded IPv4.
        if address and "." not in str(address):
            ok = ok and shown == str(address)
        if not ok:
            failures.append(f"{text!r}: got {line!r}, want {want!r} {version(text)}")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(texts) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
