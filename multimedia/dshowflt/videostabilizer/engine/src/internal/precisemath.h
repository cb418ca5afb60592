// Elementary functions of the precise mode written out in strictly ordered
// double arithmetic, so that every build and every C library gives the same
// bits (the results steer fixed-point rendering positions).
#pragma once

namespace vstab {

constexpr double kPi = 3.14159265358979323846;

// Sine and cosine of `radians`; accurate to a few units in the last place
// for |radians| up to a few thousand.
void SinCos(double radians, double& sine, double& cosine);

// e^x for x <= 0 (x > 0 gives e^0); relative error below 1e-13 down to
// x = -60.
double ExpOfNegative(double x);

// e^x for |x| up to 60: e^-|x| above, inverted for x > 0.
double ExpOf(double x);

// The natural logarithm of a positive finite `value` (relative error below
// 1e-15); 0 for 1 exactly.
double LogOfPositive(double value);

// Nearest integer, halves away from zero, for |value| < 2^62.
long long RoundToInteger(double value);

}  // namespace vstab
