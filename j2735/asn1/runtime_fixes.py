#!/usr/bin/env python3
"""Makes the asn1c runtime's undefined operations defined, in the generated copy of it: the same
results on this compiler, so the undefined-behaviour sanitizer can watch the runtime as it watches
the layer. Each fix names its file and the exact text it replaces; a text that is missing (another
asn1c) fails the generation rather than leaving the operation as it was.

Usage: runtime_fixes.py SRC_DIR"""

import pathlib
import sys

# (file, the runtime's text, the defined form)
FIXES = [
    # A negative value's bytes shifted into a signed long.
    ("INTEGER.c",
     "\tif((*b >> 7)) l = -1; else l = 0;\n\n\t/* Conversion engine */\n\tfor(; b < end; b++)\n\t\tl = (l << 8) | *b;\n",
     "\tif((*b >> 7)) l = -1; else l = 0;\n\n\t/* Conversion engine */\n\tfor(; b < end; b++)\n"
     "\t\tl = (long)(((unsigned long)l << 8) | *b);\n"),
    # A byte shifted into the sign bit of an int, on the way to an unsigned accumulator.
    ("per_support.c",
     "\t\taccum = ((buf[0] << 24) + (buf[1] << 16)\n",
     "\t\taccum = (((uint32_t)buf[0] << 24) + (buf[1] << 16)\n"),
    ("per_support.c",
     "\t\taccum  = per_get_few_bits(&tpd, nbits - 24) << 24;\n",
     "\t\taccum  = (uint32_t)per_get_few_bits(&tpd, nbits - 24) << 24;\n"),
    # An empty chunk of an open type read to the end of a buffer not yet allocated.
    ("per_opentype.c",
     "\t\tif(per_get_many_bits(pd, buf + bufLen, 0, chunk_bytes << 3)) {\n",
     "\t\tif(chunk_bytes && per_get_many_bits(pd, buf + bufLen, 0, chunk_bytes << 3)) {\n"),
]


def main():
    src = pathlib.Path(sys.argv[1])
    for name, old, new in FIXES:
        path = src / name
        text = path.read_text()
        if text.count(old) != 1:
            sys.exit(f"runtime_fixes: {name}: the text to fix is not there once")
        path.write_text(text.replace(old, new))


if __name__ == "__main__":
    main()
