// Guarded arithmetic: overflow and non-finite results fail with a message.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/Guarded.h"

namespace dtm {
namespace {

// Runs guarded arithmetic calls at and just past the edge of their ranges and compares the exact
// text of the Failure they throw, or the value they return. MessageOf turns a call into text: the
// message of a caught Failure, or "(no failure)" when the call returns, so a missed overflow shows
// up as a plain text mismatch. Exceptions of other types are not caught here and fail the test.
std::string MessageOf(auto&& operation) {
  try {
    operation();
  } catch (const Failure& f) {
    return f.what();
  }
  return "(no failure)";
}

TEST(Guarded, OverflowFailsWithWhatWasComputed) {
  // 65536 * 32768 is 2147483648, one more than the largest int32_t.
  EXPECT_EQ(MessageOf([] { CheckedMul32(65536, 32768, "NodeCount"); }),
            "arithmetic overflow while computing NodeCount");
  // Without a name, the message falls back on the width and the kind of operation.
  EXPECT_EQ(MessageOf([] { CheckedAdd32(std::numeric_limits<int32_t>::max(), 1); }),
            "arithmetic overflow while computing a 32-bit sum");
  EXPECT_EQ(MessageOf([] { CheckedSub16(-32768, 1); }),
            "arithmetic overflow while computing a 16-bit difference");
  EXPECT_EQ(MessageOf([] { Finite(std::numeric_limits<double>::infinity(), "the weight"); }),
            "arithmetic overflow while computing the weight");
  EXPECT_EQ(MessageOf([] { CheckedDiv(1.0, 0.0, "Dx"); }), "division by zero while computing Dx");
}

TEST(Guarded, ResultsInsideTheRangePass) {
  // 46340 is the largest integer whose square fits: 46341 * 46341 would be 2147488281, above
  // 2147483647.
  EXPECT_EQ(CheckedMul32(46340, 46340), 2147395600);
  EXPECT_EQ(CheckedAdd16(32766, 1), 32767);
  EXPECT_EQ(CheckedSub32(-2147483647, 1), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(CheckedDiv(1.0, 4.0, "x"), 0.25);
}

}  // namespace
}  // namespace dtm
