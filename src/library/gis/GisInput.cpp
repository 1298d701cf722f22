/*
 * Opens an input as a DTM text first and, failing that, as a raster left to GDAL; a null text
 * pointer tells the caller which it was. Only a DTM text goes on to the size check and the
 * database, which must match its grid before it can flag nodes of empty blocks. Without a database
 * `nodata` stays empty.
 */
#include "library/gis/GisInput.h"
#include "interactive/CreateGrid.h"

#include "database/GridSizeGuard.h"
#include "database/PointDatabase.h"
#include "formats/RunRecord.h"
#include "gis/Contours.h"
#include "gis/DtmExport.h"
#include "grid/EmptyBlocks.h"
#include "interactive/ProgramState.h"

namespace dtm::library {

GisInput OpenGisInput(const std::string& input, const std::string& db, std::optional<int32_t> givenBlock,
                      int64_t maxNodes, Front& front) {
  GisInput opened;
  RefuseNetworkRaster(input);
  try {
    opened.text = std::make_unique<DtmTextReader>(input);
  } catch (const DtmTextCutShort&) {
    throw;  // a DTM text, only too short
  } catch (const Failure& notText) {
    if (!OpensAsRaster(input)) throw Failure(std::string(notText.what()) + "; nor is it a raster GDAL can open");
    return opened;
  }
  const DtmTextHeader h = opened.text->Header();
  CheckInputGridSize("the DTM file " + opened.text->Path(), h.Nr, h.Nc, maxNodes);
  if (db.empty()) return opened;
  Open(db, front);
  const std::string differences = GridDifferences(GridShapeOf(front.state), h);
  if (!differences.empty())
    throw Failure("the database " + db + " is not the grid of the DTM file " + input + ": " + differences);
  const int32_t block = MaskBlock(input, db, givenBlock);
  opened.database = std::make_shared<const dtmgrid::Database>(TakeDatabase(front.state));
  // The callback keeps a bare pointer; `opened.database` owns what it points to, so `nodata` must
  // not be called after that handle is gone.
  const PointDatabase* database = opened.database->impl().database.get();
  opened.nodata = [database, h, block](int32_t row, std::span<uint8_t> flags) {
    EmptyBlocksOfRow(*database, row, h.Nr, h.Nc, flags, block);
  };
  return opened;
}

}  // namespace dtm::library
