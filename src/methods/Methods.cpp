#include "methods/Methods.h"

#include <cmath>
#include <string>

#include "base/Failure.h"
#include "base/Numbers.h"
#include "grid/NeighbourGathering.h"

namespace dtm {

namespace {

struct Registration {
  MethodKind kind;
  std::string_view name;
};

// Every method, in the order the command line lists them.
constexpr Registration kMethods[] = {
    {MethodKind::Idw, "idw"},
};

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

std::string_view MethodName(MethodKind kind) {
  const Registration* r = Find(kind);
  return r ? r->name : std::string_view("unknown");
}

MethodKind MethodKindNamed(std::string_view name) {
  for (const Registration& r : kMethods)
    if (r.name == name) return r.kind;
  throw Failure("there is no method " + std::string(name) + "; the methods are " + KnownNames());
}

MethodKind MethodKindNumbered(uint32_t number) {
  for (const Registration& r : kMethods)
    if (static_cast<uint32_t>(r.kind) == number) return r.kind;
  throw Failure("method number " + std::to_string(number) + " is not one of this program's (" + KnownNames() + ")");
}

Neighbourhood NeighbourhoodOf(const Method& method) { return {method.block}; }

void RequireValid(const Method& method) {
  MethodKindNumbered(static_cast<uint32_t>(method.kind));
  RequireBlockSize(method.block);
  if (!std::isfinite(method.exponent)) throw Failure("the exponent of the weights must be a finite number");
}

std::string MethodText(const Method& method) {
  return std::string(MethodName(method.kind)) + ", exponent " + ExactText(method.exponent) + ", block " +
         std::to_string(method.block);
}

Estimator PrepareEstimator(const Method& method, double zmin) {
  switch (method.kind) {
    case MethodKind::Idw:
      return IdwEstimator(method, zmin);
  }
  MethodKindNumbered(static_cast<uint32_t>(method.kind));  // throws: no method of that number
  throw Failure("no estimator for method " + MethodText(method));
}

}  // namespace dtm
