"""Grid: a point layer into a DTM raster (and, when asked, the DTM text), as dtmgrid dtm."""
from qgis.core import (QgsProcessingOutputNumber, QgsProcessingParameterBoolean,
                       QgsProcessingParameterDefinition, QgsProcessingParameterEnum,
                       QgsProcessingParameterFileDestination, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterDestination)

from . import common
from .common import DtmgridAlgorithm

METHODS = ["idw", "tin", "natural", "nearest"]
TYPES = ["Float32", "Float64"]


class GridAlgorithm(DtmgridAlgorithm):
    CELL = "CELL"
    METHOD = "METHOD"
    EXPONENT = "EXPONENT"
    BLOCK = "BLOCK"
    TYPE = "TYPE"
    NODATA = "NODATA"
    FILL_EMPTY = "FILL_EMPTY"
    OUTPUT = "OUTPUT"
    DTM = "DTM"

    def name(self):
        return "grid"

    def displayName(self):  # noqa: N802
        return "Grid surveyed points into a DTM"

    def shortHelpString(self):  # noqa: N802
        return (
            "Estimates the elevation of every node of a regular grid from the surveyed points, "
            "with the values the command line's <i>dtmgrid dtm SURVEY --raster OUT</i> computes.<br><br>"
            "<b>Surveyed points</b>: a point layer; the elevation is the points' Z, or the "
            "<b>Elevation field</b>. The layer's coordinate system goes into the raster; a layer in "
            "longitude and latitude is refused (reproject it first).<br>"
            "<b>Cell size</b>: the grid spacing in the layer's units; empty takes the size the survey "
            "proposes.<br>"
            "<b>Method</b>: idw (inverse-distance weighting of the points in the search block around each "
            "node), tin (linear on the Delaunay triangulation), natural (natural neighbours) or nearest. "
            "Nodes outside the points' hull are empty with tin, natural and nearest.<br>"
            "<b>Exponent</b> (default 2) and <b>Search block</b> (cells on a side, even, 2 to 64, "
            "default 4) belong to idw and are refused with the other methods.<br>"
            "<b>DTM raster</b>: GeoTIFF (.tif), ESRI ASCII grid (.asc), XYZ (.xyz) or Surfer (.grd), "
            "each pixel centred on its node, the full-precision estimates; empty nodes are nodata "
            "unless <b>Fill empty nodes</b> gives them the survey's lowest elevation.<br>"
            "<b>DTM text</b> (optional): also the DTM text file and its run record, byte for byte "
            "as the command line writes them.")

    def initAlgorithm(self, config=None):  # noqa: N802
        self.add_point_source()
        self.addParameter(QgsProcessingParameterNumber(
            self.CELL, "Cell size (empty: the size the survey proposes)",
            type=QgsProcessingParameterNumber.Double, optional=True, minValue=0))
        self.addParameter(QgsProcessingParameterEnum(self.METHOD, "Method", options=METHODS, defaultValue=0))
        self.addParameter(QgsProcessingParameterNumber(
            self.EXPONENT, "Exponent of the weights (idw; empty: 2)",
            type=QgsProcessingParameterNumber.Double, optional=True, minValue=-32768, maxValue=32767))
        self.addParameter(QgsProcessingParameterNumber(
            self.BLOCK, "Search block, cells on a side (idw; empty: 4)",
            type=QgsProcessingParameterNumber.Integer, optional=True, minValue=2, maxValue=64))
        advanced = [
            QgsProcessingParameterEnum(self.TYPE, "Raster data type", options=TYPES, defaultValue=0),
            QgsProcessingParameterNumber(self.NODATA, "Nodata value of empty nodes",
                                         type=QgsProcessingParameterNumber.Double, defaultValue=-9999),
            QgsProcessingParameterBoolean(self.FILL_EMPTY, "Fill empty nodes with the lowest elevation",
                                          defaultValue=False),
        ]
        for parameter in advanced:
            parameter.setFlags(parameter.flags() | QgsProcessingParameterDefinition.FlagAdvanced)
            self.addParameter(parameter)
        self.addParameter(QgsProcessingParameterRasterDestination(self.OUTPUT, "DTM raster"))
        self.addParameter(QgsProcessingParameterFileDestination(
            self.DTM, "DTM text", fileFilter="DTM text (*.dtm)", optional=True, createByDefault=False))
        for name, description in (("NODES", "Nodes"), ("EMPTY_BLOCKS", "Empty nodes"),
                                  ("LOWEST", "Lowest estimate"), ("HIGHEST", "Highest estimate"),
                                  ("CELL_SIZE", "Cell size")):
            self.addOutput(QgsProcessingOutputNumber(name, description))

    def work(self, parameters, context, feedback):
        points, crs = self.read_points(parameters, context, feedback)
        options = {"method": METHODS[self.parameterAsEnum(parameters, self.METHOD, context)], "crs": crs}
        # An empty number is None in the parameters: the module's own default then holds,
        # and exponent or block given with another method than idw is refused by it.
        for key, name in ((self.CELL, "cell"), (self.EXPONENT, "exponent"), (self.BLOCK, "block")):
            if parameters.get(key) is not None:
                if key == self.BLOCK:
                    options[name] = self.parameterAsInt(parameters, key, context)
                else:
                    options[name] = self.parameterAsDouble(parameters, key, context)
        grid = self.call(feedback, common.dtmgrid.grid, points, **options)
        for line in grid.report:
            feedback.pushInfo(line)
        for line in grid.notices:
            feedback.pushWarning(line)

        output = self.parameterAsOutputLayer(parameters, self.OUTPUT, context)
        self.call(feedback, grid.write, output,
                  type=TYPES[self.parameterAsEnum(parameters, self.TYPE, context)],
                  nodata=self.parameterAsDouble(parameters, self.NODATA, context),
                  fill_empty=self.parameterAsBool(parameters, self.FILL_EMPTY, context))
        results = {self.OUTPUT: output}
        dtm = self.parameterAsFileOutput(parameters, self.DTM, context)
        if dtm:
            self.call(feedback, grid.write, dtm, format="dtm")
            results[self.DTM] = dtm
        figures = grid.figures
        results.update(NODES=figures["nodes"], EMPTY_BLOCKS=figures["empty_blocks"],
                       LOWEST=figures["lowest"], HIGHEST=figures["highest"], CELL_SIZE=figures["Dx"])
        return results
