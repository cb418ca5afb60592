#include "precisemath.h"

#include <cmath>

namespace vstab {
namespace {

// pi / 2 in two parts: the first has 33 significant bits, so that k times it
// is exact for the quadrant counts used here.
constexpr double kHalfPiHigh = 1.5707963267341256141662597656;
constexpr double kHalfPiLow = 6.0771005065061922e-11;

// Taylor series on |x| <= pi / 4, Horner form; the remainder is below 1e-18.
double SinSeries(double x) {
    const double x2 = x * x;
    double sum = 1.0 / 355687428096000.0;  // 1 / 17!
    sum = 1.0 / 1307674368000.0 - x2 * sum;
    sum = 1.0 / 6227020800.0 - x2 * sum;
    sum = 1.0 / 39916800.0 - x2 * sum;
    sum = 1.0 / 362880.0 - x2 * sum;
    sum = 1.0 / 5040.0 - x2 * sum;
    sum = 1.0 / 120.0 - x2 * sum;
    sum = 1.0 / 6.0 - x2 * sum;
    return x - x * x2 * sum;
}

double CosSeries(double x) {
    const double x2 = x * x;
    double sum = 1.0 / 6402373705728000.0;  // 1 / 18!
    sum = 1.0 / 20922789888000.0 - x2 * sum;
    sum = 1.0 / 87178291200.0 - x2 * sum;
    sum = 1.0 / 479001600.0 - x2 * sum;
    sum = 1.0 / 3628800.0 - x2 * sum;
    sum = 1.0 / 40320.0 - x2 * sum;
    sum = 1.0 / 720.0 - x2 * sum;
    sum = 1.0 / 24.0 - x2 * sum;
    sum = 0.5 - x2 * sum;
    return 1.0 - x2 * sum;
}

}  // namespace

long long RoundToInteger(double value) {
    const long long whole = static_cast<long long>(value);  // toward zero
    const double rest = value - static_cast<double>(whole);
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return whole;
}

void SinCos(double radians, double& sine, double& cosine) {
    const long long quadrant = RoundToInteger(radians / (kPi / 2));
    const double q = static_cast<double>(quadrant);
    const double x = (radians - q * kHalfPiHigh) - q * kHalfPiLow;
    const double s = SinSeries(x), c = CosSeries(x);
    switch (quadrant & 3) {
        case 0: sine = s, cosine = c; break;
        case 1: sine = c, cosine = -s; break;
        case 2: sine = -s, cosine = -c; break;
        default: sine = -c, cosine = s; break;
    }
}

double ExpOfNegative(double x) {
    if (!(x < 0.0)) return 1.0;
    if (x < -700.0) return 0.0;
    // e^x = (e^(x / 2^k))^(2^k) with |x / 2^k| <= 1 / 16, then squared back.
    int halvings = 4;
    double reduced = x / 16.0;
    while (reduced < -1.0 / 16.0) {
        reduced = reduced / 2.0;
        ++halvings;
    }
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 12; ++n) {
        term = term * reduced / n;
        sum = sum + term;
    }
    for (int i = 0; i < halvings; ++i) sum = sum * sum;
    return sum;
}

double ExpOf(double x) { return x > 0.0 ? 1.0 / ExpOfNegative(-x) : ExpOfNegative(x); }

double LogOfPositive(double value) {
    // value = m 2^e with m in [sqrt(1/2), sqrt(2)), then
    // ln m = 2 atanh(u), u = (m - 1) / (m + 1), |u| < 0.172: 2 (u + u^3/3 + ...).
    int exponent = 0;
    double m = std::frexp(value, &exponent);
    if (m < 0.70710678118654752) {
        m = m * 2.0;
        exponent = exponent - 1;
    }
    const double u = (m - 1.0) / (m + 1.0), u2 = u * u;
    double term = u, sum = 0.0;
    for (int n = 1; n <= 41; n += 2) {
        sum = sum + term / n;
        term = term * u2;
    }
    return 2.0 * sum + exponent * 0.69314718055994531;
}

}  // namespace vstab
