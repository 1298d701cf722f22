#pragma once
// What export, render and contours share: a DTM text or a raster as the
// input, and a database beside a DTM text for the nodes whose block held
// no point.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "formats/DtmTextReader.h"
#include "library/Bridge.h"

namespace dtm::library {

struct GisInput {
  std::unique_ptr<DtmTextReader> text;  // null: a raster
  std::function<void(int32_t row, std::span<uint8_t> flags)> nodata;
  std::shared_ptr<const dtmgrid::Database> database;
};

// Opens `input` as a DTM text, or leaves it to GDAL as a raster; with `db`
// the database is opened through `front`, checked to be the text's grid,
// and the block taken from the run record unless `block` gives it.
GisInput OpenGisInput(const std::string& input, const std::string& db, std::optional<int32_t> block,
                      int64_t maxNodes, Front& front);

// `block` of a request: 0 leaves it to the run record.
inline std::optional<int32_t> GivenBlock(int32_t block) {
  return block > 0 ? std::optional<int32_t>(block) : std::nullopt;
}

}  // namespace dtm::library
