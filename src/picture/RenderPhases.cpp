// The phases a render reports. No Qt or GDAL here: the command line sets
// its progress plan from them, also in the dtmgrid that loads neither.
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

}  // namespace dtm
