"""The dtmgrid Processing provider: QGIS finds the plugin through classFactory."""


def classFactory(iface):  # noqa: N802 (the name QGIS calls)
    from .plugin import DtmgridPlugin
    return DtmgridPlugin(iface)
