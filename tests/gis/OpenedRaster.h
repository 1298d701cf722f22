#pragma once
// A raster read back through GDAL, as the GIS tests check every output.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace dtm::testing {

struct OpenedRaster {
  GDALDataset* ds = nullptr;
  explicit OpenedRaster(const std::string& path) {
    static const bool registered = (GDALAllRegister(), true);
    (void)registered;
    ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  }
  ~OpenedRaster() {
    if (ds) GDALClose(ds);
  }
  OpenedRaster(const OpenedRaster&) = delete;
  OpenedRaster& operator=(const OpenedRaster&) = delete;
  std::array<double, 6> Transform() const {
    std::array<double, 6> t{};
    ds->GetGeoTransform(t.data());
    return t;
  }
  // The value of the pixel that holds (x, y), and where in that pixel the
  // point lies (0.5, 0.5 at its centre).
  double At(double x, double y, double* fx = nullptr, double* fy = nullptr) const {
    auto t = Transform();
    const double px = (x - t[0]) / t[1], py = (y - t[3]) / t[5];
    if (fx) *fx = px - std::floor(px);
    if (fy) *fy = py - std::floor(py);
    double v = 0;
    EXPECT_EQ(CE_None, ds->GetRasterBand(1)->RasterIO(GF_Read, static_cast<int>(std::floor(px)),
                                                       static_cast<int>(std::floor(py)), 1, 1, &v, 1, 1,
                                                       GDT_Float64, 0, 0, nullptr));
    return v;
  }
  // Every value, row by row from the north.
  std::vector<double> All() const {
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    std::vector<double> v(static_cast<size_t>(w) * h);
    EXPECT_EQ(CE_None, ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Float64, 0, 0,
                                                       nullptr));
    return v;
  }
};

// Files in a folder whose names show a temporary file of ours (a raster's
// private folder, a .tmp- file, GDAL's .aux.xml).
inline std::vector<std::string> Leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.find(".aux.xml") != std::string::npos ||
        name.rfind(".dtmgrid-", 0) == 0)
      found.push_back(name);
  }
  return found;
}

}  // namespace dtm::testing
