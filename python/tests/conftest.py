"""Shared fixtures: the command line beside the built module, the sample
survey, and a random survey from survey_gen."""
import os
import subprocess
from pathlib import Path

import pytest

BIN = Path(os.environ.get("DTMGRID_BIN", Path(__file__).resolve().parents[2] / "build" / "bin"))
SOURCE = Path(os.environ.get("DTMGRID_SOURCE", Path(__file__).resolve().parents[2]))
SAMPLE = SOURCE / "data" / "sample-survey.txt"


def run_cli(*args, check=True):
    """Runs the command line (dtmgrid-gis runs every command) quietly."""
    done = subprocess.run([str(BIN / "dtmgrid-gis"), *map(str, args), "-q"], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"dtmgrid {' '.join(map(str, args))} ended with {done.returncode}: {done.stderr}")
    return done


@pytest.fixture(scope="session")
def sample():
    return SAMPLE


@pytest.fixture(scope="session")
def random_survey(tmp_path_factory):
    """A random survey of 5000 points with hills and gaps, as the benchmarks make them."""
    folder = tmp_path_factory.mktemp("random")
    path = folder / "random.txt"
    subprocess.run([str(BIN / "survey_gen"), "5000", str(path), "--seed", "26"], check=True, capture_output=True)
    return path
