"""What the algorithms share: the module, the points of a layer, progress and errors."""
import math

from qgis.core import (QgsCoordinateReferenceSystem, QgsFeatureRequest, QgsProcessingAlgorithm,
                       QgsProcessingException, QgsProcessingParameterFeatureSource,
                       QgsProcessingParameterField, QgsProcessing, QgsWkbTypes)

try:
    import dtmgrid
    _IMPORT_ERROR = None
except ImportError as error:  # the provider still loads and says why nothing runs
    dtmgrid = None
    _IMPORT_ERROR = str(error)


def dtmgrid_missing():
    """The reason the module cannot be used, or None when it can."""
    if _IMPORT_ERROR is None:
        return None
    return ("The Python module dtmgrid cannot be imported ({}): install it, or put the folder that holds "
            "dtmgrid.cpython-*.so on PYTHONPATH".format(_IMPORT_ERROR))


def crs_wkt(crs):
    """The WKT GDAL reads best for a layer's coordinate system, None when it has none."""
    if crs is None or not crs.isValid():
        return None
    return crs.toWkt(QgsCoordinateReferenceSystem.WKT_PREFERRED_GDAL)


class Progress:
    """The module's progress(phase, done, total) on a Processing feedback: the phase as the
    progress text, the share done as the bar, and a cancel in QGIS returned as False, which
    stops the work with dtmgrid.Cancelled."""

    def __init__(self, feedback):
        self.feedback = feedback
        self.phase = None

    def __call__(self, phase, done, total):
        if phase != self.phase:
            self.phase = phase
            self.feedback.setProgressText(phase)
        if total > 0:
            self.feedback.setProgress(100.0 * done / total)
        return not self.feedback.isCanceled()


class DtmgridAlgorithm(QgsProcessingAlgorithm):
    """The base of the dtmgrid algorithms: the group, the check that the module is there,
    and the module's errors turned into Processing's."""

    INPUT = "INPUT"
    Z_FIELD = "Z_FIELD"

    def group(self):
        return ""

    def groupId(self):  # noqa: N802
        return ""

    def createInstance(self):  # noqa: N802
        return type(self)()

    def canExecute(self):  # noqa: N802
        reason = dtmgrid_missing()
        return (reason is None, reason or "")

    def add_point_source(self):
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.INPUT, "Surveyed points", [QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterField(
            self.Z_FIELD, "Elevation field (empty: the points' Z)", parentLayerParameterName=self.INPUT,
            type=QgsProcessingParameterField.Numeric, optional=True))

    def read_points(self, parameters, context, feedback, id_field=None):
        """The layer's points as rows (x, y, z), or (id, x, y, z) with id_field, in feature
        order, with the layer's coordinate system as WKT. Every point of a multipoint counts;
        a feature without geometry or elevation stops the run, as a bad survey row does."""
        import numpy as np

        source = self.parameterAsSource(parameters, self.INPUT, context)
        if source is None:
            raise QgsProcessingException(self.invalidSourceError(parameters, self.INPUT))
        z_field = self.parameterAsString(parameters, self.Z_FIELD, context)
        z_index = source.fields().lookupField(z_field) if z_field else -1
        if z_field and z_index < 0:
            raise QgsProcessingException("The layer has no field '{}'".format(z_field))
        if not z_field and not QgsWkbTypes.hasZ(source.wkbType()):
            raise QgsProcessingException(
                "The layer's points have no Z: choose the field that holds the elevation")
        id_index = source.fields().lookupField(id_field) if id_field else -1
        # The module takes an array's coordinates as they are: a grid of longitudes and
        # latitudes would measure its distances in degrees, so such a layer is refused here.
        crs = source.sourceCrs()
        if crs.isValid() and crs.isGeographic():
            raise QgsProcessingException(
                "The layer is in {} ({}), a geographic coordinate system: its coordinates are longitudes "
                "and latitudes, and a grid of them would measure distances in degrees; reproject the layer "
                "into a projected system, such as the UTM zone of the survey, first".format(
                    crs.authid() or "a system", crs.description()))

        rows = []
        total = source.featureCount()
        step = 100.0 / total if total > 0 else 0
        feedback.setProgressText("Reading the points")
        for number, feature in enumerate(source.getFeatures(QgsFeatureRequest())):
            if feedback.isCanceled():
                raise _Stopped()
            geometry = feature.geometry()
            if geometry is None or geometry.isEmpty():
                raise QgsProcessingException("Feature {} has no geometry".format(feature.id()))
            point_id = None
            if id_index >= 0:
                point_id = feature.attribute(id_index)
                if point_id is None or (hasattr(point_id, "isNull") and point_id.isNull()):
                    raise QgsProcessingException("Feature {} has no point number".format(feature.id()))
            if z_index >= 0:
                value = feature.attribute(z_index)
                try:
                    field_z = float(value)
                except (TypeError, ValueError):
                    raise QgsProcessingException(
                        "Feature {} has no elevation in '{}'".format(feature.id(), z_field))
            for vertex in geometry.vertices():
                z = field_z if z_index >= 0 else vertex.z()
                if not math.isfinite(z):
                    raise QgsProcessingException("Feature {} has no Z".format(feature.id()))
                row = (vertex.x(), vertex.y(), z)
                rows.append(row if point_id is None else (float(point_id),) + row)
            if step:
                feedback.setProgress(number * step)
        if not rows:
            raise QgsProcessingException("The layer has no points")
        return np.array(rows, dtype=np.float64), crs_wkt(crs)

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        # A cancel ends the run with no outputs, as Processing's own algorithms end: the
        # module has left every old file as it was and no temporary one behind.
        if dtmgrid is None:  # qgis_process runs an algorithm without asking canExecute
            raise QgsProcessingException(dtmgrid_missing())
        try:
            return self.work(parameters, context, feedback)
        except _Stopped:
            feedback.pushInfo("Stopped: nothing was written")
            return {}

    def call(self, feedback, function, *args, **kwargs):
        """Runs a module call with the feedback as its progress."""
        try:
            return function(*args, progress=Progress(feedback), **kwargs)
        except dtmgrid.Cancelled:
            raise _Stopped()
        except dtmgrid.Error as error:
            raise QgsProcessingException(str(error))


class _Stopped(Exception):
    """The user cancelled the run."""
