#!/usr/bin/env python3
"""dtmgrid.grid of a survey held in a numpy array against the command line's
`dtmgrid dtm` of the same survey's file, on all cores; best of REPS each.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_grid.py [N] [REPS]

The survey is survey_gen's (N points, default 10^6, cell 2: a 1001 x 1001
grid for 10^6). The module's figure is the call alone, the points already
in an (N, 4) array, as a notebook has them; with `write` it also writes the
DTM text, which is checked to be the command line's bytes."""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import dtmgrid

ROOT = Path(__file__).resolve().parents[1]
BIN = Path(os.environ.get("DTMGRID_BIN", ROOT / "build" / "bin"))


def best(reps, work):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1_000_000
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory(prefix="dtmgrid-bench-") as folder:
        work = Path(folder)
        survey = work / "survey.txt"
        subprocess.run([str(BIN / "survey_gen"), str(n), str(survey)], check=True, capture_output=True)
        points = dtmgrid.read_survey(survey).points  # (n, 4): id, x, y, z

        def cli():
            subprocess.run([str(BIN / "dtmgrid"), "dtm", str(survey), str(work / "cli.dtm"), "--cell", "2", "-q"],
                           check=True, capture_output=True)

        def module():
            dtmgrid.grid(points, cell=2)

        def module_and_text():
            dtmgrid.grid(points, cell=2).write(work / "py.dtm")

        cli_time = best(reps, cli)
        module_time = best(reps, module)
        text_time = best(reps, module_and_text)
        same = (work / "cli.dtm").read_bytes() == (work / "py.dtm").read_bytes()
        grid = dtmgrid.grid(points, cell=2)
        nr, nc = grid.shape
        print(f"| {n} points, {nr} x {nc} nodes | `dtmgrid dtm` | `dtmgrid.grid` (array) | ratio "
              f"| `grid` + `write(.dtm)` | ratio | same DTM bytes |")
        print("|---|---|---|---|---|---|---|")
        print(f"| best of {reps}, all cores | {cli_time:.3f} s | {module_time:.3f} s | {module_time / cli_time:.2f} x "
              f"| {text_time:.3f} s | {text_time / cli_time:.2f} x | {'yes' if same else 'NO'} |")
        return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
