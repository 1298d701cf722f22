"""Progress reaches the callback; the callback and Ctrl-C stop the work,
which then leaves no file behind and old files as they were."""
import os
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import dtmgrid


def test_callback_hears_every_phase(sample):
    heard = []
    dtmgrid.grid(sample, cell=10, progress=lambda phase, done, total: heard.append((phase, done, total)))
    phases = list(dict.fromkeys(p for p, _, _ in heard))
    assert "Computing the grid" in phases and len(phases) >= 3
    last = [h for h in heard if h[0] == "Computing the grid"][-1]
    assert last[1] == last[2] == 2501


@pytest.mark.parametrize("phase", ["Reading", "Computing the grid"])
def test_callback_returning_false_cancels(sample, tmp_path, phase):
    def stop(p, done, total):
        return not p.startswith(phase)

    with pytest.raises(dtmgrid.Cancelled, match="Stopped"):
        dtmgrid.grid(sample, cell=10, progress=stop)


def test_callback_exception_comes_through(sample):
    class Mine(Exception):
        pass

    def fail(phase, done, total):
        raise Mine(phase)

    with pytest.raises(Mine):
        dtmgrid.grid(sample, cell=10, progress=fail)


def test_gil_released_while_working():
    # Another Python thread runs while the grid is computed.
    rng = np.random.default_rng(1)
    points = np.column_stack([rng.uniform(0, 1000, 200_000), rng.uniform(0, 1000, 200_000), rng.uniform(0, 5, 200_000)])
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    before = len(ticks)
    dtmgrid.grid(points, cell=1, threads=1)
    during = len(ticks) - before
    stop.set()
    thread.join()
    assert during > 5


def test_ctrl_c_stops_the_work(tmp_path):
    # A child grids a survey twice: once with SIGINT arriving while the
    # engine works without the GIL, which must end the call early with
    # KeyboardInterrupt (not only once the call is over), and once whole.
    child = textwrap.dedent("""
        import time, numpy as np, dtmgrid
        rng = np.random.default_rng(2)
        n = 1_000_000
        points = np.column_stack([rng.uniform(0, 1000, n), rng.uniform(0, 1000, n), rng.uniform(0, 5, n)])
        print("ready", flush=True)
        start = time.perf_counter()
        try:
            dtmgrid.grid(points, cell=1, threads=1)
            print("finished", flush=True)
        except KeyboardInterrupt:
            stopped = time.perf_counter() - start
            start = time.perf_counter()
            dtmgrid.grid(points, cell=1, threads=1)
            print("interrupted", stopped, time.perf_counter() - start, flush=True)
    """)
    env = dict(os.environ, TMPDIR=str(tmp_path))
    proc = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True, env=env)
    assert proc.stdout.readline().strip() == "ready"
    threading.Timer(0.1, proc.send_signal, [signal.SIGINT]).start()
    out, _ = proc.communicate(timeout=60)
    word, stopped, whole = out.split()
    assert word == "interrupted" and proc.returncode == 0
    assert float(stopped) < 0.6 * float(whole), (stopped, whole)
    assert list(tmp_path.iterdir()) == []  # the temporary database went with it
