// The phases a render reports and the names of a picture's side files. No
// Qt or GDAL here: the command line sets its progress plan from them and
// checks the side files against its inputs, also in the dtmgrid that loads
// neither.
#include <filesystem>

#include "picture/Picture.h"

namespace dtm {

const std::vector<PhaseShare>& RenderPhases() {
  static const std::vector<PhaseShare> phases{{"Reading the database", 0.05},
                                              {"Reading", 0.35},
                                              {"Shading the relief", 0.25},
                                              {"Colouring the relief", 0.2},
                                              {"Writing the picture", 0.15}};
  return phases;
}

PictureSidecarNames PictureSidecars(const std::string& path) {
  // The world file's extension is the picture's first and last letter and
  // a w (.png: .pgw), as GDAL and the GIS programs look for it.
  std::filesystem::path world(path);
  const std::string extension = world.extension().string();
  world.replace_extension(extension.size() >= 3 ? std::string{'.', extension[1], extension.back(), 'w'}
                                                : std::string(".wld"));
  return {world.string(), path + ".aux.xml"};
}

}  // namespace dtm
