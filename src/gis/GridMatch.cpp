// Whether a database is the grid of a DTM text: plain figures, no GDAL, so
// the dtmgrid that does not load GDAL links the same comparison.
#include "gis/DtmExport.h"
#include "interpolation/DtmTextReader.h"
#include "interpolation/GridSink.h"
#include "state/Numbers.h"

namespace dtm {

bool DatabaseFitsDtm(const GridShape& grid, const DtmTextHeader& h) { return GridDifferences(grid, h).empty(); }

std::string GridDifferences(const GridShape& grid, const DtmTextHeader& h) {
  std::string differences;
  auto compare = [&](const char* name, const std::string& inDb, const std::string& inDtm) {
    if (inDb == inDtm) return;
    differences += std::string(differences.empty() ? "" : "; ") + name + " is" + inDb + " in the database and" +
                   inDtm + " in the DTM file";
  };
  compare("Nr", NumberText(grid.Nr), NumberText(h.Nr));
  compare("Nc", NumberText(grid.Nc), NumberText(h.Nc));
  compare("Xmin", NumberText(grid.Xmin), NumberText(h.Xmin));
  compare("Ymax", NumberText(grid.Ymax), NumberText(h.Ymax));
  compare("Dx", NumberText(grid.Dx), NumberText(h.Dx));
  compare("Dy", NumberText(grid.Dy), NumberText(h.Dy));
  return differences;
}

}  // namespace dtm
