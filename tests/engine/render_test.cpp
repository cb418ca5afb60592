// Rendering of the output frame: the shift path, the fixed-point warp with
// nearest and bilinear sampling, the zoom, and the three clipping options.
#include "engine_test_support.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace enginetest {
namespace {

using K = CStabilizeVideoKernel;

// Entry i is 32 / (16 + i) rounded to four decimals, so index 10 holds 32 / 26 = 1.2308. ZoomFor
// compares against these rounded values, and replacing them with exact quotients could change
// which entry wins close to a tie.
const double kZoomTable[17] = {2.0,    1.8824, 1.7778, 1.6842, 1.6,    1.5238, 1.4545, 1.3913, 1.3333,
                               1.28,   1.2308, 1.1852, 1.1429, 1.1034, 1.0667, 1.0323, 1.0};

int ZoomFor(const Config& c) {
    if (c.clipping != K::kCropAndStretch) return 32;
    // The axis that loses the larger share to its margins decides, so one zoom serves both axes.
    // The margins must leave at least one row and one column, or the divisor is zero or negative.
    const double r = std::max(static_cast<double>(c.h) / (c.h - 2 * c.my), static_cast<double>(c.w) / (c.w - 2 * c.mx));
    // The starting distance also acts as a limit. From r = 4 upwards no entry is closer than 2.0,
    // so index stays 0 and the result is 16, the strongest magnification; 640 wide with mx = 240
    // is exactly that case.
    double best = 2.0;
    int index = 0;
    for (int i = 0; i < 17; ++i)
        if (std::fabs(r - kZoomTable[i]) < best) {
            // The strict comparison above keeps the earlier entry when two are equally far away.
            best = std::fabs(r - kZoomTable[i]);
            index = i;
        }
    return 16 + index;
}

// Where the warp samples output pixel (k, j), with P fractional bits.
struct Sample {
    // False when the 2 x 2 block starting at (u, v) is not wholly inside the source. u and v may
    // then be out of range and must not be used to address a pixel.
    bool valid;
    // (u, v) is the block's first pixel in memory coordinates; fx and fy are the remaining
    // fractions in 512ths, 0 to 511.
    int u, v, fx, fy;
};

// Maps output pixels to source positions in integers, so that expected pictures can be compared
// byte for byte. One source pixel is 2^(P + 6) units: P bits from the scaled cos and sin, five
// from Z being in 32nds and one from the factor 2 in the tables.
class WarpGeometry {
public:
    // A precision of 0 lets the frame size choose: 15 bits when both sides are below 400, 31 as
    // soon as one side reaches it. Passing 15 or 31 forces that precision whatever the size.
    WarpGeometry(const Config& c, int dx, int dy, double angle, int precision = 0)
        : m_P(precision ? precision : (c.w < 400 && c.h < 400 ? 15 : 31)), m_W(c.w), m_H(c.h) {
        const int Z = ZoomFor(c);
        const double A = static_cast<double>(int64_t(1) << m_P);
        const double theta = angle / 57.29577951;
        // The cosine is cut to P bits before the multiplication by Z. Multiplying first would keep
        // other low bits and shift some sampled fractions. With 31 bits cos 0 becomes 2^31, which
        // no longer fits an int32_t, hence the separate 64-bit branch.
        const int64_t cs = (m_P == 15 ? static_cast<int64_t>(static_cast<int32_t>(std::cos(theta) * A))
                                      : static_cast<int64_t>(std::cos(theta) * A)) * Z;
        const int64_t sn = (m_P == 15 ? static_cast<int64_t>(static_cast<int32_t>(std::sin(theta) * A))
                                      : static_cast<int64_t>(std::sin(theta) * A)) * Z;
        const int64_t unit = int64_t(1) << (m_P + 1);
        // In exact arithmetic this is 32 * dx units of 1/32 pixel, that is dx whole pixels. The
        // division and multiplication by Z look redundant but must stay: 32.0 / 17 is inexact, and
        // the truncated product can fall one unit, 1/32 pixel, short.
        const int64_t tx = static_cast<int64_t>(std::trunc(dx * (32.0 / Z) * Z)) * unit;
        const int64_t ty = static_cast<int64_t>(std::trunc(dy * (32.0 / Z) * Z)) * unit;
        // Both tables are indexed by columns and by rows, so they have to cover the longer side.
        const int m = std::max(c.w, c.h);
        m_cos.resize(m + 1);
        m_sin.resize(m + 1);
        for (int k = 0; k <= m; ++k) {
            m_cos[k] = 2 * k * cs;
            m_sin[k] = 2 * k * sn;
        }
        // Half a source pixel in the units of the tables.
        const int64_t half = int64_t(1) << (m_P + 5);
        // Makes the centre of the output, (w - 1) / 2, land on w / 2 - dx in the source. With
        // angle 0 and Z = 32, column k therefore samples k + 1/2 - dx, and a positive dx moves the
        // picture to the right.
        m_x0 = (m_cos[c.w - 1] >> 1) - (m_sin[c.h - 1] >> 1) - c.w * half + tx;
        m_y0 = (m_cos[c.h - 1] >> 1) + (m_sin[c.w - 1] >> 1) - c.h * half + ty;
    }
    Sample At(int k, int j) const {
        const int64_t xs = m_cos[k] - m_sin[j] - m_x0, ys = m_sin[k] + m_cos[j] - m_y0;
        // The shift rounds down rather than toward zero, so a position just left of column 0 gives
        // u = -1 and is rejected instead of being taken for column 0.
        const int u = static_cast<int>(xs >> (m_P + 6)), v = static_cast<int>(ys >> (m_P + 6));
        // The upper limits stop one short of the last column and row because bilinear sampling
        // also reads u + 1 and v + 1. Nearest sampling obeys the same limits.
        const bool valid = u >= 0 && u < m_W - 1 && v >= 0 && v < m_H - 1;
        // Keeps the top nine fraction bits and drops the rest. A position of exactly x + 1/2 gives
        // 2^(P + 5) >> (P - 3) = 256.
        return {valid, u, v, static_cast<int>((xs >> (m_P - 3)) & 511), static_cast<int>((ys >> (m_P - 3)) & 511)};
    }

private:
    int m_P, m_W, m_H;
    std::vector<int64_t> m_cos, m_sin;
    int64_t m_x0 = 0, m_y0 = 0;
};

// The part of the full-size layout the warp writes, right and bottom exclusive. Crop-and-stretch
// covers the whole frame because its margins are turned into zoom instead.
RECT OutputRect(const Config& c) {
    if (c.clipping == K::kCropAndStretch) return RECT{0, 0, c.w, c.h};
    return RECT{c.mx, c.my, c.w - c.mx, c.h - c.my};
}

// Paints the border bands, corners included; with mx = my = 0 it changes nothing.
void FillMargins(Frame& f, const Config& c) {
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            if (y < c.my || y >= c.h - c.my || x < c.mx || x >= c.w - c.mx) f.Set(x, y, c.fill[0], c.fill[1], c.fill[2]);
}

// The frame RenderFrame must leave in `dest` (full-size layout; with crop the
// caller compares the packed rows).
Frame ExpectedRender(const Frame& src, const Frame& dest, const Config& c, int dx, int dy, double angle,
                     int precision = 0) {
    Frame e(c.w, c.h);
    // Starting from the caller's old pixels matters for crop, where the warp leaves the margins
    // alone. With the other two options every pixel is overwritten below.
    e.CopyFrom(dest);
    // Also true for -0.0. The other clipping options go through the warp even without a turn and
    // so sample half a pixel off.
    if (angle == 0.0 && c.clipping == K::kOutline) {
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Looks backwards from output to source: with dx = 5, output column 4 would need
                // source column -1 and becomes fill, while column 5 shows source column 0.
                const int sx = x - dx, sy = y - dy;
                if (sx >= 0 && sx < c.w && sy >= 0 && sy < c.h)
                    std::memcpy(e.Px(x, y), src.Px(sx, sy), 3);
                else
                    e.Set(x, y, c.fill[0], c.fill[1], c.fill[2]);
            }
        // Must follow the shift, which writes picture content into the margins too.
        FillMargins(e, c);
        return e;
    }
    const WarpGeometry g(c, dx, dy, angle, precision);
    const RECT r = OutputRect(c);
    for (int j = r.top; j < r.bottom; ++j)
        for (int k = r.left; k < r.right; ++k) {
            const Sample s = g.At(k, j);
            uint8_t* out = e.Px(k, j);
            if (!s.valid) {
                e.Set(k, j, c.fill[0], c.fill[1], c.fill[2]);
            } else if (c.interpolation == K::kNearest) {
                // Rounds up from 255/512, slightly below one half. The neighbour at + 1 exists
                // because valid left room for it.
                std::memcpy(out, src.Px(s.u + (s.fx >= 255), s.v + (s.fy >= 255)), 3);
            } else {
                for (int b = 0; b < 3; ++b) {
                    const int p00 = src.Px(s.u, s.v)[b], p10 = src.Px(s.u + 1, s.v)[b];
                    const int p01 = src.Px(s.u, s.v + 1)[b], p11 = src.Px(s.u + 1, s.v + 1)[b];
                    // Two horizontal blends scaled by 512, then a vertical one, give a scale of
                    // 2^18. The largest value, 255 * 2^18, fits an int. The final shift truncates:
                    // at fx = fy = 256 the result is the sum of the four pixels divided by 4,
                    // rounded down.
                    const int t = p00 * 512 + (p10 - p00) * s.fx, q = p01 * 512 + (p11 - p01) * s.fx;
                    out[b] = static_cast<uint8_t>((t * 512 + (q - t) * s.fy) >> 18);
                }
            }
        }
    if (c.clipping == K::kOutline) FillMargins(e, c);
    return e;
}

// Compares the output frame: the packed cropped frame for crop, else every pixel.
::testing::AssertionResult SameOutput(const Frame& actual, const Frame& expectedFullLayout, const Config& c) {
    if (c.clipping != K::kCrop) {
        const int n = actual.CountDifferentPixels(expectedFullLayout);
        if (n == 0) return ::testing::AssertionSuccess();
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (std::memcmp(actual.Px(x, y), expectedFullLayout.Px(x, y), 3) != 0)
                    return ::testing::AssertionFailure()
                           << n << " pixels differ, first (" << x << "," << y << "): got " << int(actual.Px(x, y)[0])
                           << "," << int(actual.Px(x, y)[1]) << "," << int(actual.Px(x, y)[2]) << " want "
                           << int(expectedFullLayout.Px(x, y)[0]) << "," << int(expectedFullLayout.Px(x, y)[1])
                           << "," << int(expectedFullLayout.Px(x, y)[2]);
    }
    // The packed frame starts at the buffer's first byte and has the pitch of its own width, so
    // actual is addressed by hand while the expected rows are read from inside the margins. Pad
    // bytes and whatever lies behind the packed rows are not compared.
    const int w2 = c.w - 2 * c.mx, h2 = c.h - 2 * c.my, stride2 = StrideOf(w2);
    for (int r = 0; r < h2; ++r)
        if (std::memcmp(actual.data() + static_cast<size_t>(r) * stride2, expectedFullLayout.Px(c.mx, c.my + r),
                        3 * static_cast<size_t>(w2)) != 0)
            return ::testing::AssertionFailure() << "cropped row " << r << " differs";
    return ::testing::AssertionSuccess();
}

// before holds what dest contained ahead of the call, which ExpectedRender needs as its starting
// picture.
struct Rendered {
    Frame src, before, dest;
};

// Renders one frame with a fresh engine, outside the frame pipeline. The checks here are EXPECT
// because ASSERT cannot be used in a function that returns a value.
Rendered Render(const Config& c, int dx, int dy, double angle, bool coordinates = false) {
    CStabilizeVideoKernel k;
    EXPECT_TRUE(Init(k, c));
    Rendered r{Frame(c.w, c.h), Frame(c.w, c.h), Frame(c.w, c.h)};
    if (coordinates)
        FillCoordinates(r.src);
    else
        FillRandom(r.src, static_cast<uint32_t>(c.w * 13 + c.h + dx));
    // Random old content lets a pixel the engine forgot to write show up as a difference.
    FillRandom(r.before, 99);
    r.dest.CopyFrom(r.before);
    k.RenderFrame(r.src.data(), r.dest.data(), dx, dy, angle);
    EXPECT_TRUE(r.dest.GuardsIntact());
    return r;
}

Config Cfg(int w, int h, int clipping, int interpolation = K::kBilinear, int mx = 0, int my = 0) {
    Config c;
    c.w = w;
    c.h = h;
    c.clipping = clipping;
    c.interpolation = interpolation;
    c.mx = mx;
    c.my = my;
    return c;
}

// Checks the engine and ZoomFor against the same literal values, so the reference used by the warp
// tests cannot drift along with the engine.
TEST(ComputeZoom, NearestTableEntryToTheMarginRatio) {
    struct Case {
        int w, h, mx, my, clipping, zoom;
    } cases[] = {{640, 480, 32, 24, 2, 29}, {640, 480, 64, 48, 2, 26}, {640, 480, 0, 0, 2, 32},
                 {640, 480, 160, 0, 2, 16}, {640, 480, 240, 0, 2, 16}, {640, 480, 300, 0, 2, 16},
                 {640, 480, 0, 24, 2, 29},  {1200, 8, 281, 0, 2, 17},  {640, 480, 32, 24, 0, 32},
                 // r = 151 / 125 = 1.208 lies exactly between 1.2308 and 1.1852: the
                 // earlier entry, the larger magnification, wins
                 {151, 100, 13, 0, 2, 26},
                 {640, 480, 64, 48, 1, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " mx " << c.mx << " my " << c.my << " clipping "
                                          << c.clipping);
        CStabilizeVideoKernel k;
        Config cfg = Cfg(c.w, c.h, c.clipping, K::kBilinear, c.mx, c.my);
        ASSERT_TRUE(Init(k, cfg));
        EXPECT_EQ(k.Zoom(), c.zoom);
        EXPECT_EQ(ZoomFor(cfg), c.zoom);
    }
}

struct ShiftCase {
    int dx, dy, mx, my;
};

class ShiftPath : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftPath, MovesTheFrameAndFillsWhatIsUncovered) {
    const ShiftCase& s = GetParam();
    for (int w : {32, 33}) {  // with and without pad bytes
        SCOPED_TRACE(w);
        const Config c = Cfg(w, 24, K::kOutline, K::kBilinear, s.mx, s.my);
        Rendered r = Render(c, s.dx, s.dy, 0.0);
        EXPECT_TRUE(SameOutput(r.dest, ExpectedRender(r.src, r.before, c, s.dx, s.dy, 0.0), c));
    }
}

// Covers each sign and each axis alone, the zero shift, and moves of more than half the 24-row
// frame. The last case has margins that leave a window of two rows and two or three columns.
INSTANTIATE_TEST_SUITE_P(Table, ShiftPath,
                         ::testing::Values(ShiftCase{5, -3, 0, 0}, ShiftCase{-4, 2, 0, 0}, ShiftCase{3, 2, 0, 0},
                                           ShiftCase{-2, -1, 0, 0}, ShiftCase{0, 4, 0, 0}, ShiftCase{7, 0, 0, 0},
                                           ShiftCase{0, -5, 0, 0}, ShiftCase{-6, 0, 0, 0}, ShiftCase{0, 0, 0, 0},
                                           ShiftCase{19, 14, 0, 0}, ShiftCase{-19, -14, 0, 0}, ShiftCase{5, -3, 3, 2},
                                           ShiftCase{-1, 1, 15, 11}),
                         [](const ::testing::TestParamInfo<ShiftCase>& i) {
                             const ShiftCase& c = i.param;
                             return CaseName(Field("dx", c.dx), Field("dy", c.dy), Field("mx", c.mx),
                                             Field("my", c.my));
                         });

// Spells the result out in literal coordinates without ExpectedRender, which pins down the sign of
// both axes independently of the reference.
TEST(ShiftPath, Right5Down3InMemoryRows) {
    // dx = 5, dy = -3: columns 0 .. 4 and memory rows H - 3 .. H - 1 are fill,
    // everything else is source pixel (x - 5, y + 3).
    const Config c = Cfg(40, 30, K::kOutline);
    Rendered r = Render(c, 5, -3, 0.0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            if (x < 5 || y >= 27)
                ASSERT_TRUE(r.dest.PixelIs(x, y, kFill)) << x << "," << y;
            else
                ASSERT_EQ(std::memcmp(r.dest.Px(x, y), r.src.Px(x - 5, y + 3), 3), 0) << x << "," << y;
        }
}

// A negative zero has to count as no turn; sent through the warp, the picture would come out half
// a pixel off and lose its last column and row.
TEST(ShiftPath, NoCorrectionGivesTheFrameUnchanged) {
    const Config c = Cfg(37, 21, K::kOutline);
    for (double angle : {0.0, -0.0}) {
        Rendered r = Render(c, 0, 0, angle);
        EXPECT_TRUE(r.dest.SamePixels(r.src)) << "angle " << angle;
    }
}

TEST(WarpPath, HalfPixelSamplingWithoutCorrection) {
    // Crop and crop-and-stretch always warp. With angle 0 and Z = 32 output
    // (x, y) samples (x + 1/2, y + 1/2): nearest takes (x + 1, y + 1), bilinear
    // the truncated mean of the four; the last column and row are fill.
    for (int clipping : {K::kCrop, K::kCropAndStretch})
        for (int interpolation : {K::kNearest, K::kBilinear}) {
            SCOPED_TRACE(::testing::Message() << "clipping " << clipping << " interpolation " << interpolation);
            // Zero margins make the cropped frame as large as the input and the stretch zoom 32,
            // so one set of coordinates serves both options.
            const Config c = Cfg(29, 17, clipping, interpolation);
            Rendered r = Render(c, 0, 0, 0.0);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const uint8_t* got = r.dest.Px(x, y);
                    if (x == c.w - 1 || y == c.h - 1) {
                        ASSERT_TRUE(r.dest.PixelIs(x, y, kFill)) << x << "," << y;
                        continue;
                    }
                    for (int b = 0; b < 3; ++b) {
                        const int want = interpolation == K::kNearest
                                             ? r.src.Px(x + 1, y + 1)[b]
                                             : (r.src.Px(x, y)[b] + r.src.Px(x + 1, y)[b] + r.src.Px(x, y + 1)[b] +
                                                r.src.Px(x + 1, y + 1)[b]) / 4;
                        ASSERT_EQ(got[b], want) << x << "," << y << " byte " << b;
                    }
                }
        }
}

TEST(WarpPath, NearestRoundsFraction255UpAnd254Down) {
    // Find turns at which some output pixel samples a fraction of exactly
    // 254/512 or 255/512, and check which neighbour nearest sampling took.
    const Config c = Cfg(200, 150, K::kCropAndStretch, K::kNearest);
    // The search ends once each fraction has been seen three times, or after 40 turns of 0.37
    // degrees each.
    int seen254 = 0, seen255 = 0;
    for (int step = 1; step <= 40 && (seen254 < 3 || seen255 < 3); ++step) {
        const double angle = 0.37 * step;
        const WarpGeometry g(c, 0, 0, angle);
        Rendered r = Render(c, 0, 0, angle, true);
        for (int j = 0; j < c.h; ++j)
            for (int k = 0; k < c.w; ++k) {
                const Sample s = g.At(k, j);
                if (!s.valid || (s.fx != 254 && s.fx != 255)) continue;
                // Only fx is singled out; fy can be anything, so its neighbour follows the general
                // rounding rule.
                const int a = s.fx == 255 ? 1 : 0, b = s.fy >= 255 ? 1 : 0;
                ASSERT_EQ(std::memcmp(r.dest.Px(k, j), r.src.Px(s.u + a, s.v + b), 3), 0)
                    << "angle " << angle << " pixel " << k << "," << j << " fx " << s.fx;
                (s.fx == 254 ? seen254 : seen255)++;
            }
    }
    // Without these counts the test would pass even if no pixel ever hit the two fractions.
    EXPECT_GE(seen254, 3);
    EXPECT_GE(seen255, 3);
}

struct WarpCase {
    const char* name;
    int w, h, clipping, interpolation, mx, my, dx, dy;
    double angle;
};

class WarpPath : public ::testing::TestWithParam<WarpCase> {};

TEST_P(WarpPath, MatchesTheFixedPointRule) {
    const WarpCase& p = GetParam();
    const Config c = Cfg(p.w, p.h, p.clipping, p.interpolation, p.mx, p.my);
    Rendered r = Render(c, p.dx, p.dy, p.angle);
    EXPECT_TRUE(SameOutput(r.dest, ExpectedRender(r.src, r.before, c, p.dx, p.dy, p.angle), c));
}

// Sizes 399 and 400 sit on either side of the precision switch, and one long side is enough to
// cross it. Margin 281 of 1200 gives r = 1200 / 638 = 1.881 and so Z = 17, where a dx of 698 loses
// its 1/32 pixel to truncation.
INSTANTIATE_TEST_SUITE_P(
    Table, WarpPath,
    ::testing::Values(
        WarpCase{"stretch_no_margin_turn", 64, 48, K::kCropAndStretch, K::kBilinear, 0, 0, 3, -2, 1.5},
        WarpCase{"stretch_zoom_nearest", 64, 48, K::kCropAndStretch, K::kNearest, 8, 6, 0, 0, -2.0},
        WarpCase{"stretch_zoom_bilinear_moved", 96, 64, K::kCropAndStretch, K::kBilinear, 10, 4, -5, 3, 0.0},
        WarpCase{"outline_turn_margins", 120, 90, K::kOutline, K::kBilinear, 5, 4, -7, 4, 3.0},
        WarpCase{"outline_turn_no_margins", 120, 90, K::kOutline, K::kNearest, 0, 0, 2, 1, -0.4},
        WarpCase{"crop_turn", 120, 90, K::kCrop, K::kBilinear, 5, 4, 2, 2, -3.0},
        WarpCase{"crop_odd_width", 641, 9, K::kCrop, K::kNearest, 3, 1, 1, 0, 0.25},
        WarpCase{"p15_widest", 399, 17, K::kCropAndStretch, K::kBilinear, 0, 0, 0, 0, 0.9},
        WarpCase{"p31_width_400", 400, 17, K::kCropAndStretch, K::kBilinear, 0, 0, 0, 0, 0.9},
        WarpCase{"p31_height_400", 17, 400, K::kOutline, K::kNearest, 2, 10, 1, -5, -0.9},
        WarpCase{"zoom17_far_left", 1200, 8, K::kCropAndStretch, K::kNearest, 281, 0, -698, 0, 0.0},
        WarpCase{"zoom17_far_right", 1200, 8, K::kCropAndStretch, K::kBilinear, 281, 0, 698, 0, 0.0},
        WarpCase{"interpolation_other_is_bilinear", 50, 40, K::kCropAndStretch, 7, 0, 0, 1, 1, 2.0}),
    [](const ::testing::TestParamInfo<WarpCase>& i) { return std::string(i.param.name); });

// Compares the reference with itself at both forced precisions; the engine is not run here.
TEST(WarpPath, PrecisionFollowsTheFrameSize) {
    // The two precisions give different pictures for these frames, so the
    // comparisons above tell which one was used.
    for (auto [w, h] : {std::pair{399, 17}, std::pair{400, 17}}) {
        const Config c = Cfg(w, h, K::kCropAndStretch);
        Frame src(w, h), dest(w, h);
        FillRandom(src, 5);
        const Frame p15 = ExpectedRender(src, dest, c, 0, 0, 0.9, 15);
        const Frame p31 = ExpectedRender(src, dest, c, 0, 0, 0.9, 31);
        EXPECT_GT(p15.CountDifferentPixels(p31), 0) << w << "x" << h;
    }
    // Z = 17 and dx = -698: the translation is one unit short of 32 * dx.
    EXPECT_EQ(std::trunc(-698 * (32.0 / 17) * 17), -22335.0);
}

TEST(WarpPath, OtherInterpolationValuesAreBilinear) {
    const Config bilinear = Cfg(50, 40, K::kCropAndStretch, K::kBilinear);
    const Config nearest = Cfg(50, 40, K::kCropAndStretch, K::kNearest);
    const Config other = Cfg(50, 40, K::kCropAndStretch, 7);
    const Config negative = Cfg(50, 40, K::kCropAndStretch, -1);
    // The sizes and dx agree, so all four renders get the same source seed and their outputs can
    // be compared directly. The nearest picture must differ, or equality with bilinear would prove
    // nothing.
    Rendered b = Render(bilinear, 1, 1, 2.0), n = Render(nearest, 1, 1, 2.0);
    Rendered o = Render(other, 1, 1, 2.0), m = Render(negative, 1, 1, 2.0);
    EXPECT_GT(b.dest.CountDifferentPixels(n.dest), 0);
    EXPECT_TRUE(o.dest.SamePixels(b.dest));
    EXPECT_TRUE(m.dest.SamePixels(b.dest));
}

TEST(Crop, OddWidthPacksRowsWithTheirOwnPitch) {
    // W = 641, mx = 3: W' = 635 pixels, rows of 1905 bytes padded to 1908.
    const Config c = Cfg(641, 7, K::kCrop, K::kNearest, 3, 1);
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, c));
    EXPECT_EQ(k.OutputWidth(), 635);
    EXPECT_EQ(k.OutputHeight(), 5);
    Rendered r = Render(c, 0, 0, 0.0);
    // Crop warps even at angle 0, so nearest takes the pixel one to the right and one row on:
    // output (0, 0) is source (4, 2). The margins keep every sample valid, so no fill colour
    // appears.
    for (int row = 0; row < 5; ++row)
        for (int x = 0; x < 635; ++x)
            ASSERT_EQ(std::memcmp(r.dest.data() + row * 1908 + 3 * x, r.src.Px(3 + x + 1, 1 + row + 1), 3), 0)
                << x << "," << row;
}

TEST(Outline, MarginsCarryTheFillColourAfterAnyCorrection) {
    const Config c = Cfg(48, 36, K::kOutline, K::kBilinear, 4, 3);
    struct Move {
        int dx, dy;
        // The first three moves have angle 0 and take the shift path, the last three the warp;
        // both must end with the same margins.
        double angle;
    } moves[] = {{0, 0, 0.0}, {-6, 5, 0.0}, {9, -9, 0.0}, {0, 0, 4.0}, {-3, 2, -7.5}, {20, -15, 30.0}};
    for (const Move& m : moves) {
        SCOPED_TRACE(::testing::Message() << m.dx << "," << m.dy << " angle " << m.angle);
        Rendered r = Render(c, m.dx, m.dy, m.angle);
        int bad = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (y < c.my || y >= c.h - c.my || x < c.mx || x >= c.w - c.mx) bad += !r.dest.PixelIs(x, y, kFill);
        EXPECT_EQ(bad, 0);
        // Inside the margins nothing is left of the caller's old frame.
        EXPECT_TRUE(SameOutput(r.dest, ExpectedRender(r.src, r.before, c, m.dx, m.dy, m.angle), c));
    }
}

// --- Rendering inside the pipeline ---------------------------------------

TEST(Pipeline, OldestFrameIsRenderedWithTheSmoothedCorrection) {
    // N = 4, frames A, B, B with B = A moved 3 right and 2 down: the history
    // holds 0, 0, (3, -2), 0, so call 3 outputs A moved by (6/4, -4/4) = (1, -1).
    CStabilizeVideoKernel k;
    Config c;
    c.w = 160;
    c.h = 120;
    ASSERT_TRUE(Init(k, c));
    Frame a(160, 120), b(160, 120);
    FillTexture(a);
    // Moved down on the screen, which is toward lower memory rows, so the estimate expected below
    // has dy = -2.
    FillTexture(b, 3, 2);
    Frame f(160, 120);
    bool noOutput;
    // ProcessFrame replaces the buffer's content with its output, so f is refilled before each
    // call and a and b stay intact for the comparison.
    f.CopyFrom(a);
    ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
    f.CopyFrom(b);
    ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
    ASSERT_NE(k.LastEstimate(), nullptr);
    ASSERT_EQ(k.LastEstimate()->dx, 3);
    ASSERT_EQ(k.LastEstimate()->dy, -2);
    f.CopyFrom(b);
    ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
    ASSERT_FALSE(noOutput);
    ASSERT_NE(k.LastCorrection(), nullptr);
    // 6 / 4 = 1.5 is expected as 1: the correction is truncated, not rounded to 2.
    EXPECT_EQ(k.LastCorrection()->dx, 1);
    EXPECT_EQ(k.LastCorrection()->dy, -1);
    EXPECT_EQ(k.LastCorrection()->angle, 0.0);
    // b is passed as the old destination because f held frame B when the third call wrote into it.
    EXPECT_TRUE(SameOutput(f, ExpectedRender(a, b, c, 1, -1, 0.0), c));
    EXPECT_TRUE(f.GuardsIntact());
}

TEST(Pipeline, CropHandsOutTheSmallerFrameAtTheBufferStart) {
    CStabilizeVideoKernel k;
    Config c = Cfg(41, 30, K::kCrop, K::kBilinear, 3, 2);
    ASSERT_TRUE(Init(k, c));
    const int w2 = 35, h2 = 26, stride2 = StrideOf(w2);
    for (int t = 1; t <= 5; ++t) {
        // Each frame is one flat grey that names its call, so the output tells which input it came
        // from: call 3 must give 61, the frame of call 1.
        Frame f(41, 30, static_cast<uint8_t>(60 + t));
        bool noOutput;
        ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        ASSERT_EQ(noOutput, t <= 2);
        ASSERT_TRUE(f.GuardsIntact());
        if (noOutput) continue;
        int bad = 0;
        // Checks the 105 pixel bytes of each 108-byte row and skips the padding. A row written
        // with the input's pitch would be misplaced from the second row on.
        for (int r = 0; r < h2; ++r)
            for (int x = 0; x < 3 * w2; ++x) bad += f.data()[r * stride2 + x] != 60 + t - 2;
        EXPECT_EQ(bad, 0) << "call " << t;
    }
}

}  // namespace
}  // namespace enginetest
