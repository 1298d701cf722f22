#pragma once
namespace dtm {

// The general power function, base raised to exponent, for the squares of
// the distances and for the weights alike. It lives in its own source file
// so that the compiler never replaces a call with a constant exponent by a
// multiplication: every caller, the tests' reference included, gets the
// same library result.
double GeneralPower(double base, double exponent);

}  // namespace dtm
