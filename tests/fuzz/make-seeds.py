#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/.

    tests/fuzz/make-seeds.py build/bin/dtmgrid
    tests/fuzz/make-seeds.py --readers      # only the table and LAS seeds

The survey seeds are small coordinate files with a cell size answer on the
first line; the database seeds are databases built from some of them by the
dtmgrid binary, and damaged copies of those, each behind the four bytes of
the database target's options (exponent, flags, step answers). The table
seeds are point tables behind the table target's options byte, the LAS
seeds small LAS files, whole and damaged, behind the LAS target's.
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


# Point tables, each behind the options byte of CheckTableInput: bits 0-1
# the delimiter, 2-3 the decimal mark (3: also grown past the sliced
# reading), 4 skip bad rows, 5 the code filter, 6-7 the header.
TABLE_FOUND, TABLE_COMMA, TABLE_SEMICOLON, TABLE_TAB = 0, 1, 2, 3
MARK_POINT, MARK_COMMA, GROW = 4, 8, 12
SKIP_BAD, CODES = 16, 32
HEADER_PRESENT, HEADER_ABSENT, COLUMNS = 64, 128, 192

TABLES = {
    "csv-header": (0, "Id,East,North,Elevation\n1,1000.5,2000.25,10\n2,1010,2005.75,11.5\n3,1004,2012,9.25\n"),
    "semicolons-decimal-commas": (0, "Pt;E;N;H\n1;100,5;200,25;10,5\n2;110;205,75;11\n3;104,125;212;9,75\n"),
    "tabs-codes": (CODES, "Point\tEasting\tNorthing\tRL\tCode\n1\t5.5\t6.5\t1.25\tGND\n"
                          "2\t7.5\t8\t2\ttree\n3\t9\t10.5\t3\t2\n4\t11\t12\t4\tgnd\n"),
    "quotes": (0, 'Name,X,Y,Z,Description\n"BM1",10.5,20.5,3,"bench mark, ""old"""\n'
                  '"P-2",11,21,4,"line\nend"\n"P 3",12,22,5,plain\n'),
    "bom-crlf": (0, "\ufeffID,X,Y,Z\r\n1,0.5,0.5,1\r\n2,9.5,0.5,2\r\n3,4,7.5,3\r\n"),
    "bad-rows-skipped": (SKIP_BAD, "id,x,y,z\n1,0,0,1\n2,abc,5,2\n3,4\n4,6,6,\n5,1e400,1,1\n6,8,8,8\n"),
    "bad-rows-fail": (0, "id,x,y,z\n1,0,0,1\n2,abc,5,2\n3,4,4,4\n"),
    "no-header-blanks": (0, "  1   100.00   200.00   10.50\n  2   105.25   201.50   11.00\n\n  3   99.5  203  12\n"),
    "sep-line": (0, "sep=;\nE;N;Z\n1,5;2,5;3\n4,5;5,5;6\n"),
    "lone-cr-bars": (TABLE_FOUND, "E|N|Z\r1.5|2.5|3\r4|5|6.75\r"),
    "column-list": (COLUMNS | 1, "a,North,East,Height,Code\n1,20.5,10.5,3,GND\n2,21,11.25,4,x\n"),
    "column-names": (COLUMNS | 2, "Elev;East;North\n3;10,5;20,5\n4;11;21\n"),
    "given-header-absent": (HEADER_ABSENT | TABLE_SEMICOLON | MARK_COMMA, "1;0,5;0,5;1\n2;3,5;4;2\n"),
    "grouping-and-marks": (0, "x,y,z\n1.5,2.5,3.5\n\"1,5\",2,3\n1.234,5,6\n"),
    "control-bytes": (SKIP_BAD, "x,y,z\n1,2,3\n\x1b[2J,\x00,4\n"),
    "utf16": (0, "\ufeffx,y,z\n1,2,3\n".encode("utf-16-le")),
    # Grown past the size of the sliced reading: kept to two, they cost the
    # most to replay.
    "grown-csv": (GROW, "Id,E,N,Z\n1,100.5,200.5,3.25\n2,101.75,201,4\n"),
    "grown-renamed": (GROW | TABLE_SEMICOLON, "Pt;E;N;H\nA1;1,5;2,5;3\nB2;4;5,25;6\n"),
}


def table_bytes(flags, text):
    return bytes([flags]) + (text if isinstance(text, bytes) else text.encode("utf-8"))


# LAS files, each behind the options byte of CheckLasInput: bits 0-1 the
# classes kept (all, 2, 1 and 2, 7 and 2), bit 2 last returns only, bit 3
# the records repeated to about 640 KiB.
CLASS_2, CLASS_1_2, LAST_RETURN, GROWN = 1, 2, 4, 8
RECORD_LENGTH = {0: 20, 1: 28, 6: 30, 10: 67}
WKT = ('PROJCS["ETRS89 / UTM zone 32N",GEOGCS["ETRS89",DATUM["ETRS_1989",SPHEROID["GRS 1980",6378137,'
       '298.257222101]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
       'PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],'
       'UNIT["metre",1]]')


def las_vlr(user, record_id, payload):
    return struct.pack("<H16sHH32s", 0, user.encode(), record_id, len(payload), b"") + payload


def las_point(fmt, x, y, z, ret, returns, cls):
    if fmt < 6:
        rec = struct.pack("<iiiHBBbBH", x, y, z, 100, ret | (returns << 3), cls, 0, 0, 1)
        if fmt == 1:
            rec += struct.pack("<d", 12.5)
    else:
        rec = struct.pack("<iiiHBBBBhHd", x, y, z, 100, ret | (returns << 4), 0, cls, 0, 0, 1, 12.5)
        if fmt == 10:
            rec += struct.pack("<HHHH", 1, 2, 3, 4) + bytes(29)
    assert len(rec) == RECORD_LENGTH[fmt], (fmt, len(rec))
    return rec


def las_file(minor, fmt, points, vlrs=b"", vlr_count=0, evlrs=b"", evlr_count=0,
             scale=(0.01, 0.01, 0.001), offset=(500000.0, 5000000.0, 0.0), count=None):
    header_size = 375 if minor == 4 else 227
    body = b"".join(las_point(fmt, *p) for p in points)
    n = len(points) if count is None else count
    xs = [offset[0] + p[0] * scale[0] for p in points] or [0]
    ys = [offset[1] + p[1] * scale[1] for p in points] or [0]
    zs = [offset[2] + p[2] * scale[2] for p in points] or [0]
    h = b"LASF" + struct.pack("<HH16sBB32s32sHHHIIBHI", 0, 0, bytes(16), 1, minor, b"dtmgrid seeds", b"make-seeds",
                              1, 2026, header_size, header_size + len(vlrs), vlr_count, fmt, RECORD_LENGTH[fmt],
                              n if fmt < 6 else 0)
    h += struct.pack("<5I", n if fmt < 6 else 0, 0, 0, 0, 0)
    h += struct.pack("<3d", *scale) + struct.pack("<3d", *offset)
    h += struct.pack("<6d", max(xs), min(xs), max(ys), min(ys), max(zs), min(zs))
    if minor == 4:
        evlr_start = header_size + len(vlrs) + len(body) if evlr_count else 0
        h += struct.pack("<QQIQ15Q", 0, evlr_start, evlr_count, n, *([n] + [0] * 14))
    assert len(h) == header_size, len(h)
    return h + vlrs + body + evlrs


def las_seeds():
    pts = [(100, 200, 1500, 1, 1, 2), (150, 260, 1525, 1, 2, 5), (175, 240, 1490, 2, 2, 2),
           (120, 230, 1600, 1, 1, 1)]
    wkt = WKT.encode() + b"\0"
    wkt_vlr = las_vlr("LASF_Projection", 2112, wkt)
    keys_vlr = las_vlr("LASF_Projection", 34735, struct.pack("<4H", 1, 1, 0, 0))
    f0 = las_file(2, 0, pts)
    f1 = las_file(2, 1, pts, vlrs=wkt_vlr, vlr_count=1)
    f6 = las_file(4, 6, pts, vlrs=wkt_vlr, vlr_count=1)
    evlr = struct.pack("<H16sHQ32s", 0, b"LASF_Projection", 2112, len(wkt), b"") + wkt
    f10 = las_file(4, 10, pts, evlrs=evlr, evlr_count=1)
    seeds = {
        "las12-format0": (0, f0),
        "las12-format0-class2": (CLASS_2, f0),
        "las12-format1-wkt-last": (CLASS_1_2 | LAST_RETURN, f1),
        "las12-geokeys": (0, las_file(2, 0, pts, vlrs=keys_vlr, vlr_count=1)),
        "las14-format6-wkt": (CLASS_1_2, f6),
        "las14-format6-last": (LAST_RETURN, f6),
        "las14-format10-evlr": (0, f10),
        "las12-grown": (GROWN | CLASS_2, f0),
        "las14-grown": (GROWN | LAST_RETURN, f6),
        "las10-odd-scale": (0, las_file(0, 0, pts, scale=(0.3, 0.25, 1e-7), offset=(0.1, -7.5, 1e6))),
        "no-class-kept": (3, las_file(2, 0, [(1, 2, 3, 1, 1, 9)])),
        # Damaged: more points than the file holds, a compressed file, a
        # header cut short, a scale of 0, records shorter than the format's,
        # a later version, a record running into the points, no points.
        "count-too-large": (0, las_file(2, 0, pts, count=1000)),
        "laz": (0, f0[:104] + bytes([0x80]) + f0[105:]),
        "header-cut": (0, f0[:150]),
        "zero-scale": (0, las_file(2, 0, pts, scale=(0.0, 0.01, 0.01))),
        "short-records": (0, f0[:105] + struct.pack("<H", 12) + f0[107:]),
        "las20": (0, f0[:24] + bytes([2, 0]) + f0[26:]),
        "vlr-overrun": (0, f1[:100] + struct.pack("<I", 3) + f1[104:]),
        "empty": (0, las_file(2, 0, [])),
    }
    for name, (flags, data) in seeds.items():
        assert len(data) < 4096, name
        write("las", name, bytes([flags]) + data)


def readers_seeds():
    for name, (flags, text) in TABLES.items():
        write("table", name, table_bytes(flags, text))
    las_seeds()


def dtm_and_part_seeds(dtmgrid):
    """DTM texts and part files written by dtmgrid from the worked survey,
    and damaged copies: forms the writer never writes, a header that claims
    more than its file holds, a part cut short or changed (behind its
    options byte: 1 reseals its checksums, so a change is read through)."""
    with tempfile.TemporaryDirectory() as tmp:
        coords = os.path.join(tmp, "worked.txt")
        with open(coords, "w") as f:
            f.write(SURVEYS["worked"].split("\n", 1)[1])
        db = os.path.join(tmp, "worked.raf")
        subprocess.run([dtmgrid, "build", coords, db, "--cell", "25"], check=True, capture_output=True)
        dtm = os.path.join(tmp, "worked.dtm")
        subprocess.run([dtmgrid, "grid", db, dtm], check=True, capture_output=True)
        part = os.path.join(tmp, "rows.part")
        subprocess.run([dtmgrid, "grid", db, "--rows", "2:3", "--part", part], check=True, capture_output=True)
        with open(dtm, "rb") as f:
            text = f.read()
        with open(part, "rb") as f:
            rows = f.read()
    head, body = text.split(b"\r\n", 1)
    dtms = {
        "written": text,
        "line-feeds": text.replace(b"\r\n", b"\n"),
        "exponent": head + b"\r\n" + body.replace(b",", b"e2,", 1),
        "three-decimals": head + b"\r\n" + body.replace(b",", b"5,", 1),
        "tab": head + b"\r\n\t" + body,
        "claims-huge": b" 2147483647 , 2147483647 , 0 , 0 , 1 , 1 \r\n1.,2.\r\n",
        "blank-after": text + b"\r\n",
        "tiny": b" 2 , 2 , 0 , 10 , 1 , 1 \r\n1.5,2.,.,-4.25\r\n",
    }
    for name, data in dtms.items():
        write("dtmtext", name, data)
    assert len(rows) < 4096
    write("part", "written", bytes([0]) + rows)
    write("part", "written-resealed", bytes([1]) + rows)
    write("part", "cut", bytes([0]) + rows[:len(rows) - 40])
    changed = bytearray(rows)
    changed[200] ^= 0x40  # inside the first node's value
    write("part", "changed-resealed", bytes([1]) + bytes(changed))
    write("part", "not-a-part", bytes([1]) + text[:200])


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
    readers_seeds()
    if sys.argv[1] == "--readers":
        return
    dtmgrid = sys.argv[1]

    for name, text in SURVEYS.items():
        write("survey", name, text.encode("utf-8"))
    for i, text in enumerate(NUMBERS):
        write("numbers", "text-%02d" % i, text)
    for i, value in enumerate(DOUBLES):
        write("numbers", "double-%02d" % i, struct.pack("<d", value) + b" 12.5")

    dtm_and_part_seeds(dtmgrid)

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
