#pragma once
// Breaklines from the survey itself: the points of the codes chosen
// (--breakline-codes TOP,TOE) joined into lines in the order the survey
// holds them, as a field book strings a top of bank or a toe.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "database/PointRecord.h"
#include "methods/tin/DelaunaySurface.h"

namespace dtm {

// The lines of `codes` among `points`, whose descriptions are
// `descriptions` (one a point, in the same order); `where(i)` names point
// i in its file for messages ("line 12"). A point belongs to a
// code as --code matches it (the description's first word; * and ? as
// wildcards); each code of the description's first word, letters compared
// without regard to case, is a line of its own. The description's second
// word starts or ends a line, as field books write it:
//   ST   the point starts a new line of its code (the one before ends);
//   END  the point ends its line: the next point of the code starts another.
// (as "TOP ST", "TOP", "TOP", "TOP END"). A line of one point is refused
// (Failure naming its code and where it starts in `survey`), as is a code
// that no point has.
std::vector<Breakline> BreaklinesFromCodes(std::span<const PointRecord> points,
                                           std::span<const std::string> descriptions,
                                           std::span<const std::string> codes, const std::string& survey,
                                           const std::function<std::string(size_t)>& where);

}  // namespace dtm
