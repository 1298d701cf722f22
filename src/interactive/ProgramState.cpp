/*
 * Clears the flags and sets the weight exponent; paths, figures and database stay.
 */
#include "interactive/ProgramState.h"

#include "database/PointDatabase.h"

namespace dtm {

ProgramState::ProgramState() = default;
ProgramState::~ProgramState() = default;

void ProgramState::LoadDefaults() {
  Flags.Clear();
  WeightExponent = 2;
}

}  // namespace dtm
