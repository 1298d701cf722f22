"""The module's values are the command line's, to the bit: the DTM text,
its run record and the rasters written from Python are the bytes dtmgrid
writes for the same survey and options."""
import math

import numpy as np
import pytest

import dtmgrid
from conftest import run_cli

# (name, keyword arguments of dtmgrid.grid, the same as options of dtmgrid dtm)
CASES = [
    ("cell 10", dict(cell=10), ["--cell", "10"]),
    ("proposed, exponent 3, block 6", dict(cell="proposed", exponent=3, block=6),
     ["--cell", "proposed", "--exponent", "3", "--block", "6"]),
    ("exponent 1.5, one thread", dict(cell=7.5, exponent=1.5, threads=1),
     ["--cell", "7.5", "--exponent", "1.5", "--threads", "1"]),
    ("tin", dict(cell=10, method="tin"), ["--cell", "10", "--method", "tin"]),
    ("natural", dict(cell=10, method="natural"), ["--cell", "10", "--method", "natural"]),
    ("nearest", dict(cell=10, method="nearest"), ["--cell", "10", "--method", "nearest"]),
]


@pytest.fixture(params=["sample", "random_survey"])
def survey(request):
    return request.getfixturevalue(request.param)


@pytest.mark.parametrize("name,kwargs,options", CASES, ids=[c[0] for c in CASES])
def test_dtm_text_is_the_command_lines(survey, tmp_path, name, kwargs, options):
    run_cli("dtm", survey, tmp_path / "cli.dtm", *options)
    expected = (tmp_path / "cli.dtm").read_bytes()
    # From the path, from a Survey and from a plain array of rows.
    read = dtmgrid.read_survey(survey)
    sources = {"path": survey, "survey": read, "array": read.points}
    for how, source in sources.items():
        grid = dtmgrid.grid(source, **kwargs)
        out = tmp_path / f"{how}.dtm"
        grid.write(out)
        assert out.read_bytes() == expected, f"{name} from the {how}"
        assert (tmp_path / f"{how}.dtm.run").read_bytes() == (tmp_path / "cli.dtm.run").read_bytes()


def test_grid_figures_and_georeferencing(sample):
    grid = dtmgrid.grid(sample, cell=10)
    f = grid.figures
    assert grid.values.shape == (f["Nr"], f["Nc"]) == grid.shape
    assert grid.values.dtype == np.float64
    assert grid.origin == (f["Xmin"], f["Ymax"]) and grid.spacing == (10.0, 10.0)
    assert grid.geotransform == (f["Xmin"] - 5, 10.0, 0.0, f["Ymax"] + 5, 0.0, -10.0)
    assert int(np.isnan(grid.values).sum()) == f["empty_blocks"] > 0
    assert grid.x[0] == f["Xmin"] and grid.y[0] == f["Ymax"] and grid.y[-1] == f["Ymax"] - (f["Nr"] - 1) * 10
    assert grid.zmin == f["Zmin"] and f["kind"] == "coordinate file" and f["points"] == 2996
    assert math.isclose(np.nanmax(grid.values), f["highest"])


def test_rasters_are_the_command_lines(sample, tmp_path):
    run_cli("dtm", sample, tmp_path / "cli.dtm", "--cell", "10", "--raster", tmp_path / "cli.tif", "--type",
            "Float64", "--crs", "EPSG:2193")
    run_cli("dtm", sample, tmp_path / "cli2.dtm", "--cell", "10", "--raster", tmp_path / "cli.asc")
    grid = dtmgrid.grid(sample, cell=10, crs="EPSG:2193")
    assert "NZGD2000" in grid.crs
    grid.write(tmp_path / "py.tif", type="Float64")
    dtmgrid.grid(sample, cell=10).write(tmp_path / "py.asc")
    assert (tmp_path / "py.tif").read_bytes() == (tmp_path / "cli.tif").read_bytes()
    assert (tmp_path / "py.asc").read_bytes() == (tmp_path / "cli.asc").read_bytes()


def test_edited_values_are_written(sample, tmp_path):
    grid = dtmgrid.grid(sample, cell=10)
    grid.values[0, 0] = 100.005
    grid.values[0, 1] = np.nan
    grid.write(tmp_path / "edited.dtm")
    lines = (tmp_path / "edited.dtm").read_bytes().split(b"\r\n")
    first = lines[1].split(b",")
    assert first[0].strip() == b"100.01" and first[1].strip() == b"146.66"


def test_read_survey_keeps_names_and_codes(tmp_path):
    table = tmp_path / "points.csv"
    table.write_text("id,x,y,z,code\nR1,0,0,10,GND\nR2,100,0,11,TREE OAK\nR3,0,100,12,GND\nR4,100,100,13,TOP\n")
    survey = dtmgrid.read_survey(table)
    assert survey.names == ["R1", "R2", "R3", "R4"]
    assert survey.codes[1].startswith("TREE")
    assert list(survey.z) == [10, 11, 12, 13] and survey.kind.startswith("point table")
    kept = dtmgrid.read_survey(table, codes="GND,TOP")
    assert len(kept) == 3 and kept.skipped_by_filter == 1
    assert survey.points.shape == (4, 4)


def test_validate_is_the_command_lines(sample, tmp_path):
    import json

    run_cli("validate", sample, "--exponent", "1,2,3", "--cell", "10", "--report", tmp_path / "r.json")
    rows = json.loads((tmp_path / "r.json").read_text())["rows"]
    result = dtmgrid.validate(sample, exponents=[1, 2, 3], cell=10, keep_estimates=True)
    for row, figures in zip(rows, result["figures"], strict=True):
        for key, value in figures.items():
            assert row[key] == value, key
    assert result["best_exponent"] == next(r["exponent"] for r in rows if r["recommended"])
    assert result["estimates"].shape == (2996, 3)
    # A database built earlier validates the same.
    run_cli("build", sample, tmp_path / "s.raf", "--cell", "10")
    again = dtmgrid.validate(tmp_path / "s.raf", exponents=[1, 2, 3])
    assert again["figures"] == result["figures"]


def test_contours_of_a_grid_and_of_a_dtm(sample, tmp_path):
    grid = dtmgrid.grid(sample, cell=10)
    lines = dtmgrid.contours(grid, interval=1, index_every=5)
    assert lines["lines"] == len(lines["contours"]) > 0
    levels = {line["level"] for line in lines["contours"]}
    assert levels <= set(range(146, 155)) and any(line["index"] for line in lines["contours"])
    assert all(line["xy"].shape[1] == 2 for line in lines["contours"])
    grid.write(tmp_path / "s.dtm")
    run_cli("contours", tmp_path / "s.dtm", tmp_path / "cli.gpkg", "--interval", "1")
    written = dtmgrid.contours(tmp_path / "s.dtm", interval=1, output=tmp_path / "py.gpkg")
    assert written["driver"] == "GPKG" and written["contours"] == []
    assert written["lines"] > 0
