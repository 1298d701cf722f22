"""Every kind of the library's errors arrives as its Python exception, with
the message the command line prints, and leaves old files as they were."""
import numpy as np
import pytest

import dtmgrid


def bad_field(tmp_path):
    path = tmp_path / "bad.txt"
    path.write_text("1,0,0,10\n2,100,0,x\n3,0,100,12\n0,0,0,0\n")
    return dict(points=path, cell=10)


def unterminated(tmp_path):
    path = tmp_path / "open.txt"
    path.write_text("1,0,0,10\n2,100,0,11\n")
    return dict(points=path, cell=10)


POINTS = np.array([[0, 0, 10], [100, 0, 11], [0, 100, 12], [100, 100, 13]], dtype=float)

# (name, keyword arguments of dtmgrid.grid, the exception, a part of its message)
CASES = [
    ("missing survey", lambda t: dict(points=t / "none.txt", cell=10), dtmgrid.Failure, "none.txt"),
    ("field not a number", bad_field, dtmgrid.Failure, "line 2"),
    ("no terminating group", unterminated, dtmgrid.Failure, "open.txt"),
    ("block odd", lambda t: dict(points=POINTS, cell=10, block=3), dtmgrid.UsageError, "search block"),
    ("exponent too large", lambda t: dict(points=POINTS, cell=10, exponent=40000), dtmgrid.UsageError, "exponent"),
    ("unknown method", lambda t: dict(points=POINTS, cell=10, method="kriging"), dtmgrid.UsageError, "kriging"),
    ("exponent with tin", lambda t: dict(points=POINTS, cell=10, method="tin", exponent=3), dtmgrid.UsageError,
     "idw"),
    ("negative cell", lambda t: dict(points=POINTS, cell=-1), dtmgrid.UsageError, "cell size"),
    ("cell a word", lambda t: dict(points=POINTS, cell="big"), dtmgrid.UsageError, "cell size"),
    ("unknown reader option", lambda t: dict(points=t / "s.txt", cell=10, colums="PENZ"), dtmgrid.UsageError,
     "colums"),
    ("reader option with an array", lambda t: dict(points=POINTS, cell=10, table=True), dtmgrid.UsageError,
     "path"),
    ("rows of two", lambda t: dict(points=POINTS[:, :2], cell=10), dtmgrid.UsageError, "(n, 3)"),
    ("point number beyond 32 bits", lambda t: dict(points=np.array([[3e10, 0, 0, 1]] * 3), cell=10),
     dtmgrid.UsageError, "32 bits"),
    ("grid far too large", lambda t: dict(points=POINTS, cell=1e-4), dtmgrid.Failure, "nodes"),
    ("points in degrees", lambda t: dict(points=POINTS / 1000, cell=0.01, crs="EPSG:4326"), dtmgrid.Failure,
     "geographic"),
]


@pytest.mark.parametrize("name,make,kind,text", CASES, ids=[c[0] for c in CASES])
def test_grid_errors(tmp_path, name, make, kind, text):
    with pytest.raises(kind) as raised:
        dtmgrid.grid(**make(tmp_path))
    assert text in str(raised.value)
    assert isinstance(raised.value, dtmgrid.Error)


def test_error_kinds_and_exit_codes():
    assert issubclass(dtmgrid.Failure, dtmgrid.Error) and issubclass(dtmgrid.UsageError, dtmgrid.Error)
    assert issubclass(dtmgrid.Cancelled, dtmgrid.Failure)
    assert (dtmgrid.Failure.exit_code, dtmgrid.UsageError.exit_code, dtmgrid.Cancelled.exit_code) == (1, 2, 130)


def test_failed_write_keeps_the_old_file(sample, tmp_path):
    grid = dtmgrid.grid(sample, cell=10)
    old = tmp_path / "old.dtm"
    old.write_bytes(b"old bytes")
    with pytest.raises(dtmgrid.Cancelled):
        grid.write(old, progress=lambda phase, done, total: done < 3)
    nr, nc = grid.shape
    grid.values.shape = (nc, nr)  # the same array, turned
    with pytest.raises(dtmgrid.UsageError, match="shape"):
        grid.write(old)
    grid.values.shape = (nr, nc)
    with pytest.raises(dtmgrid.Failure):
        grid.write(tmp_path / "out.tif", format="NoSuchFormat")
    with pytest.raises(dtmgrid.UsageError, match="Float32 or Float64"):
        grid.write(tmp_path / "out.tif", type="Int16")
    assert old.read_bytes() == b"old bytes"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["old.dtm"]


def test_validate_and_contours_errors(sample, tmp_path):
    with pytest.raises(dtmgrid.UsageError, match="exponent"):
        dtmgrid.validate(sample, exponents=[], cell=10)
    with pytest.raises(dtmgrid.UsageError):
        dtmgrid.validate(tmp_path / "db.raf", cell=10)
    with pytest.raises(dtmgrid.Failure):
        dtmgrid.validate(tmp_path / "db.raf")
    with pytest.raises(dtmgrid.Failure, match="interval"):
        dtmgrid.contours(dtmgrid.grid(sample, cell=10), interval=-1)
