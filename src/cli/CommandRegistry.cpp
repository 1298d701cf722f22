/*
 * Keeps one table with a row for each command, and hands it out by reference. CommandLine walks
 * the table in its constructor: it calls each row's factory, lets the new command describe its
 * arguments to a parser, and keeps a pointer to the row beside them. After the parse,
 * NeedsFullProgram reads the GIS column through that pointer.
 */
#include "cli/CommandRegistry.h"

#include "gis/Contours.h"
#include "interactive/CommandProgress.h"
#include "picture/Picture.h"

namespace dtm {

// Both enums are opened here so that the rows can use bare names, which works as long as the two
// share no enumerator.
const std::vector<CommandEntry>& Commands() {
  using enum NodeGuard;
  using enum GisUse;
  // Built on the first call and kept until the program ends, so the row addresses CommandLine
  // holds stay valid. Values go by position in CommandEntry: for contours, Read adds --max-nodes
  // worded for an input grid, and Always settles NeedsFullProgram without asking the command.
  static const std::vector<CommandEntry> commands{
      {"build", "Build a point database from a survey: coordinate file, point table, LAS file or GIS layer", Made,
       ByArguments, BuildPhases, MakeBuildCommand},
      {"info", "Open a point database and print its grid figures", None, ByArguments, nullptr, MakeInfoCommand},
      {"grid", "Write the DTM of a point database", Made, ByArguments, GridPhases, MakeGridCommand},
      {"dtm", "Build the point database and write the DTM in one go", Made, ByArguments, DtmPhases,
       MakeDtmCommand},
      {"tin", "Write the Delaunay triangulation of a survey (with breaklines) as LandXML 1.2", None, ByArguments,
       nullptr, MakeTinCommand},
      {"export", "Write a DTM text file as a raster (GeoTIFF, ESRI ASCII grid, ...)", Read, Always, nullptr,
       MakeExportCommand},
      {"contours", "Write the contour lines of a DTM text or raster (GeoPackage, Shapefile, GeoJSON, DXF)", Read,
       Always, ContourPhases, MakeContoursCommand},
      {"render",
       "Draw a DTM text or raster as a shaded relief picture (PNG) with legend, scale bar and north arrow", Read,
       Always, RenderPhases, MakeRenderCommand},
      {"volume", "Measure cut and fill between two surfaces or a surface and a level, and check control points",
       Read, Always, nullptr, MakeVolumeCommand},
      {"validate", "Cross-validate: estimate every point from the others and compare exponents and cell sizes",
       Made, ByArguments, nullptr, MakeValidateCommand},
      {"report",
       "Write one document of a survey (HTML or PDF): inputs, figures, relief with contours, quality map, "
       "cross-validation and the largest residuals",
       Made, Always, nullptr, MakeReportCommand},
      {"plan", "Print the bands of node rows for a cluster run, balanced by the points they gather", None,
       ByArguments, nullptr, MakePlanCommand},
      {"merge", "Put the parts of a banded run (grid --rows A:B --part OUT) together into the DTM", None,
       ByArguments, nullptr, MakeMergeCommand},
  };
  return commands;
}

}  // namespace dtm
