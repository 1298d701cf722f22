"""Surveyed points into DTM grids: the dtmgrid library for Python (docs/python.md)."""
import os
from typing import Any, Callable, Literal, Optional, Sequence, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

PathLike = Union[str, os.PathLike[str]]
# progress(phase, done, total): False stops the work (Cancelled); None or True goes on.
ProgressCallback = Callable[[str, int, int], Optional[bool]]
Method = Literal["idw", "tin", "natural", "nearest"]

class Error(Exception):
    exit_code: int

class Failure(Error): ...
class UsageError(Error): ...
class Cancelled(Failure): ...

class Survey:
    id: npt.NDArray[np.int32]
    x: npt.NDArray[np.float64]
    y: npt.NDArray[np.float64]
    z: npt.NDArray[np.float64]
    names: Optional[list[str]]
    codes: Optional[list[str]]
    classes: Optional[npt.NDArray[np.uint8]]
    kind: str
    crs: Optional[str]
    report: list[str]
    warnings: list[str]
    skipped_by_filter: int
    skipped_rows: int
    @property
    def points(self) -> npt.NDArray[np.float64]: ...
    def __len__(self) -> int: ...

class Grid:
    values: npt.NDArray[np.float64]
    figures: dict[str, Any]
    method: str
    exponent: float
    block: int
    report: list[str]
    notices: list[str]
    @property
    def crs(self) -> Optional[str]: ...
    @property
    def shape(self) -> tuple[int, int]: ...
    @property
    def origin(self) -> tuple[float, float]: ...
    @property
    def spacing(self) -> tuple[float, float]: ...
    @property
    def zmin(self) -> float: ...
    @property
    def geotransform(self) -> tuple[float, float, float, float, float, float]: ...
    @property
    def x(self) -> npt.NDArray[np.float64]: ...
    @property
    def y(self) -> npt.NDArray[np.float64]: ...
    def write(
        self,
        path: PathLike,
        *,
        format: str = "",
        type: Literal["Float32", "Float64"] = "Float32",
        nodata: float = -9999.0,
        fill_empty: bool = False,
        creation_options: Union[Sequence[str], dict[str, Any], None] = None,
        crs: Optional[str] = None,
        progress: Optional[ProgressCallback] = None,
    ) -> None: ...

Points = Union[PathLike, Survey, npt.ArrayLike]

def read_survey(
    path: PathLike,
    *,
    progress: Optional[ProgressCallback] = None,
    table: bool = ...,
    columns: str = ...,
    delimiter: str = ...,
    decimal_comma: bool = ...,
    codes: Union[str, Sequence[str]] = ...,
    exclude_codes: Union[str, Sequence[str]] = ...,
    skip_bad_rows: bool = ...,
    classes: Union[str, Sequence[int]] = ...,
    returns: Literal["all", "last"] = ...,
    layer: str = ...,
    where: str = ...,
    z_field: str = ...,
    vertices: bool = ...,
    crs: str = ...,
    to_crs: str = ...,
) -> Survey: ...

def grid(
    points: Points,
    *,
    cell: Union[float, Literal["proposed"], None] = None,
    method: Method = "idw",
    exponent: Optional[float] = None,
    block: Optional[int] = None,
    crs: Optional[str] = None,
    threads: int = 0,
    progress: Optional[ProgressCallback] = None,
    **reader_options: Any,
) -> Grid: ...

class ValidationFigures(TypedDict):
    exponent: float
    estimated: int
    not_estimated: int
    mean_error: float
    mean_absolute_error: float
    rmse: float
    largest_error: float
    largest_error_point: int
    r_squared: float

def validate(
    points: Points,
    *,
    exponents: Sequence[float] = (1, 2, 3, 4),
    block: int = 4,
    cell: Union[float, Literal["proposed"], None] = None,
    threads: int = 0,
    keep_estimates: bool = False,
    progress: Optional[ProgressCallback] = None,
    **reader_options: Any,
) -> dict[str, Any]: ...

class ContourLine(TypedDict):
    level: float
    index: bool
    xy: npt.NDArray[np.float64]

def contours(
    source: Union[Grid, PathLike],
    *,
    interval: float,
    output: Optional[PathLike] = None,
    base: float = 0.0,
    index_every: int = 0,
    labels: bool = False,
    database: Optional[PathLike] = None,
    block: int = 0,
    crs: Optional[str] = None,
    format: str = "",
    creation_options: Optional[Sequence[str]] = None,
    progress: Optional[ProgressCallback] = None,
) -> dict[str, Any]: ...
