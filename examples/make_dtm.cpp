// Makes a DTM from points held in memory and writes it as a DTM text file:
//   make_dtm OUT.dtm [POINTS.txt]
// The points are a small hill surveyed on a 10 m pattern; the cell size is
// the one the survey proposes. With POINTS.txt the points are also written
// as a coordinate file, for `dtmgrid dtm POINTS.txt OUT.dtm --cell proposed`
// to make the same DTM.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

#include <dtmgrid/dtmgrid.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: make_dtm OUT.dtm [POINTS.txt]\n";
    return 2;
  }
  dtmgrid::DtmRequest request;
  int32_t id = 1;
  for (int row = 0; row < 12; ++row)
    for (int column = 0; column < 15; ++column) {
      const double x = 1000 + 10 * column + (row % 3), y = 5000 + 10 * row + (column % 2);
      const double z = 100 + 8 * std::exp(-((x - 1070) * (x - 1070) + (y - 5060) * (y - 5060)) / 2500.0);
      request.points.push_back({id++, x, y, std::round(z * 100) / 100});
    }
  request.dtm = argv[1];
  request.cell = dtmgrid::CellSize::Proposed();
  request.grid.method = dtmgrid::Method::Idw(2);
  if (argc == 3) {
    // Number, easting, northing, elevation a line, in digits that read back
    // as the same doubles; a 0 group ends the list.
    std::ofstream points(argv[2], std::ios::binary);
    char line[128];
    for (const dtmgrid::Point& p : request.points) {
      std::snprintf(line, sizeof line, "%d,%.17g,%.17g,%.17g\n", p.id, p.x, p.y, p.z);
      points << line;
    }
    points << "0,0,0,0\n";
    if (!points.flush()) {
      std::cerr << "make_dtm: cannot write " << argv[2] << '\n';
      return 1;
    }
  }

  // Progress's defaults report nothing and never stop the work.
  dtmgrid::Progress quiet;
  try {
    const dtmgrid::DtmResult result = dtmgrid::MakeDtm(request, quiet);
    const dtmgrid::GridShape& grid = result.grid.grid;
    std::cout << "DTM written to " << request.dtm << ": " << grid.Nr << " x " << grid.Nc << " nodes, "
              << result.build.figures.points << " points, elevations " << result.grid.lowest << " to "
              << result.grid.highest << '\n';
  } catch (const dtmgrid::Error& error) {
    std::cerr << "make_dtm: " << error.what() << '\n';
    return dtmgrid::ExitCodeOf(error);
  }
  return 0;
}
