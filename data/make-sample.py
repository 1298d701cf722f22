#!/usr/bin/env python3
"""Writes data/sample-survey.txt, the sample survey that comes with dtmgrid.

The survey is made up, but looks like a real one: about 3000 points on a
600 m x 400 m site (eastings 480000 to 480600, northings 4210000 to
4210400), a gentle hillside rising to the north-east with a ridge and a
valley across it, some eight metres of relief in all. The points were
"surveyed" the way a crew would: roughly parallel traverse lines with
irregular spacing, denser strings along the ridge crest and the valley
bottom, a few spot heights, and a patch of scrub nobody walked into.

Lines read "17,480123.456,4210234.567,152.37" (point number, easting,
northing, elevation), with CR LF line ends, and the list ends with the line
"0,0,0,0". The random generator has a fixed seed and only its basic uniform
and Gaussian draws are used, so every run writes the same file.

Usage: python3 data/make-sample.py [OUTPUT]   (default: data/sample-survey.txt)
"""

import math
import os
import random
import sys

SEED = 20240611
X0, X1 = 480000.0, 480600.0
Y0, Y1 = 4210000.0, 4210400.0

# The patch of scrub: an ellipse with no points in it.
SCRUB_CENTRE = (480455.0, 4210090.0)
SCRUB_RADII = (38.0, 22.0)


def ridge_line(x):
    """Northing of the ridge crest at easting x: a long gentle curve."""
    t = (x - X0) / (X1 - X0)
    return Y0 + 300.0 - 90.0 * t + 18.0 * math.sin(2.0 * math.pi * t * 1.3)


def valley_line(x):
    """Northing of the valley bottom at easting x: a meandering stream."""
    t = (x - X0) / (X1 - X0)
    return Y0 + 120.0 + 40.0 * t + 22.0 * math.sin(2.0 * math.pi * t * 2.1 + 0.7)


def elevation(x, y):
    """Ground height in metres at (x, y)."""
    u = (x - X0) / (X1 - X0)
    v = (y - Y0) / (Y1 - Y0)
    # The hillside: rises about 2.5 m to the north and 1.5 m to the east.
    z = 148.0 + 2.5 * v + 1.5 * u + 0.4 * u * v
    # The ridge: a rounded crest up to about 2.8 m high, fading out to the west.
    d = y - ridge_line(x)
    z += (1.2 + 1.6 * u) * math.exp(-(d / 45.0) ** 2)
    # The valley: a channel about 2.5 m deep with a flatter floor.
    d = y - valley_line(x)
    z -= 2.5 * math.exp(-((d / 32.0) ** 2)) * (1.0 - 0.25 * math.exp(-((d / 8.0) ** 2)))
    # Small undulations of the ground, a few centimetres to a decimetre.
    z += 0.08 * math.sin(x / 23.0) * math.cos(y / 17.0)
    z += 0.05 * math.sin((x + y) / 11.0)
    return z


def inside_site(x, y):
    return X0 + 1.0 <= x <= X1 - 1.0 and Y0 + 1.0 <= y <= Y1 - 1.0


def in_scrub(x, y):
    cx, cy = SCRUB_CENTRE
    rx, ry = SCRUB_RADII
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def survey(rng):
    """The points in the order they were taken, as (x, y) pairs."""
    points = []

    def take(x, y):
        if inside_site(x, y) and not in_scrub(x, y):
            points.append((x, y))

    # Traverse lines running east-west, about 12 m apart, walked back and
    # forth; along a line the rod moves 5.5 to 13 m between shots and drifts a
    # little off the line.
    y_line = Y0 + 4.0 + 4.0 * rng.random()
    eastward = True
    while y_line < Y1 - 2.0:
        along = []
        x = X0 + 2.0 + 6.0 * rng.random()
        while x < X1 - 2.0:
            along.append((x, y_line + rng.gauss(0.0, 1.5)))
            x += 5.5 + 7.5 * rng.random()
        if not eastward:
            along.reverse()
        for x, y in along:
            take(x, y)
        eastward = not eastward
        y_line += 10.0 + 4.0 * rng.random()

    # Strings along the ridge crest and the valley bottom, a shot every 3 to
    # 6 m, each with a shot on either shoulder now and then.
    for line, shoulder in ((ridge_line, 30.0), (valley_line, 18.0)):
        x = X0 + 2.0 + 3.0 * rng.random()
        while x < X1 - 2.0:
            y = line(x) + rng.gauss(0.0, 0.8)
            take(x, y)
            if rng.random() < 0.35:
                take(x + rng.gauss(0.0, 1.0), y + shoulder * (0.6 + 0.4 * rng.random()))
                take(x + rng.gauss(0.0, 1.0), y - shoulder * (0.6 + 0.4 * rng.random()))
            x += 3.0 + 3.0 * rng.random()

    # Spot heights scattered over the site.
    for _ in range(460):
        take(X0 + (X1 - X0) * rng.random(), Y0 + (Y1 - Y0) * rng.random())

    return points


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    output = argv[1] if len(argv) > 1 else os.path.join(here, "sample-survey.txt")
    if len(argv) > 2:
        sys.exit("usage: make-sample.py [OUTPUT]")

    rng = random.Random(SEED)
    lines = []
    for number, (x, y) in enumerate(survey(rng), start=1):
        # The level reads to the centimetre, with a centimetre or so of noise.
        z = elevation(x, y) + rng.gauss(0.0, 0.01)
        lines.append(f"{number},{x:.3f},{y:.3f},{z:.2f}\r\n")
    lines.append("0,0,0,0\r\n")

    # Written beside the target and renamed over it, so a failed run never
    # leaves half a sample behind.
    temporary = output + ".tmp"
    with open(temporary, "w", encoding="ascii", newline="") as f:
        f.writelines(lines)
    os.replace(temporary, output)
    print(f"{output}: {len(lines) - 1} points")


if __name__ == "__main__":
    main(sys.argv)
