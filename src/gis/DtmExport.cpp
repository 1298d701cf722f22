/*
 * Copies a DTM text to a raster one row at a time: each row is read, flagged for empty nodes when
 * there is a database, checked against what the raster can hold, and only then handed to the
 * writer. The writer is begun before the first row and prepared and committed after the last.
 */
#include "gis/DtmExport.h"

#include <vector>

#include "database/PointDatabase.h"
#include "gis/RasterWriter.h"
#include "formats/DtmTextReader.h"
#include "grid/EmptyBlocks.h"
#include "interactive/Platform.h"
#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm {

int64_t ExportDtmText(DtmTextReader& reader, RasterWriter& writer, const PointDatabase* database, Platform* platform,
                      int32_t block) {
  const DtmTextHeader& h = reader.Header();
  GridShape shape;
  shape.Nr = h.Nr;
  shape.Nc = h.Nc;
  shape.Xmin = h.Xmin;
  shape.Ymax = h.Ymax;
  shape.Dx = h.Dx;
  shape.Dy = h.Dy;
  shape.NodeCount = h.NodeCount();
  if (database) shape.Zmin = database->Header().Zmin;

  constexpr const char* kPhase = "Writing the raster";
  // Both grow with the first row as it is read.
  std::vector<double> row;
  std::vector<uint8_t> empty;
  int64_t emptyNodes = 0;
  try {
    writer.Begin(shape, 1, shape.NodeCount);
    while (reader.ReadRow(row)) {
      const int32_t r = reader.RowsRead();
      // Without a database the flags stay 0, so no node counts as empty.
      empty.resize(row.size(), 0);
      if (database) {
        EmptyBlocksOfRow(*database, r, h.Nr, h.Nc, empty, block);
        for (uint8_t e : empty) emptyNodes += e != 0;
      }
      // Nodes are numbered from 1 along the rows: with Nc 10, row 3 starts at (3 - 1) * 10 + 1 =
      // 21.
      const int64_t first = (int64_t{r} - 1) * h.Nc + 1;
      // A value the raster cannot hold is told by its line in the text.
      for (size_t i = 0; i < row.size(); ++i)
        if (const std::string why = writer.Refusal(row[i], empty[i] != 0); !why.empty())
          throw Failure(reader.WhereIsValue(first + static_cast<int64_t>(i)) + " " + ShownNumber(row[i]) + " " +
                        why);
      writer.Values(first, row, empty);
      if (platform && !platform->Progress(kPhase, static_cast<uint64_t>(r), static_cast<uint64_t>(h.Nr)))
        throw Cancelled();
    }
    writer.Prepare();
    writer.Commit();
  } catch (...) {
    // A stop by the user comes through here too, as does a failure in Prepare or Commit.
    writer.Abandon();
    throw;
  }
  return emptyNodes;
}

}  // namespace dtm
