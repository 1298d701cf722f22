#pragma once
// A DTM text written as a raster: the text read row by row into a raster
// writer, so memory follows a row and the raster holds the two-decimal
// values the text holds, each pixel centred on its node. `dtmgrid export`
// and the desktop program's DTM view both write with it.
#include <cstdint>
#include <string>

namespace dtm {

class DtmTextReader;
class Platform;
class PointDatabase;
class RasterWriter;
struct DtmTextHeader;
struct GridShape;

// Writes every row of the DTM text `reader` has opened (its header read,
// no row yet) through `writer` and commits the raster. With `database`,
// whose grid must be the text's (DatabaseFitsDtm), the nodes whose block
// of `block` cells on a side (the grid run's) holds no point are flagged empty: nodata in the raster, or the
// database's Zmin when the writer fills empty nodes. `platform`, when given,
// hears the progress and may stop the work (Cancelled). On any failure the
// writer is abandoned before the failure goes on, so an old raster stays as
// it was. Returns the number of nodes flagged empty.
int64_t ExportDtmText(DtmTextReader& reader, RasterWriter& writer, const PointDatabase* database = nullptr,
                      Platform* platform = nullptr, int32_t block = 4);

// True when the database grid `grid` is the grid of the DTM text with
// header `h`: the text keeps each figure as printed, so a figure matches
// when it prints the same.
bool DatabaseFitsDtm(const GridShape& grid, const DtmTextHeader& h);
// The figures that differ, for a message: "Nr is 12 in the database and 13
// in the DTM file; Dx is ...", or empty when the grids are the same.
std::string GridDifferences(const GridShape& grid, const DtmTextHeader& h);

}  // namespace dtm
