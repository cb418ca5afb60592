// The classic algorithm's conversion between radians and degrees.
#pragma once

namespace vstab {

// 180 / pi cut to eight decimals: the classic outputs (its rotation tables,
// its warp, the angle of its records) are defined with this value, not the
// exact one, so every stage that meets a classic angle uses it.
constexpr double kDegreesPerRadian = 57.29577951;

}  // namespace vstab
