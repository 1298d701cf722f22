#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/.

    tests/fuzz/make-seeds.py build/bin/dtmgrid

The survey seeds are small coordinate files with a cell size answer on the
first line; the database seeds are databases built from some of them by the
dtmgrid binary, and damaged copies of those, each behind the four bytes of
the database target's options (exponent, flags, step answers).
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

SURVEYS = {
    # The worked build: three points, cell size 10.
    "worked": "10\n1,3.2,1.5,10\n2,97.9,88,12\n3,50,40,11\n0,0,0,0\n",
    "proposed-crlf": "proposed\r\n1,0,0,5\r\n2,30,0,6\r\n3,0,20,7\r\n4,30,20,8\r\n5,15,10,9\r\n0,0,0,0\r\n",
    "blanks-tabs": "2.5\n1 -3.5 -1.25 100\n2\t7.5\t4\t101\n  3 , 2 , 9 , 99.5\n\n4,,8,98\n0 0 0 0\n",
    "bom-words": "5\n\ufeff1,10,10,abc\n2,20,25,12.5\n3,x,12,1e2\n0,0,0,0\n",
    "fault": "!300 10\n1,3.2,1.5,10\n2,97.9,88,12\n3,50,40,11\n4,12,61,13\n0,0,0,0\n",
    "no-terminator": "10\n1,3.2,1.5,10\n2,97.9,88,12\n",
    "first-id-zero": "1\n0,1,1,1\n7,3,4,2\n0,0,0,0\n9,9,9,9\n",
    "fraction-id": "4\n2.5,0,0,1\n3.5,8,8,2\n-7,4,2,3\n2147483647,1,7,4\n0,0,0,0\n",
    "big-id": "4\n1,0,0,1\n3e10,8,8,2\n0,0,0,0\n",
    "identical": "1\n1,5,5,5\n2,5,5,5\n3,5,5,5\n0,0,0,0\n",
    "collinear": "proposed\n1,0,0,1\n2,1,1,2\n3,2,2,3\n4,3,3,4\n0,0,0,0\n",
    "far": "1e14\n1,-1e15,-1e15,1e300\n2,1e15,1e15,-1e300\n0,0,0,0\n",
    "tiny-cell": "1e-300\n1,0,0,1\n2,1,1,2\n0,0,0,0\n",
    "cell-words": "ten\n1,0,0,1\n2,1,1,2\n0,0,0,0\n",
    "old-mac": "3\r1,0,0,1\r2,9,9,2\r3,4,7,3\r0,0,0,0\r",
    "open-first": "@10\n1,3.2,1.5,10\n2,97.9,88,12\n3,50,40,11\n0,0,0,0\n",
    "open-first-fails": "!150 @2.5\n1,0,0,1\n2,30,0,6\n3,0,20,7\n0,0,0,0\n",
    "comma-end": "2\n1,0,0,1,\n2,6,4,2,\n3,2,8,3,\n0,0,0,0,\n",
    # Fields that are not numbers: a letter for a digit in a point number
    # (read as 0 it would end the list), words for values that are not
    # finite, and escapes a message must not pass on to a terminal.
    "word-id": "10\n1,0,0,1\n2,5,5,2\nl3,9,9,3\n4,1,8,4\n0,0,0,0\n",
    "not-finite": "proposed\n1,0,0,1\n2,nan,5,2\n3,4,inf,3\n4,1,1,1e400\n0,0,0,0\n",
    "control-field": "5\n1,0,0,1\n2,\x1b[2J\x00,9,2\n0,0,0,0\n",
    "behind-terminator": "5\n1,0,0,1\n2,9,9,2\n0,0,0,0\nabc,\x00,nan\n",
}

NUMBERS = [
    b"2", b" -1", b"2.5", b"3 abc", b"1 5", b"1,5", b"abc", b"", b"-1.4", b"+.5e-3",
    b"1e308", b"1.8e308", b"-1e-400", b"-0", b"99999.999", b"0.125", b"2.675", b"12.", b".",
    b"1E+16", b"32767.5", b"-32768.5", b"2147483647.5", b"0x10", b"inf", b"nan", b"1e", b"--1",
    b"\t 4 2 \n", b"1e99999999999999999999",
]
DOUBLES = [2.675, 0.125, 1e15, 5e-324, 1.7976931348623157e308, float("nan"), -0.0,
           float("inf"), 99999.995, -0.004, 1e-4, 123456.789]


def write(folder, name, data):
    os.makedirs(os.path.join(CORPUS, folder), exist_ok=True)
    with open(os.path.join(CORPUS, folder, name), "wb") as f:
        f.write(data)


def record(id_, x, y, z, cell, placed):
    return struct.pack("<idddii", id_, x, y, z, cell, placed)


def options(exponent=2, flags=0, steps=0):
    return struct.pack("<hBB", exponent, flags, steps)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    dtmgrid = sys.argv[1]

    for name, text in SURVEYS.items():
        write("survey", name, text.encode("utf-8"))
    for i, text in enumerate(NUMBERS):
        write("numbers", "text-%02d" % i, text)
    for i, value in enumerate(DOUBLES):
        write("numbers", "double-%02d" % i, struct.pack("<d", value) + b" 12.5")

    built = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("worked", "proposed-crlf", "blanks-tabs", "collinear", "identical"):
            text = SURVEYS[name]
            answer, body = text.split("\n", 1)
            answer = answer.strip("\r")
            coords = os.path.join(tmp, name + "-coords")
            db = os.path.join(tmp, name + "-db")
            with open(coords, "w", newline="") as f:
                f.write(body)
            result = subprocess.run([dtmgrid, "build", coords, db, "--cell", answer],
                                    capture_output=True)
            if result.returncode == 0:
                with open(db, "rb") as f:
                    built[name] = f.read()

    for name, data in built.items():
        write("database", name, options() + data)
        write("database", name + "-view", options(3, 4 | 1, 2) + data)
        write("database", name + "-threads", options(-2, 8 | 3) + data)
        write("database", name + "-full", options(2, 32, 3) + data)
        write("database", name + "-new", options(0, 16) + data)
    worked = built["worked"]
    head1, head2, body = worked[:36], worked[36:72], worked[72:]
    pc, xmin, ymin, zmin, nr, nc = struct.unpack("<idddii", head1)
    cs, xmax, ymax, zmax, _, _ = struct.unpack("<idddii", head2)
    nan, inf = float("nan"), float("inf")
    damaged = {
        "short-body": head1 + head2 + body[:36],
        "header-only": head1 + head2,
        "empty": b"",
        "half-record": head1[:20],
        "nan-edge": record(pc, nan, ymin, zmin, nr, nc) + head2 + body,
        "inf-edge": head1 + record(cs, inf, ymax, zmax, nr, nc) + body,
        "one-row": record(pc, xmin, ymin, zmin, 1, nc) + head2 + body,
        "inverted": record(pc, xmax, ymin, zmin, nr, nc) + record(cs, xmin, ymax, zmax, nr, nc) + body,
        "too-many-nodes": record(pc, xmin, ymin, zmin, 65536, 65536) + head2 + body,
        "big-grid": record(pc, xmin, ymin, zmin, 40000, 40000) + head2 + body,
        "negative-count": record(-3, xmin, ymin, zmin, nr, nc) + head2 + body,
        "nan-point": head1 + head2 + record(1, nan, 1, 1, 1, 1) + body[36:],
        "unsorted": head1 + head2 + body[72:] + body[:72],
        "foreign-cells": head1 + head2 + record(1, 5, 5, 1, -7, 0) + record(2, 5, 5, 2, 2 ** 31 - 1, 1)
        + record(3, 1e300, -1e300, 3, 45, 1),
        "huge-z": head1 + head2 + record(1, 5, 85, 1e300, 1, 1) + record(2, 6, 84, -1e300, 1, 1)
        + record(3, 7, 83, 1e300, 1, 1),
        "tiny-spacing": record(pc, 0, 0, zmin, 3, 3) + record(cs, 1e-310, 1e-310, zmax, 3, 3) + body,
    }
    for name, data in damaged.items():
        write("database", name, options() + data)
    write("database", "huge-z-view", options(32767, 4, 1) + damaged["huge-z"])
    write("database", "open-first", options(2, 64) + worked)
    write("database", "open-first-damaged", options(2, 64) + damaged["short-body"])
    write("database", "far-exponent", options(-32768, 0) + worked)
    write("database", "far-exponent-up", options(32767, 0) + worked)


if __name__ == "__main__":
    main()
