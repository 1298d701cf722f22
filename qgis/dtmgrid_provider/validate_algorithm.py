"""Cross-validation: every point estimated from the others, a table of figures per exponent,
as dtmgrid validate."""
from qgis.core import (QgsFeature, QgsFeatureSink, QgsField, QgsFields, QgsProcessingException,
                       QgsProcessingOutputNumber, QgsProcessingParameterFeatureSink,
                       QgsProcessingParameterField, QgsProcessingParameterNumber,
                       QgsProcessingParameterString, QgsProcessing, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

from . import common
from .common import DtmgridAlgorithm

# The figures of one exponent, in the order and with the names of validate --report.
FIGURES = [("exponent", QVariant.Double), ("estimated", QVariant.Int),
           ("not_estimated", QVariant.Int), ("mean_error", QVariant.Double),
           ("mean_absolute_error", QVariant.Double), ("rmse", QVariant.Double),
           ("largest_error", QVariant.Double), ("largest_error_point", QVariant.Int),
           ("r_squared", QVariant.Double)]


class ValidateAlgorithm(DtmgridAlgorithm):
    ID_FIELD = "ID_FIELD"
    EXPONENTS = "EXPONENTS"
    BLOCK = "BLOCK"
    CELL = "CELL"
    OUTPUT = "OUTPUT"

    def name(self):
        return "validate"

    def displayName(self):  # noqa: N802
        return "Cross-validate the exponents"

    def shortHelpString(self):  # noqa: N802
        return (
            "Leave-one-out cross-validation of inverse-distance weighting, as the command line's "
            "<i>dtmgrid validate</i>: each point is estimated from the other points of its search "
            "block and the errors are summed up per exponent.<br><br>"
            "<b>Surveyed points</b>: a point layer; the elevation is the points' Z or the "
            "<b>Elevation field</b>. <b>Point number field</b> (optional): the number the largest error "
            "is reported by; without it the points are numbered 1, 2, ... in the layer's order.<br>"
            "<b>Exponents</b>: a list such as 1,2,3,4. <b>Search block</b>: cells on a side (even, 2 to "
            "64). <b>Cell size</b>: empty takes the size the survey proposes.<br>"
            "<b>Figures</b>: a table with one row per exponent: exponent, estimated, not_estimated "
            "(points alone in their block), mean_error, mean_absolute_error, rmse, largest_error, "
            "largest_error_point, r_squared. <b>Best exponent</b>: the one with the smallest RMSE.")

    def initAlgorithm(self, config=None):  # noqa: N802
        self.add_point_source()
        self.addParameter(QgsProcessingParameterField(
            self.ID_FIELD, "Point number field", parentLayerParameterName=self.INPUT,
            type=QgsProcessingParameterField.Numeric, optional=True))
        self.addParameter(QgsProcessingParameterString(self.EXPONENTS, "Exponents", defaultValue="1,2,3,4"))
        self.addParameter(QgsProcessingParameterNumber(
            self.BLOCK, "Search block, cells on a side", type=QgsProcessingParameterNumber.Integer,
            defaultValue=4, minValue=2, maxValue=64))
        self.addParameter(QgsProcessingParameterNumber(
            self.CELL, "Cell size (empty: the size the survey proposes)",
            type=QgsProcessingParameterNumber.Double, optional=True, minValue=0))
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.OUTPUT, "Figures", type=QgsProcessing.TypeVector))
        self.addOutput(QgsProcessingOutputNumber("BEST_EXPONENT", "Best exponent"))

    def work(self, parameters, context, feedback):
        text = self.parameterAsString(parameters, self.EXPONENTS, context)
        try:
            exponents = [float(item) for item in text.replace(";", ",").split(",") if item.strip()]
        except ValueError:
            raise QgsProcessingException("Exponents must be numbers separated by commas, not '{}'".format(text))
        if not exponents:
            raise QgsProcessingException("Give at least one exponent")
        id_field = self.parameterAsString(parameters, self.ID_FIELD, context)
        points, _ = self.read_points(parameters, context, feedback, id_field=id_field or None)
        options = {"exponents": exponents, "block": self.parameterAsInt(parameters, self.BLOCK, context)}
        if parameters.get(self.CELL) is not None:
            options["cell"] = self.parameterAsDouble(parameters, self.CELL, context)
        result = self.call(feedback, common.dtmgrid.validate, points, **options)

        fields = QgsFields()
        for name, kind in FIGURES:
            fields.append(QgsField(name, kind))
        sink, sink_id = self.parameterAsSink(parameters, self.OUTPUT, context, fields, QgsWkbTypes.NoGeometry)
        if sink is None:
            raise QgsProcessingException(self.invalidSinkError(parameters, self.OUTPUT))
        for figures in result["figures"]:
            feature = QgsFeature(fields)
            feature.setAttributes([figures[name] for name, _ in FIGURES])
            sink.addFeature(feature, QgsFeatureSink.FastInsert)
            feedback.pushInfo("exponent {exponent:g}: RMSE {rmse:.3f}, mean error {mean_error:.3f}, "
                              "largest {largest_error:.3f} at point {largest_error_point}".format(**figures))
        return {self.OUTPUT: sink_id, "BEST_EXPONENT": result["best_exponent"]}
