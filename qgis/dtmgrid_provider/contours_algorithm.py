"""Contours: the contour lines of a DTM raster into a vector layer, as dtmgrid contours."""
import os

from qgis.core import (QgsProcessingException, QgsProcessingOutputNumber, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterLayer, QgsProcessingParameterVectorDestination,
                       QgsProcessing)

from . import common
from .common import DtmgridAlgorithm, crs_wkt


class ContoursAlgorithm(DtmgridAlgorithm):
    INTERVAL = "INTERVAL"
    BASE = "BASE"
    INDEX_EVERY = "INDEX_EVERY"
    OUTPUT = "OUTPUT"

    def name(self):
        return "contours"

    def displayName(self):  # noqa: N802
        return "Contour lines of a DTM"

    def shortHelpString(self):  # noqa: N802
        return (
            "The contour lines of a DTM raster, as the command line's <i>dtmgrid contours</i>: one line "
            "feature per line, with its level and whether it is an index contour.<br><br>"
            "<b>DTM raster</b>: a raster file (such as the output of <i>Grid surveyed points into a "
            "DTM</i>); its nodata pixels are left out. <b>Interval</b>: the height between contours. "
            "<b>Base</b>: a level the contours pass through (default 0). <b>Index contour every</b>: "
            "every Nth contour is an index contour (0: none).<br>"
            "<b>Contours</b>: GeoPackage (.gpkg), Shapefile (.shp), GeoJSON (.geojson) or DXF (.dxf), "
            "in the raster's coordinate system.")

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterRasterLayer(self.INPUT, "DTM raster"))
        self.addParameter(QgsProcessingParameterNumber(
            self.INTERVAL, "Interval", type=QgsProcessingParameterNumber.Double, minValue=0))
        self.addParameter(QgsProcessingParameterNumber(
            self.BASE, "Base", type=QgsProcessingParameterNumber.Double, defaultValue=0))
        self.addParameter(QgsProcessingParameterNumber(
            self.INDEX_EVERY, "Index contour every", type=QgsProcessingParameterNumber.Integer,
            defaultValue=0, minValue=0))
        self.addParameter(QgsProcessingParameterVectorDestination(
            self.OUTPUT, "Contours", type=QgsProcessing.TypeVectorLine))
        self.addOutput(QgsProcessingOutputNumber("LINES", "Lines"))
        self.addOutput(QgsProcessingOutputNumber("LEVELS", "Levels"))

    def work(self, parameters, context, feedback):
        layer = self.parameterAsRasterLayer(parameters, self.INPUT, context)
        if layer is None:
            raise QgsProcessingException(self.invalidRasterError(parameters, self.INPUT))
        path = layer.source()
        if layer.providerType() != "gdal" or not os.path.isfile(path):
            raise QgsProcessingException("The DTM raster must be a raster file, not '{}'".format(path))
        output = self.parameterAsOutputLayer(parameters, self.OUTPUT, context)
        result = self.call(feedback, common.dtmgrid.contours, path,
                           interval=self.parameterAsDouble(parameters, self.INTERVAL, context),
                           base=self.parameterAsDouble(parameters, self.BASE, context),
                           index_every=self.parameterAsInt(parameters, self.INDEX_EVERY, context),
                           crs=crs_wkt(layer.crs()), output=output)
        feedback.pushInfo("{} lines at {} levels, from {} to {}".format(
            result["lines"], result["levels"], result["lowest"], result["highest"]))
        return {self.OUTPUT: output, "LINES": result["lines"], "LEVELS": result["levels"]}
