#pragma once
// Reading the points of a coordinate file, side by side on several threads
// when the file allows it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/PointRecord.h"

namespace dtm {

// The points before the terminating group, read by `threads` threads from
// slices of the text that start at line starts. This gives the same points
// as reading the text from its start only when every group stands on a
// line of its own, so the slices are read and then checked: a group that
// spans lines or shares one, a field that is not a number, a point number
// beyond 32 bits, a coordinate that is not finite or a missing terminator
// all give nullopt, and the caller reads the text from the start, which
// also finds the right line for its messages.
std::optional<std::vector<PointRecord>> ReadRegularSurvey(std::string_view text, const std::string& name,
                                                          int threads);

}  // namespace dtm
