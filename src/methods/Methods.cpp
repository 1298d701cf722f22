/*
 * Answers questions about the grid methods from one table: the name of a kind, the kind of a name
 * or stored number, and the neighbourhood it reads. It also checks a method's parameters and
 * prepares the estimator of those that work node by node. A new method needs its row in the table
 * and its case in PrepareEstimator.
 */
#include "methods/Methods.h"

#include <cmath>
#include <string>

#include "base/Failure.h"
#include "grid/NeighbourGathering.h"

namespace dtm {

namespace {

struct Registration {
  MethodKind kind;
  std::string_view name;  // as --method and messages give it
  bool wholeSurvey;       // its neighbourhood: every point (Neighbourhood), not the block
};

// Every method.
constexpr Registration kMethods[] = {
    {MethodKind::Idw, "idw", false},
    {MethodKind::Tin, "tin", true},
    {MethodKind::Natural, "natural", true},
    {MethodKind::Nearest, "nearest", true},
};

// Null for a value that is in no row, which a cast can produce, so callers must test the result.
const Registration* Find(MethodKind kind) {
  for (const Registration& r : kMethods)
    if (r.kind == kind) return &r;
  return nullptr;
}

std::string KnownNames() {
  std::string names;
  for (const Registration& r : kMethods) names += (names.empty() ? "" : ", ") + std::string(r.name);
  return names;
}

}  // namespace

// Does not throw for an unknown kind, so a message can use it.
std::string_view MethodName(MethodKind kind) {
  const Registration* r = Find(kind);
  return r ? r->name : std::string_view("unknown");
}

MethodKind MethodKindNumbered(uint32_t number) {
  // Compared at full width: 257 cut to the enum's 8 bits would pass for 1, Idw.
  for (const Registration& r : kMethods)
    if (static_cast<uint32_t>(r.kind) == number) return r.kind;
  throw Failure("method number " + std::to_string(number) + " is not one of this program's (" + KnownNames() + ")");
}

MethodKind MethodKindNamed(std::string_view name) {
  for (const Registration& r : kMethods)
    if (r.name == name) return r.kind;
  throw Failure("there is no method " + std::string(name) + "; the methods are " + KnownNames());
}

Neighbourhood NeighbourhoodOf(const Method& method) {
  const Registration* r = Find(method.kind);
  return {method.block, r && r->wholeSurvey};
}

void RequireValid(const Method& method) {
  // Called only for its throw.
  MethodKindNumbered(static_cast<uint32_t>(method.kind));
  RequireBlockSize(method.block);
  if (!std::isfinite(method.exponent)) throw Failure("the exponent of the weights must be a finite number");
}

Estimator PrepareEstimator(const Method& method, double zmin) {
  switch (method.kind) {
    case MethodKind::Idw:
      return IdwEstimator(method, zmin);
    case MethodKind::Tin:
    case MethodKind::Natural:
    case MethodKind::Nearest:
      // They look the nodes up on one surface (RunWholeSurvey) instead.
      break;
  }
  // No method of that number: a value made by a cast, not by this program.
  MethodKindNumbered(static_cast<uint32_t>(method.kind));
  // Reached by the methods on a whole-survey surface, whose numbers pass the check above.
  throw Failure("method " + std::string(MethodName(method.kind)) + " has no estimator");
}

}  // namespace dtm
