// Fixed-point rotation of pyramid images and the per-degree difference
// image, in their 32-bit (21 fractional bits) and 64-bit (31 bits) forms.
#include "engine_test_support.h"
#include "internal/rotationkernels.h"
#include "reference_kernels.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace enginetest {
namespace {

// Rotates pseudo-random images with the kernels under test and compares every output and mask
// entry with a slow model worked out in this same file. Positions turns an angle into source
// coordinates, Bilinear samples there, and RotateReference and DerivativeReference combine the two
// into an Expected; RunRotate and RunDerivative fill the same structure from the kernels. Both
// sides start from outputs holding kUntouched and masks of 0, so a stray write shows up as a
// difference. The remaining tests pin down cases whose answer is known without the model:
// whole-pixel turns, constant images and the fixed centre.
constexpr int kUntouched = 0x5A5A5A5A;
// Half a degree in radians, about 0.0087266. It is added to and subtracted from an angle already
// converted to radians, so the two turns lie one degree apart.
constexpr double kHalfDegree = 0.5 * 0.01745329251994;

// Scratch tables of exactly max(w, h) + 1 entries each, so that an index past
// them is caught by the address sanitizer.
class Tables {
public:
    Tables(int w, int h) : m_n(std::max(w, h) + 1), m_c(m_n), m_s(m_n), m_c2(m_n), m_s2(m_n) {}
    // The pointers refer to this object's vectors, so the Tables must outlive the kernel call; the
    // callers keep it in a named local for that reason.
    reference::RotationTables Get() { return {m_c.data(), m_s.data(), m_c2.data(), m_s2.data()}; }

private:
    // Must stay declared before the vectors: members are initialised in declaration order, and
    // each vector takes its length from m_n.
    int m_n;
    std::vector<int64_t> m_c, m_s, m_c2, m_s2;
};

// The source position of every pixel for one angle, written out from the
// fixed-point rule with P fractional bits. The 32-bit form keeps its table
// entries and sums in 32 bits (wrapping), the 64-bit form in 64 bits.
struct Position {
    // True when the source pixel and its right and lower neighbours all lie inside the image. The
    // other fields may index outside it when this is false.
    bool valid;
    // Whole source pixel, then the remainder in 1/512 pixel, 0 to 511.
    int xi, yi, fx, fy;
};

template <int P>
std::vector<Position> Positions(int w, int h, double theta) {
    using T = std::conditional_t<P == 21, int32_t, int64_t>;
    using U = std::make_unsigned_t<T>;
    const double scale = static_cast<double>(uint64_t(1) << P);
    // The cast drops the fraction towards zero. At angle 0 the 31-bit form gives 2^31, one more
    // than an int32_t can hold, so that form needs the wider type.
    const T c = static_cast<T>(std::cos(theta) * scale);
    const T s = static_cast<T>(std::sin(theta) * scale);
    const int n = std::max(w, h) + 1;
    std::vector<T> tc(n), ts(n);
    for (int k = 0; k < n; ++k) {
        // Entries hold twice the coordinate, so sums of them have P + 1 fractional bits. The
        // doubling lets the centre (w - 1) / 2 be expressed without a half when w is even.
        tc[k] = static_cast<T>(static_cast<U>(2 * k) * static_cast<U>(c));
        ts[k] = static_cast<T>(static_cast<U>(2 * k) * static_cast<U>(s));
    }
    // Unsigned arithmetic makes overflow wrap instead of being undefined. Intermediate sums may
    // wrap as long as the final coordinate fits: for 399 x 399 it stays between about -82 and 480
    // pixels, inside the 512 either way that 32 bits hold with 22 fractional bits.
    auto sub = [](T a, T b) { return static_cast<T>(static_cast<U>(a) - static_cast<U>(b)); };
    auto add = [](T a, T b) { return static_cast<T>(static_cast<U>(a) + static_cast<U>(b)); };
    // Offset that keeps the image centre fixed. Halving a doubled entry gives (w - 1) * c exactly.
    // At angle 0 and w = 13 this is 12 * 2^P - 0 - 12 * 2^P = 0, so x maps to itself.
    const T kx = sub(sub(tc[w - 1] >> 1, ts[h - 1] >> 1), static_cast<T>(static_cast<U>(w - 1) << P));
    const T ky = sub(add(ts[w - 1] >> 1, tc[h - 1] >> 1), static_cast<T>(static_cast<U>(h - 1) << P));
    std::vector<Position> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Reduces P + 1 fractional bits to 9. At angle 0, x = 5 gives (10 << P) >> (P - 8) =
            // 2560, which is pixel 5 with fraction 0. The shift rounds down, so a slightly
            // negative coordinate stays negative and fails the X >= 0 test instead of becoming
            // pixel 0.
            const T X = sub(sub(tc[x], ts[y]), kx) >> (P - 8);
            const T Y = sub(add(tc[y], ts[x]), ky) >> (P - 8);
            const int xi = static_cast<int32_t>(X >> 9), yi = static_cast<int32_t>(Y >> 9);
            // The limits are w - 1 and h - 1 because sampling also reads the next column and row,
            // even when the fraction is 0.
            out[y * w + x] = {X >= 0 && xi < w - 1 && Y >= 0 && yi < h - 1, xi, yi, static_cast<int>(X & 511),
                              static_cast<int>(Y & 511)};
        }
    return out;
}

// Returns the sample scaled by 2^18, which callers shift away. The position must be valid, since
// nothing here checks the indices. With values up to 1020 the result is at most 1020 * 2^18 =
// 267386880, which fits an int.
int Bilinear(const std::vector<int>& in, int w, const Position& p) {
    const int a00 = in[p.yi * w + p.xi], a01 = in[p.yi * w + p.xi + 1];
    const int a10 = in[(p.yi + 1) * w + p.xi], a11 = in[(p.yi + 1) * w + p.xi + 1];
    // For a00 = 100, a01 = 200 and fx = 128 this is 51200 + 12800 = 64000, or 125 * 512.
    const int top = a00 * 512 + (a01 - a00) * p.fx;
    const int bottom = a10 * 512 + (a11 - a10) * p.fx;
    return top * 512 + (bottom - top) * p.fy;
}

// Either side reaching 400 is enough, so 400 x 10 is wide although it has far fewer pixels than
// 399 x 399.
bool Wide(int w, int h) { return w >= 400 || h >= 400; }

std::vector<Position> PositionsFor(int w, int h, double theta, bool wide) {
    return wide ? Positions<31>(w, h, theta) : Positions<21>(w, h, theta);
}

struct Expected {
    std::vector<int> out, mask;
};

// An invalid pixel gets mask -1 and keeps kUntouched in the output; a valid one keeps mask 0.
Expected RotateReference(const std::vector<int>& in, int w, int h, double angle, bool wide) {
    Expected e{std::vector<int>(w * h, kUntouched), std::vector<int>(w * h, 0)};
    const std::vector<Position> pos = PositionsFor(w, h, angle / 57.29577951, wide);
    for (int i = 0; i < w * h; ++i) {
        if (!pos[i].valid)
            e.mask[i] = -1;
        else
            e.out[i] = Bilinear(in, w, pos[i]) >> 18;
    }
    return e;
}

// Sample at half a degree less minus sample at half a degree more. The subtraction comes before
// the shift, which changes the rounding: 262144 and 262143 give 1 >> 18 = 0, whereas shifting each
// first would give 1 - 0 = 1.
Expected DerivativeReference(const std::vector<int>& in, int w, int h, double angle, bool wide) {
    Expected e{std::vector<int>(w * h, kUntouched), std::vector<int>(w * h, 0)};
    const double theta = angle / 57.29577951;
    const std::vector<Position> plus = PositionsFor(w, h, theta + kHalfDegree, wide);
    const std::vector<Position> minus = PositionsFor(w, h, theta - kHalfDegree, wide);
    for (int i = 0; i < w * h; ++i) {
        // Both samples are read below, so one invalid position is enough to mask the pixel.
        if (!plus[i].valid || !minus[i].valid)
            e.mask[i] = -1;
        else
            e.out[i] = (Bilinear(in, w, minus[i]) - Bilinear(in, w, plus[i])) >> 18;
    }
    return e;
}

Expected RunRotate(const std::vector<int>& in, int w, int h, double angle) {
    Expected r{std::vector<int>(w * h, kUntouched), std::vector<int>(w * h, 0)};
    Tables t(w, h);
    reference::RotateLevel(in.data(), r.out.data(), r.mask.data(), w, h, angle, t.Get());
    return r;
}

Expected RunDerivative(const std::vector<int>& in, int w, int h, double angle) {
    Expected r{std::vector<int>(w * h, kUntouched), std::vector<int>(w * h, 0)};
    Tables t(w, h);
    // The angle comes before the size here, while RotateLevel takes it after.
    reference::RotationDerivative(in.data(), r.out.data(), r.mask.data(), angle, w, h, t.Get());
    return r;
}

// Values run from 0 to 1020, far from kUntouched. The generator's sequence is fixed by the
// standard, so a seed gives the same image on every platform.
std::vector<int> RandomLevel(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int> img(w * h);
    for (int& v : img) v = static_cast<int>(rng() % 1021);
    return img;
}

// Yields one count for a whole image rather than a failure per pixel. b must be at least as long
// as a.
int CountDifferences(const std::vector<int>& a, const std::vector<int>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

TEST(RotateLevel, AngleZeroCopiesAllButTheLastRowAndColumn) {
    // The first size uses the 32-bit form; the other two reach the 64-bit form, one through its
    // width and one through its height.
    for (auto [w, h] : {std::pair{13, 9}, std::pair{401, 7}, std::pair{7, 400}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const std::vector<int> in = RandomLevel(w, h, 1);
        const Expected r = RunRotate(in, w, h, 0.0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                if (x == w - 1 || y == h - 1) {
                    ASSERT_EQ(r.mask[i], -1) << x << "," << y;
                    ASSERT_EQ(r.out[i], kUntouched) << x << "," << y;
                } else {
                    ASSERT_EQ(r.mask[i], 0) << x << "," << y;
                    ASSERT_EQ(r.out[i], in[i]) << x << "," << y;
                }
            }
    }
}

TEST(RotateLevel, NinetyDegreesReadsTheTurnedSource) {
    // Output (x, y) reads (cx - (y - cy), cy + (x - cx)). With w + h even the
    // positions are whole pixels; columns farther than cy from the centre
    // column fall outside.
    for (auto [w, h] : {std::pair{9, 7}, std::pair{401, 7}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const std::vector<int> in = RandomLevel(w, h, 2);
        // Dividing 90 by the rounded degree constant misses a right angle slightly, but the
        // cosine, scaled even by 2^31, is below 1 in magnitude and truncates to 0. Positions
        // therefore land exactly on pixels.
        const Expected r = RunRotate(in, w, h, 90.0);
        // For 9 x 7, sum is 7 and diff is 1, so the centre (4, 3) reads (7 - 3, 4 - 1), which is
        // itself.
        const int sum = (w - 1 + h - 1) / 2, diff = (w - 1 - (h - 1)) / 2;  // cx + cy, cx - cy
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = sum - y, sy = x - diff;
                const bool valid = sx >= 0 && sx < w - 1 && sy >= 0 && sy < h - 1;
                const int i = y * w + x;
                ASSERT_EQ(r.mask[i], valid ? 0 : -1) << x << "," << y;
                ASSERT_EQ(r.out[i], valid ? in[sy * w + sx] : kUntouched) << x << "," << y;
            }
    }
}

TEST(RotateLevel, NeverClearsAMaskOrWritesAnInvalidPixel) {
    // The mask collects invalid pixels: entries of valid pixels keep what
    // they held.
    const int w = 30, h = 20;
    const std::vector<int> in = RandomLevel(w, h, 3);
    // Starting the mask at 7 distinguishes an entry left alone from one written as 0.
    std::vector<int> out(w * h, kUntouched), mask(w * h, 7);
    Tables t(w, h);
    reference::RotateLevel(in.data(), out.data(), mask.data(), w, h, 12.0, t.Get());
    const Expected e = RotateReference(in, w, h, 12.0, false);
    for (int i = 0; i < w * h; ++i) {
        EXPECT_EQ(mask[i], e.mask[i] == -1 ? -1 : 7) << i;
        EXPECT_EQ(out[i], e.out[i]) << i;
    }
}

TEST(RotationDerivative, ConstantImageGivesZeroWhereValid) {
    for (auto [w, h] : {std::pair{31, 23}, std::pair{420, 9}}) {
        for (double angle : {0.0, 3.5, -20.0}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " angle " << angle);
            const std::vector<int> in(w * h, 612);
            const Expected r = RunDerivative(in, w, h, angle);
            const Expected e = DerivativeReference(in, w, h, angle, Wide(w, h));
            EXPECT_EQ(r.mask, e.mask);
            // Counts valid pixels so that the test cannot pass with everything masked.
            int valid = 0;
            for (int i = 0; i < w * h; ++i) {
                if (r.mask[i] == -1) {
                    EXPECT_EQ(r.out[i], kUntouched) << i;
                } else {
                    ++valid;
                    EXPECT_EQ(r.out[i], 0) << i;
                }
            }
            EXPECT_GT(valid, 0);
        }
    }
}

TEST(RotationDerivative, AtAngleZeroBothHalfDegreeTurnsMustBeInside) {
    // +-0.5 degree moves the corners out: the mask is wider than for angle 0.
    const int w = 61, h = 41;
    // Both sides are odd, so the centre (30, 20) is a whole pixel and both turns read the same
    // value there.
    const std::vector<int> in = RandomLevel(w, h, 5);
    const Expected r = RunDerivative(in, w, h, 0.0);
    EXPECT_EQ(r.mask[0], -1);
    // Pixel (59, 0) stays inside for the turn of +0.5 degree, but -0.5 degree moves its source row
    // to about -0.25.
    EXPECT_EQ(r.mask[w - 2], -1);                    // corner column inside for angle 0
    EXPECT_EQ(r.mask[(h / 2) * w + w / 2], 0);       // the centre always valid
    EXPECT_EQ(r.out[(h / 2) * w + w / 2], 0);        // the centre does not move
}

struct KernelCase {
    int w, h;
    double angle;
};

class RotationKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(RotationKernels, MatchTheFixedPointRule) {
    const KernelCase& c = GetParam();
    const std::vector<int> in = RandomLevel(c.w, c.h, static_cast<uint32_t>(c.w * 7 + c.h));
    const bool wide = Wide(c.w, c.h);
    const Expected rot = RunRotate(in, c.w, c.h, c.angle), rotRef = RotateReference(in, c.w, c.h, c.angle, wide);
    EXPECT_EQ(CountDifferences(rot.mask, rotRef.mask), 0);
    EXPECT_EQ(CountDifferences(rot.out, rotRef.out), 0);
    const Expected der = RunDerivative(in, c.w, c.h, c.angle),
                   derRef = DerivativeReference(in, c.w, c.h, c.angle, wide);
    EXPECT_EQ(CountDifferences(der.mask, derRef.mask), 0);
    EXPECT_EQ(CountDifferences(der.out, derRef.out), 0);
}

// The sizes 399 and 400 sit on either side of the precision limit. At 1e-7 degree the sine
// truncates to 0 in the 32-bit form, so that rotation acts like angle 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RotationKernels,
    ::testing::Values(KernelCase{13, 13, 0.3}, KernelCase{40, 17, -2.5}, KernelCase{64, 48, 17.0},
                      KernelCase{151, 111, 1e-7}, KernelCase{399, 399, 0.7}, KernelCase{399, 399, 135.0},
                      KernelCase{399, 399, -170.0}, KernelCase{400, 10, 0.7}, KernelCase{10, 400, -0.7},
                      KernelCase{401, 7, 33.0}, KernelCase{640, 480, 1.3}, KernelCase{314, 234, -4.0}),
    [](const ::testing::TestParamInfo<KernelCase>& i) {
        return CaseName(Field("w", i.param.w), Field("h", i.param.h), Field("angle", i.param.angle));
    });

TEST(RotationKernels, SizeThresholdPicksThePrecision) {
    // The two precisions disagree on these levels, so the comparison above
    // tells which one a kernel used: 399 x 399 must be the 32-bit form,
    // 400 x 10 and 10 x 400 the 64-bit one.
    for (auto c : {KernelCase{399, 399, 0.7}, KernelCase{400, 10, 0.7}, KernelCase{10, 400, -0.7}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const std::vector<int> in = RandomLevel(c.w, c.h, 9);
        const Expected narrow = RotateReference(in, c.w, c.h, c.angle, false);
        const Expected wide = RotateReference(in, c.w, c.h, c.angle, true);
        // Without a difference between the two models, a match below would not show which
        // precision ran.
        ASSERT_GT(CountDifferences(narrow.out, wide.out), 0);
        const Expected r = RunRotate(in, c.w, c.h, c.angle);
        EXPECT_EQ(CountDifferences(r.out, Wide(c.w, c.h) ? wide.out : narrow.out), 0);
        // Both stay close to each other: they are the same rotation.
        for (size_t i = 0; i < narrow.out.size(); ++i) {
            // Near the border the two forms may disagree on validity, and one output would then
            // still hold kUntouched.
            if (narrow.mask[i] == 0 && wide.mask[i] == 0) {
                // One step of 1/512 pixel along an axis changes a sample by at most 1020 / 512,
                // about 2, so 40 allows several steps of disagreement.
                ASSERT_LE(std::abs(narrow.out[i] - wide.out[i]), 40) << i;
            }
        }
    }
}

}  // namespace
}  // namespace enginetest
