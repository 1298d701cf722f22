#include <algorithm>
#include <cctype>
#include <cstring>

#include "picture/Picture.h"

// The choices of a picture that need neither GDAL nor Qt, so the command
// line's own code can name them in its summary.
namespace dtm {

bool NamesAHeight(const std::string& description) {
  if (description.empty()) return true;
  std::string lower(description);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"elevation", "height", "altitude", "depth", "dem", "dtm", "dsm", "bathymetry"}) {
    // A word of its own ("heights" too), and the short names whole: the
    // "dem" of "academic" or "demand" is no elevation.
    const size_t length = std::strlen(word);
    for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
      const size_t end = at + length;
      const bool starts = at == 0 || !std::isalpha(static_cast<unsigned char>(lower[at - 1]));
      const bool ends = length > 3 || end == lower.size() || !std::isalpha(static_cast<unsigned char>(lower[end]));
      if (starts && ends) return true;
    }
  }
  return false;
}

std::string LegendTitle(const Surface& surface) {
  std::string title = surface.title;
  if (title.empty() && surface.elevation) return {};
  if (title.empty()) title = "values";
  title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  if (!surface.unit.empty()) title += " (" + surface.unit + ")";
  return title;
}

bool Shaded(const Surface& surface, const PictureOptions& options) {
  if (options.light.zFactor == 0) return false;
  switch (options.shading) {
    case Shading::kOn:
      return true;
    case Shading::kOff:
      return false;
    case Shading::kAuto:
      break;
  }
  return surface.elevation;
}

}  // namespace dtm
