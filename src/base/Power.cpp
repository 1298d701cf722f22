/*
 * Hands both arguments unchanged to std::pow, special values included.
 */
#include "base/Power.h"

#include <cmath>

namespace dtm {

double GeneralPower(double base, double exponent) { return std::pow(base, exponent); }

}  // namespace dtm
