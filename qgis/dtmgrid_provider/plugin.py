"""Registers the provider with Processing, in the desktop and in qgis_process."""
from qgis.core import QgsApplication

from .provider import DtmgridProvider


class DtmgridPlugin:
    def __init__(self, iface):
        self.iface = iface
        self.provider = None

    def initProcessing(self):  # noqa: N802 (QGIS's name)
        # qgis_process calls only this one; the desktop calls initGui as well.
        if self.provider is None:
            self.provider = DtmgridProvider()
            QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):  # noqa: N802
        self.initProcessing()

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
