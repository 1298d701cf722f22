"""The provider: the dtmgrid algorithms under one group in the Processing toolbox."""
from qgis.core import QgsProcessingProvider

from .common import dtmgrid_missing
from .contours_algorithm import ContoursAlgorithm
from .grid_algorithm import GridAlgorithm
from .validate_algorithm import ValidateAlgorithm


class DtmgridProvider(QgsProcessingProvider):
    def id(self):
        return "dtmgrid"

    def name(self):
        return "dtmgrid"

    def longName(self):  # noqa: N802
        return "dtmgrid: surveyed points into DTM grids"

    def loadAlgorithms(self):  # noqa: N802
        for algorithm in (GridAlgorithm(), ValidateAlgorithm(), ContoursAlgorithm()):
            self.addAlgorithm(algorithm)

    def warningMessage(self):  # noqa: N802
        # Shown in the toolbox when the module cannot be imported.
        return dtmgrid_missing() or ""

    # The formats Grid.write and contours write, by extension.
    def supportedOutputRasterLayerExtensions(self):  # noqa: N802
        return ["tif", "asc", "xyz", "grd"]

    def supportedOutputVectorLayerExtensions(self):  # noqa: N802
        return ["gpkg", "shp", "geojson", "dxf"]

    def defaultVectorFileExtension(self, has_geometry=True):  # noqa: N802
        return "gpkg"

    def defaultRasterFileExtension(self):  # noqa: N802
        return "tif"
