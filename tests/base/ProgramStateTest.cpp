// The program-wide state: its flags and the load step of the main window.
#include <gtest/gtest.h>

#include <stdexcept>

#include "interactive/ProgramState.h"

namespace dtm {
namespace {

// Exercises the flag set and the state that holds it. A flag is stored as a number, 0 when down
// and -1, all bits set, when raised, and is reached by an index from 0 to 11 or through a named
// query. A new ProgramState has everything at zero or empty, and LoadDefaults must run before the
// weight exponent has its working value of 2.
TEST(ReadyFlags, RaiseStoresAllBitsAndStaysRaised) {
  ReadyFlags flags;
  flags.Clear();
  flags.Raise(ReadyFlags::kAsciiChosen);
  EXPECT_EQ(flags.Raw(ReadyFlags::kAsciiChosen), -1);
  EXPECT_TRUE(flags.AsciiChosen());
  EXPECT_FALSE(flags.DbChosen());
  EXPECT_FALSE(flags.DtmChosen());
  EXPECT_FALSE(flags.DbLoaded());

  // Raising must set the value, not add to it or flip it, which would give -2 or 0 here.
  flags.Raise(ReadyFlags::kAsciiChosen);  // choosing the file a second time
  EXPECT_EQ(flags.Raw(ReadyFlags::kAsciiChosen), -1);

  flags.Raise(ReadyFlags::kDbChosen);
  flags.Raise(ReadyFlags::kDtmChosen);
  flags.Raise(ReadyFlags::kDbLoaded);
  EXPECT_TRUE(flags.DbChosen());
  EXPECT_TRUE(flags.DtmChosen());
  EXPECT_TRUE(flags.DbLoaded());
  EXPECT_TRUE(flags.AsciiChosen());
  // 11 is the last valid index, and raising it must leave its neighbour 10 down.
  flags.Raise(11);
  EXPECT_TRUE(flags.Test(11));
  EXPECT_FALSE(flags.Test(10));
}

TEST(ReadyFlags, IndexOutsideTheTwelveFails) {
  ReadyFlags flags;
  // 12 is the first index past the end. The index is checked, so a wrong one throws instead of
  // touching other memory.
  EXPECT_THROW(flags.Raise(12), std::out_of_range);
  EXPECT_THROW(flags.Raise(-1), std::out_of_range);
  EXPECT_THROW((void)flags.Test(12), std::out_of_range);
}

TEST(ProgramState, StartsAtZeroAndEmpty) {
  ProgramState state;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(state.Flags.Raw(i), 0) << i;
  EXPECT_EQ(state.WeightExponent, 0);
  EXPECT_TRUE(state.AsciiPath.empty());
  EXPECT_TRUE(state.DbPath.empty());
  EXPECT_TRUE(state.DtmPath.empty());
  EXPECT_EQ(state.Nr, 0);
  EXPECT_EQ(state.Xmin, 0.0);
  EXPECT_EQ(state.Database, nullptr);
}

TEST(ProgramState, LoadDefaultsClearsEveryFlagAndSetsExponentTwo) {
  ProgramState state;
  // Every flag goes up first, so that one LoadDefaults forgets to clear would show.
  for (int i = 0; i < 12; ++i) state.Flags.Raise(i);
  // 5 differs from both the starting 0 and the expected 2, so the later check can only pass if the
  // load step sets the exponent.
  state.WeightExponent = 5;
  state.AsciiPath = "site.txt";
  state.Nr = 7;
  state.Xmin = 12.5;

  state.LoadDefaults();

  for (int i = 0; i < 12; ++i) EXPECT_EQ(state.Flags.Raw(i), 0) << i;
  EXPECT_EQ(state.WeightExponent, 2);
  // The load step changes only what it names.
  EXPECT_EQ(state.AsciiPath, "site.txt");
  EXPECT_EQ(state.Nr, 7);
  EXPECT_EQ(state.Xmin, 12.5);
}

}  // namespace
}  // namespace dtm
