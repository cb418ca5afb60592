// The region-of-interest and margin normalization applied to stored settings
// before they reach the engine.
#include "enginesettings.h"
#include "stabilizationoptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

namespace {

// Writes the edges in the order left, top, right, bottom, the same order as the table rows, so a
// failure message can be held against its row directly.
std::string Show(const RECT& r) {
    std::ostringstream os;
    os << '{' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << '}';
    return os.str();
}

// RECT is a plain C struct without operator==, so the edges are compared one by one. The result is
// only a bool, which is why the callers stream Show after it.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// One row: `in`, normalised against a frame of width x height, must give exactly `expected`. The
// right and bottom edges are exclusive: {0,0,1,1} is a single pixel.
struct RoiCase {
    const char* what;
    RECT in;
    int width, height;
    RECT expected;
};

// The rows pin the order of the steps. Negatives are raised before an empty side is widened:
// -5..-1 becomes 0..0 and then 0..1. Widening comes before the cut at the frame: rows 480..500 in
// a frame 480 high must come out empty, whereas cutting first would give 480..480, which would
// then grow back to 479..480.
TEST(NormalizeRoi, Table) {
    // An empty result has one form, {0,0,0,0}, even if only one direction misses the frame:
    // {700,0,10000,10000} does not become {640,0,640,480}.
    const RoiCase cases[] = {
        {"inside stays", {10, 20, 100, 200}, 640, 480, {10, 20, 100, 200}},
        {"defaults cover the whole frame", {0, 0, 10000, 10000}, 640, 480, {0, 0, 640, 480}},
        {"reversed left/right swap", {50, 5, 20, 60}, 640, 480, {20, 5, 50, 60}},
        {"reversed top/bottom swap", {5, 90, 60, 30}, 640, 480, {5, 30, 60, 90}},
        {"zero width at 0 grows right", {0, 10, 0, 20}, 640, 480, {0, 10, 1, 20}},
        {"zero width inside grows left", {30, 10, 30, 20}, 640, 480, {29, 10, 30, 20}},
        {"zero height at 0 grows bottom", {10, 0, 20, 0}, 640, 480, {10, 0, 20, 1}},
        {"zero height inside grows top", {10, 40, 20, 40}, 640, 480, {10, 39, 20, 40}},
        {"negatives become 0", {-5, -7, 100, 90}, 640, 480, {0, 0, 100, 90}},
        {"all negative is the first pixel", {-5, -7, -1, -2}, 640, 480, {0, 0, 1, 1}},
        {"left 700 with the default right is empty", {700, 0, 10000, 10000}, 640, 480, {0, 0, 0, 0}},
        {"right of the frame is empty", {700, 0, 800, 100}, 640, 480, {0, 0, 0, 0}},
        {"reversed, then cut at the frame", {700, 0, 20, 100}, 640, 480, {20, 0, 640, 100}},
        {"below the frame is empty", {0, 480, 10, 500}, 640, 480, {0, 0, 0, 0}},
        {"zero width at the right edge grows inward", {640, 0, 640, 10}, 640, 480, {639, 0, 640, 10}},
        {"overhang is cut", {600, 400, 700, 500}, 640, 480, {600, 400, 640, 480}},
        {"empty frame gives empty region", {0, 0, 10, 10}, 0, 0, {0, 0, 0, 0}},
        {"extremes without overflow", {INT_MIN, INT_MAX, INT_MAX, INT_MIN}, 640, 480, {0, 0, 640, 480}},
        {"all INT_MAX", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, 640, 480, {0, 0, 0, 0}},
        {"all INT_MIN", {INT_MIN, INT_MIN, INT_MIN, INT_MIN}, 640, 480, {0, 0, 1, 1}},
        {"huge frame", {0, 0, INT_MAX, INT_MAX}, INT_MAX, INT_MAX, {0, 0, INT_MAX, INT_MAX}},
        {"negative frame size", {0, 0, 10, 10}, INT_MIN, -1, {0, 0, 0, 0}},
    };
    for (const RoiCase& c : cases) {
        // NormalizeRoi rewrites its argument in place and the row is const, so it works on a copy.
        RECT r = c.in;
        NormalizeRoi(r, c.width, c.height);
        EXPECT_TRUE(SameRect(r, c.expected)) << c.what << ": got " << Show(r) << ", expected " << Show(c.expected);
    }
}

// Each axis is limited to 0..size/2 - 1 in integer division: 640 gives 320 - 1 = 319, and 641
// gives 319 as well.
struct MarginCase {
    int mx, my, width, height;
    int expectedX, expectedY;
};

// For a frame of size 1 the upper limit is 0 - 1 = -1, yet a margin of 3 must end at 0, so the
// lower limit has the last word.
TEST(ClampMargins, Table) {
    const MarginCase cases[] = {
        {10, 20, 640, 480, 10, 20},        // in range: unchanged
        {400, -5, 640, 480, 319, 0},       // too large, negative
        {320, 240, 640, 480, 319, 239},    // exactly half is out of range
        {319, 239, 640, 480, 319, 239},    // largest allowed
        {5, 5, 641, 481, 5, 5},            // odd sizes
        {320, 240, 641, 481, 319, 239},    // half rounds down
        {1, 1, 2, 2, 0, 0},                // smallest frame the engine takes
        {3, 3, 1, 1, 0, 0},                // too small for any margin
        {INT_MAX, INT_MIN, 640, 480, 319, 0},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX / 2 - 1, INT_MAX / 2 - 1},
        {0, 0, INT_MIN, INT_MIN, 0, 0},
        {INT_MIN, INT_MAX, -3, 0, 0, 0},
    };
    for (const MarginCase& c : cases) {
        int mx = c.mx, my = c.my;
        ClampMargins(mx, my, c.width, c.height);
        // The message shows the row's inputs, since mx and my have been overwritten by now.
        EXPECT_EQ(mx, c.expectedX) << c.mx << "," << c.my << " on " << c.width << "x" << c.height;
        EXPECT_EQ(my, c.expectedY) << c.mx << "," << c.my << " on " << c.width << "x" << c.height;
    }
}

// The front ends' binding: a disabled region is the whole frame and disabled
// margins are none, whatever is stored; enabled ones are normalised.
TEST(EngineSettings, BindsRegionAndMarginsAgainstTheFrame) {
    vstab::EngineSettings s = vstab::EngineSettings::ForFrame(640, 480);
    EXPECT_TRUE(SameRect(s.roi, RECT{0, 0, 640, 480})) << Show(s.roi);

    // This region would be valid in a 640x480 frame, so the whole frame expected here follows from
    // the flag and not from any cutting.
    s.SetRegionOfInterest(false, RECT{10, 10, 20, 20});
    EXPECT_TRUE(SameRect(s.roi, RECT{0, 0, 640, 480})) << Show(s.roi);
    s.SetRegionOfInterest(true, RECT{0, 0, 10000, 10000});
    EXPECT_TRUE(SameRect(s.roi, RECT{0, 0, 640, 480})) << Show(s.roi);
    // An enabled region outside the frame stays empty; it does not fall back to the whole frame.
    s.SetRegionOfInterest(true, RECT{700, 10, 800, 20});
    EXPECT_TRUE(SameRect(s.roi, RECT{0, 0, 0, 0})) << Show(s.roi);

    s.SetCropMargins(false, 50, 60);
    EXPECT_EQ(s.marginX, 0);
    EXPECT_EQ(s.marginY, 0);
    // 500 is cut to 640 / 2 - 1 = 319 and -4 is raised to 0, the same limits as in the
    // ClampMargins table.
    s.SetCropMargins(true, 500, -4);
    EXPECT_EQ(s.marginX, 319);
    EXPECT_EQ(s.marginY, 0);
}

// Both modes' options reach the engine through one binding: the mode, the
// automatic zoom and its cap included.
TEST(EngineSettingsFor, BindsModeAndZoom) {
    struct Case {
        int mode;
        bool autoZoom;
        int maxZoomPercent;
        int interpolation;
    };
    // The classic mode appears with the zoom both off and on, so the binding may not derive one
    // from the other.
    const Case cases[] = {
        {vstab::EngineSettings::kClassic, false, 120, vstab::EngineSettings::kBilinear},
        {vstab::EngineSettings::kPrecise, true, 150, vstab::EngineSettings::kBicubic},
        {vstab::EngineSettings::kClassic, true, 200, vstab::EngineSettings::kNearest},
    };
    for (const Case& c : cases) {
        // A new object for each row, so that fields the row does not set keep their defaults.
        StabilizationOptions o;
        o.mode = c.mode;
        o.autoZoom = c.autoZoom;
        o.maxZoomPercent = c.maxZoomPercent;
        o.interpolation = c.interpolation;
        const vstab::EngineSettings s = EngineSettingsFor(o, 320, 240);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.autoZoom, c.autoZoom);
        EXPECT_EQ(s.maxZoomPercent, c.maxZoomPercent);
        EXPECT_EQ(s.interpolation, c.interpolation);
    }
}

}  // namespace
