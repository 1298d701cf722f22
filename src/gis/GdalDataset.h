#pragma once
// A GDAL dataset that is closed however the scope that holds it ends.
#include <gdal_priv.h>

#include <memory>

namespace dtm {

struct DatasetCloser {
  void operator()(GDALDataset* ds) const {
    if (ds) GDALClose(ds);
  }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

}  // namespace dtm
