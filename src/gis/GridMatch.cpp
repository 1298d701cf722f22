// Whether a database is the grid of a DTM text: plain figures, no GDAL, so
// the dtmgrid that does not load GDAL links the same comparison.
#include "gis/DtmExport.h"
#include "formats/DtmTextReader.h"
#include "grid/GridSink.h"
#include "base/Numbers.h"

namespace dtm {

bool DatabaseFitsDtm(const GridShape& grid, const DtmTextHeader& h) { return GridDifferences(grid, h).empty(); }

std::string GridDifferences(const GridShape& grid, const DtmTextHeader& h) {
  std::string differences;
  auto compare = [&](const char* name, const std::string& inDb, const std::string& inDtm) {
    if (inDb == inDtm) return;
    differences += std::string(differences.empty() ? "" : "; ") + name + " is" + inDb + " in the database and" +
                   inDtm + " in the DTM file";
  };
  compare("Nr", ShownFigure(grid.Nr), ShownFigure(h.Nr));
  compare("Nc", ShownFigure(grid.Nc), ShownFigure(h.Nc));
  compare("Xmin", ShownFigure(grid.Xmin), ShownFigure(h.Xmin));
  compare("Ymax", ShownFigure(grid.Ymax), ShownFigure(h.Ymax));
  compare("Dx", ShownFigure(grid.Dx), ShownFigure(h.Dx));
  compare("Dy", ShownFigure(grid.Dy), ShownFigure(h.Dy));
  return differences;
}

}  // namespace dtm
