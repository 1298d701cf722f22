"""The provider headless: qgis_process lists and runs its algorithms on a point layer made
from the sample survey, and their outputs hold the command line's values; a cancel in QGIS
stops the module's work with nothing written."""
import csv
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from osgeo import gdal, ogr

gdal.UseExceptions()

SOURCE = Path(os.environ.get("DTMGRID_SOURCE", Path(__file__).resolve().parents[2]))
BIN = Path(os.environ.get("DTMGRID_BIN", SOURCE / "build" / "bin"))
MODULE = Path(os.environ.get("DTMGRID_PYTHON", BIN.parent / "python"))
PLUGINS = SOURCE / "qgis"
SAMPLE = SOURCE / "data" / "sample-survey.txt"
# Debian's qgis_process is a shell wrapper that needs a display; the program behind it does not.
QGIS_PROCESS = os.environ.get("QGIS_PROCESS", "/usr/bin/qgis_process.bin")


def cli(*args):
    done = subprocess.run([str(BIN / "dtmgrid-gis"), *map(str, args), "-q"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="session")
def qgis(tmp_path_factory):
    """Runs qgis_process with a profile of its own in a fresh home, the plugin enabled in it."""
    home = tmp_path_factory.mktemp("home")
    env = dict(os.environ, HOME=str(home), XDG_RUNTIME_DIR=str(home), QT_QPA_PLATFORM="offscreen",
               QGIS_PLUGINPATH=str(PLUGINS), PYTHONPATH=str(MODULE))

    def run(*args, check=True):
        done = subprocess.run([QGIS_PROCESS, *map(str, args)], capture_output=True, text=True, env=env,
                              cwd=home)
        if check:
            assert done.returncode == 0, done.stdout + done.stderr
        return done

    run("plugins", "enable", "dtmgrid_provider")
    return run


@pytest.fixture(scope="session")
def layers(tmp_path_factory):
    """The sample survey as a GeoPackage of 3D points in UTM 33N, and as a CSV table whose
    points are 2D with the elevation in a field."""
    folder = tmp_path_factory.mktemp("layers")
    table = folder / "survey.csv"
    with open(SAMPLE) as lines, open(table, "w") as out:
        out.write("id,x,y,z\n")
        out.writelines(line for line in lines if line.strip() != "0,0,0,0")
    gpkg, flat = folder / "survey.gpkg", folder / "flat.gpkg"
    for out, extra in ((gpkg, ["-oo", "Z_POSSIBLE_NAMES=z"]), (flat, ["-dim", "XY"])):
        subprocess.run(["ogr2ogr", "-f", "GPKG", str(out), str(table), "-nln", "survey", "-a_srs", "EPSG:32633",
                        "-oo", "X_POSSIBLE_NAMES=x", "-oo", "Y_POSSIBLE_NAMES=y", "-oo", "AUTODETECT_TYPE=YES",
                        *extra], check=True, capture_output=True)
    return {"z": gpkg, "field": flat}


def raster(path):
    data = gdal.Open(str(path))
    band = data.GetRasterBand(1)
    return data.GetGeoTransform(), band.ReadAsArray().astype(np.float64), band.GetNoDataValue(), data


def test_the_algorithms_are_listed(qgis):
    listed = qgis("list").stdout
    for algorithm in ("dtmgrid:grid", "dtmgrid:validate", "dtmgrid:contours"):
        assert algorithm in listed
    assert "Elevation field" in qgis("help", "dtmgrid:grid").stdout


# (layer, the algorithm's parameters, the command line's options for the same grid)
GRID_CASES = [
    ("z", ["CELL=10"], ["--cell", "10"]),
    ("field", ["Z_FIELD=z", "CELL=7.5", "EXPONENT=3", "BLOCK=6", "TYPE=1", "NODATA=-1"],
     ["--cell", "7.5", "--exponent", "3", "--block", "6", "--type", "Float64", "--nodata", "-1"]),
    ("z", ["CELL=10", "METHOD=1"], ["--cell", "10", "--method", "tin"]),
]


@pytest.mark.parametrize("layer, parameters, options", GRID_CASES)
def test_grid_gives_the_command_lines_raster(qgis, layers, tmp_path, layer, parameters, options):
    ours, theirs = tmp_path / "qgis.tif", tmp_path / "cli.tif"
    qgis("run", "dtmgrid:grid", "--", f"INPUT={layers[layer]}", *parameters, f"OUTPUT={ours}",
         f"DTM={tmp_path / 'qgis.dtm'}")
    cli("dtm", SAMPLE, tmp_path / "cli.dtm", *options, "--raster", theirs)
    (transform, values, nodata, data), (cli_transform, cli_values, cli_nodata, cli_data) = raster(ours), raster(theirs)
    assert transform == cli_transform
    assert nodata == cli_nodata
    assert data.GetRasterBand(1).DataType == cli_data.GetRasterBand(1).DataType
    np.testing.assert_array_equal(values, cli_values)
    assert data.GetSpatialRef().GetAuthorityCode(None) == "32633"   # the layer's system
    assert (tmp_path / "qgis.dtm").read_bytes() == (tmp_path / "cli.dtm").read_bytes()


def test_grid_refuses_points_without_an_elevation(qgis, layers, tmp_path):
    done = qgis("run", "dtmgrid:grid", "--", f"INPUT={layers['field']}", "CELL=10",
                f"OUTPUT={tmp_path / 'out.tif'}", check=False)
    assert done.returncode != 0
    assert "have no Z: choose the field that holds the elevation" in done.stdout + done.stderr
    # The module's own refusals come through: an exponent belongs to idw only.
    done = qgis("run", "dtmgrid:grid", "--", f"INPUT={layers['z']}", "CELL=10", "METHOD=1", "EXPONENT=3",
                f"OUTPUT={tmp_path / 'out.tif'}", check=False)
    assert done.returncode != 0
    assert not (tmp_path / "out.tif").exists()
    # Longitudes and latitudes: the module would take them as metres.
    geographic = tmp_path / "wgs84.gpkg"
    subprocess.run(["ogr2ogr", "-f", "GPKG", str(geographic), str(layers["z"]), "-t_srs", "EPSG:4326"], check=True)
    done = qgis("run", "dtmgrid:grid", "--", f"INPUT={geographic}", "CELL=10", f"OUTPUT={tmp_path / 'out.tif'}",
                check=False)
    assert done.returncode != 0
    assert "EPSG:4326 (WGS 84), a geographic coordinate system" in done.stdout + done.stderr
    assert not (tmp_path / "out.tif").exists()


def test_validate_gives_the_command_lines_figures(qgis, layers, tmp_path):
    qgis("run", "dtmgrid:validate", "--", f"INPUT={layers['z']}", "ID_FIELD=id", "CELL=10",
         "EXPONENTS=1,2,3", f"OUTPUT={tmp_path / 'figures.csv'}")
    cli("validate", SAMPLE, "--cell", "10", "--exponent", "1,2,3", "--report", tmp_path / "cli.json")
    with open(tmp_path / "figures.csv") as table:
        rows = list(csv.DictReader(table))
    report = json.loads((tmp_path / "cli.json").read_text())
    expected = report["rows"]
    assert len(rows) == len(expected) == 3
    for row, figures in zip(rows, expected):
        for name, value in row.items():
            assert float(value) == pytest.approx(float(figures[name]), rel=1e-12), name


def test_contours_match_the_command_line(qgis, tmp_path):
    dtm = tmp_path / "site.tif"
    cli("dtm", SAMPLE, "--cell", "10", "--raster", dtm)
    qgis("run", "dtmgrid:contours", "--", f"INPUT={dtm}", "INTERVAL=0.5", "INDEX_EVERY=4",
         f"OUTPUT={tmp_path / 'qgis.gpkg'}")
    cli("contours", dtm, tmp_path / "cli.gpkg", "--interval", "0.5", "--index-every", "4")

    def lines(path):
        data = ogr.Open(str(path))   # held: the layer dies with its data source
        layer = data.GetLayer(0)
        return sorted((f.GetField("elevation"), f.GetField("index_line"), f.GetGeometryRef().ExportToWkt())
                      for f in layer)

    ours = lines(tmp_path / "qgis.gpkg")
    assert ours and ours == lines(tmp_path / "cli.gpkg")


def test_a_cancel_in_qgis_stops_the_grid_and_writes_nothing(tmp_path, layers):
    # In process, as the desktop runs it: the feedback is cancelled once the module's work has
    # begun, so the module's own progress callback is what stops it.
    sys.path[:0] = [str(MODULE), str(PLUGINS)]
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback
    QgsApplication.setPrefixPath("/usr", True)
    app = QgsApplication([], False)
    app.initQgis()
    from dtmgrid_provider.grid_algorithm import GridAlgorithm

    class CancelOnGrid(QgsProcessingFeedback):
        phases = []

        def setProgressText(self, text):  # noqa: N802
            self.phases.append(text)
            if text != "Reading the points":
                self.cancel()

    old = tmp_path / "old.tif"
    old.write_bytes(b"kept")
    algorithm = GridAlgorithm()
    algorithm.initAlgorithm()
    feedback = CancelOnGrid()
    results, ok = algorithm.run({"INPUT": str(layers["z"]), "CELL": 10, "OUTPUT": str(old)},
                                QgsProcessingContext(), feedback)
    assert len(feedback.phases) >= 2          # the module reported a phase of its own
    assert results == {} or not results.get("OUTPUT")
    assert old.read_bytes() == b"kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["old.tif"]
