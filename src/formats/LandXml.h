#pragma once
// A TIN as LandXML 1.2, the file civil design programs exchange surfaces
// in: LandXML/Units, CoordinateSystem, and Surfaces/Surface with its
// SourceData/Breaklines and its Definition (surfType TIN) of Pnts and
// Faces. Coordinates are written northing, easting, elevation, as LandXML
// orders them; the faces are counter-clockwise seen from above and name
// their points by id (1, 2, 3... in the order of the mesh's places).
#include <span>
#include <string>

#include "methods/tin/DelaunaySurface.h"

namespace dtm {

struct LandXmlOptions {
  std::string surfaceName = "surface";
  std::string description;  // where the surface comes from; empty: none
  std::string crsWkt;       // the coordinate system; empty: none written
  // LandXML wants a date and a time; "2027-01-03" and "16:00:00".
  std::string date, time;
};

// The LandXML text of `mesh` with `breaklines`. Numbers are the shortest
// texts that read back as the same doubles.
std::string LandXmlText(const SurfaceMesh& mesh, std::span<const Breakline> breaklines, const LandXmlOptions& options);

}  // namespace dtm
