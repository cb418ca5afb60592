// Engine configuration, states and the frame timing of the delay line.
#include "engine_test_support.h"

#include <climits>
#include <string>

namespace enginetest {
namespace {

// A frame whose every byte is `value`: no gradient, so the measured motion is
// zero and the engine hands frames out unchanged, only delayed.
Frame Flat(int w, int h, int value) { return Frame(w, h, static_cast<uint8_t>(value)); }

// Feeds one frame; returns the call's noOutput, failing the test if the call failed.
bool Feed(CStabilizeVideoKernel& k, Frame& f) {
    // Starts as false, so a successful call that never writes the flag counts as having delivered
    // a frame. The pass-through tests rely on the same distinction.
    bool noOutput = false;
    EXPECT_TRUE(k.ProcessFrame(f.data(), &noOutput));
    // Checked after each fed frame, so every test that goes through Feed also tests for writes
    // outside the frame buffer.
    EXPECT_TRUE(f.GuardsIntact());
    return noOutput;
}

// A configured engine that any call must leave alone, and the two results
// that tell so: the frame and noOutput as the caller set them.
void ExpectUntouchedByCalls(CStabilizeVideoKernel& k, bool expectedResult, const std::string& what) {
    SCOPED_TRACE(what);
    Frame frame(32, 24);
    // Random bytes rather than a flat picture: shifting or partly rewriting a flat frame could
    // leave it looking the same.
    FillRandom(frame, 7);
    Frame before(32, 24);
    before.CopyFrom(frame);
    // Both starting values are needed. With false alone, a call that stores false would look the
    // same as one that leaves the flag alone.
    for (bool preset : {false, true}) {
        bool noOutput = preset;
        EXPECT_EQ(k.ProcessFrame(frame.data(), &noOutput), expectedResult);
        EXPECT_EQ(noOutput, preset);
        noOutput = preset;
        EXPECT_EQ(k.DrainFrame(frame.data(), &noOutput), expectedResult);
        EXPECT_EQ(noOutput, preset);
    }
    // One comparison covers all four calls, since nothing restores the frame between them and any
    // change would still be there.
    EXPECT_EQ(std::memcmp(frame.data(), before.data(), frame.size()), 0);
    EXPECT_TRUE(frame.GuardsIntact());
}

TEST(EngineStates, NewEngineIsUnconfiguredAndTouchesNothing) {
    CStabilizeVideoKernel k;
    EXPECT_FALSE(k.IsInitialized());
    EXPECT_FALSE(k.IsPassThrough());
    // An unconfigured engine fails the calls, while a pass-through engine succeeds; in both cases
    // the frame and the flag stay as they were.
    ExpectUntouchedByCalls(k, false, "fresh");
    EXPECT_EQ(k.LastEstimate(), nullptr);
    EXPECT_EQ(k.LastCorrection(), nullptr);
}

TEST(EngineStates, UninitializeMakesEngineUnconfigured) {
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, Config{}));
    Frame f = Flat(32, 24, 9);
    // Puts a frame into the delay line first, so Uninitialize has running state to drop and not
    // just a configuration.
    Feed(k, f);
    k.Uninitialize();
    EXPECT_FALSE(k.IsInitialized());
    ExpectUntouchedByCalls(k, false, "after Uninitialize");
    k.Uninitialize();  // a second one does nothing
    EXPECT_FALSE(k.IsInitialized());
}

// One set of arguments that Initialize must refuse. The name becomes the test's suffix, so it must
// be unique in the table and hold only letters, digits and underscores.
struct RejectCase {
    const char* name;
    int w, h, mx, my, clipping;
};

class InitializeRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(InitializeRejects, LeavesEngineUnconfigured) {
    const RejectCase& c = GetParam();
    CStabilizeVideoKernel k;
    // Start from a working configuration: a failed Initialize must not keep it.
    ASSERT_TRUE(Init(k, Config{}));
    Config cfg;
    cfg.w = c.w;
    cfg.h = c.h;
    // The region has to be usable, because an unusable one turns the engine into pass-through
    // before margins and clipping matter, and Initialize would then return true. 16x16 fits even
    // the table rows that are only 16 wide or high.
    cfg.fullRoi = false;
    cfg.roi = RECT{0, 0, 16, 16};
    cfg.mx = c.mx;
    cfg.my = c.my;
    cfg.clipping = c.clipping;
    EXPECT_FALSE(Init(k, cfg));
    EXPECT_FALSE(k.IsInitialized());
    EXPECT_FALSE(k.IsPassThrough());
    ExpectUntouchedByCalls(k, false, c.name);
}

// A margin must stay below half the size in integer division. For width 640, mx 320 would leave no
// columns; for 641 it would leave one, yet 641 / 2 is also 320, so it is refused as well. The size
// limits are built from kMaxDimension and follow it if it changes.
INSTANTIATE_TEST_SUITE_P(
    Table, InitializeRejects,
    ::testing::Values(RejectCase{"mx_half_width", 640, 480, 320, 0, 0},
                      RejectCase{"my_half_height", 640, 480, 0, 240, 0},
                      RejectCase{"mx_half_odd_width", 641, 480, 320, 0, 1},
                      RejectCase{"mx_negative", 640, 480, -1, 0, 0},
                      RejectCase{"my_negative", 640, 480, 0, -1, 2},
                      RejectCase{"clipping_3", 640, 480, 0, 0, 3},
                      RejectCase{"clipping_negative", 640, 480, 0, 0, -1},
                      RejectCase{"too_wide", CStabilizeVideoKernel::kMaxDimension + 1, 16, 0, 0, 0},
                      RejectCase{"too_high", 16, CStabilizeVideoKernel::kMaxDimension + 1, 0, 0, 0},
                      // 90000-byte rows times 30000 rows do not fit in an int.
                      RejectCase{"frame_size_overflow", 30000, 30000, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RejectCase>& i) { return std::string(i.param.name); });

// A plain TEST can share the name of the fixture above because the parameterized tests are
// registered with the prefix, as Table/InitializeRejects.
TEST(InitializeRejects, NullRoiOrFillColour) {
    CStabilizeVideoKernel k;
    RECT roi = {0, 0, 32, 24};
    // A null region is an error and returns false, unlike an empty or outlying rectangle, which is
    // accepted as pass-through.
    EXPECT_FALSE(k.Initialize(32, 24, nullptr, 0, 0, 4, kFill, 0, 0, 1, 0));
    EXPECT_FALSE(k.IsInitialized());
    EXPECT_FALSE(k.Initialize(32, 24, &roi, 0, 0, 4, nullptr, 0, 0, 1, 0));
    EXPECT_FALSE(k.IsInitialized());
    ExpectUntouchedByCalls(k, false, "null pointers");
}

TEST(InitializeAccepts, LargestMarginsAndEveryClippingOption) {
    // The accepting side of the margin limit: 319 is the largest mx for both 640 and 641, and 239
    // the largest my for both 480 and 481.
    struct Case {
        int w, h, mx, my, clipping;
    } cases[] = {{640, 480, 319, 0, 0}, {640, 480, 0, 239, 0}, {641, 481, 319, 239, 1},
                 {640, 480, 319, 239, 2}, {32, 24, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " mx " << c.mx << " my " << c.my
                                          << " clipping " << c.clipping);
        CStabilizeVideoKernel k;
        Config cfg;
        cfg.w = c.w;
        cfg.h = c.h;
        cfg.mx = c.mx;
        cfg.my = c.my;
        cfg.clipping = c.clipping;
        EXPECT_TRUE(Init(k, cfg));
        EXPECT_TRUE(k.IsInitialized());
        EXPECT_FALSE(k.IsPassThrough());
        EXPECT_EQ(k.Width(), c.w);
        EXPECT_EQ(k.Height(), c.h);
        EXPECT_EQ(k.Stride(), StrideOf(c.w));
        EXPECT_EQ(k.FrameSize(), StrideOf(c.w) * c.h);
        // Only kCrop shrinks the output, and it takes the margin off both sides: mx 319 on a width
        // of 640 leaves 640 - 638 = 2 columns. The other options keep the input size.
        const bool crop = c.clipping == CStabilizeVideoKernel::kCrop;
        EXPECT_EQ(k.OutputWidth(), crop ? c.w - 2 * c.mx : c.w);
        EXPECT_EQ(k.OutputHeight(), crop ? c.h - 2 * c.my : c.h);
    }
}

// The argument is a width in pixels of 3 bytes, not a byte count. Width 1 has 3 bytes and needs 1
// more, width 2 has 6 and needs 2, width 3 has 9 and needs 3, so the pad equals n % 4. Width 641
// gives 1923 + 1 = 1924 bytes.
TEST(RowPad, PadsRowsToFourBytes) {
    const int expected[] = {0, 1, 2, 3, 0, 1, 2, 3};  // n = 0 .. 7
    for (int n = 0; n < 8; ++n) EXPECT_EQ(CStabilizeVideoKernel::RowPad(n), expected[n]) << n;
    EXPECT_EQ(CStabilizeVideoKernel::RowPad(641), 1);
    EXPECT_EQ(CStabilizeVideoKernel::RowPad(635), 3);
}

struct PassThroughCase {
    const char* name;
    RECT roi;
};

class PassThrough : public ::testing::TestWithParam<PassThroughCase> {};

// An unusable region is not a failure: Initialize succeeds and the engine counts as initialized,
// but calls return true without touching the frame or the flag. No motion is measured, so both
// result pointers stay null.
TEST_P(PassThrough, FramesAndFlagLeftAlone) {
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.fullRoi = false;
    cfg.roi = GetParam().roi;
    ASSERT_TRUE(Init(k, cfg));
    EXPECT_TRUE(k.IsInitialized());
    EXPECT_TRUE(k.IsPassThrough());
    ExpectUntouchedByCalls(k, true, GetParam().name);
    EXPECT_EQ(k.LastEstimate(), nullptr);
    EXPECT_EQ(k.LastCorrection(), nullptr);
}

// Right and bottom are exclusive edges, so 33 and 25 are the first values outside a 32x24 frame,
// just as -1 is on the left and top.
INSTANTIATE_TEST_SUITE_P(
    Table, PassThrough,
    ::testing::Values(PassThroughCase{"empty_width", {5, 5, 5, 20}},
                      PassThroughCase{"empty_height", {5, 5, 20, 5}},
                      PassThroughCase{"inverted", {20, 20, 5, 5}},
                      PassThroughCase{"right_outside", {0, 0, 33, 24}},
                      PassThroughCase{"bottom_outside", {0, 0, 32, 25}},
                      PassThroughCase{"left_negative", {-1, 0, 32, 24}},
                      PassThroughCase{"top_negative", {0, -1, 32, 24}},
                      PassThroughCase{"all_zero", {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<PassThroughCase>& i) { return std::string(i.param.name); });

TEST(PassThrough, UnusableRoiWinsOverBadMarginsAndClipping) {
    CStabilizeVideoKernel k;
    RECT roi = {0, 0, 0, 0};
    // Margin 100 is more than half the width, -5 is negative and 9 is no clipping option. Each
    // would be refused with a usable region, so success here shows that the region is judged
    // first.
    EXPECT_TRUE(k.Initialize(32, 24, &roi, 0, 0, 4, kFill, 100, -5, 1, 9));
    EXPECT_TRUE(k.IsPassThrough());
    ExpectUntouchedByCalls(k, true, "bad margins");
}

TEST(PassThrough, LaterInitializeLeavesIt) {
    CStabilizeVideoKernel k;
    Config bad;
    bad.fullRoi = false;
    bad.roi = RECT{0, 0, 0, 0};
    ASSERT_TRUE(Init(k, bad));
    ASSERT_TRUE(k.IsPassThrough());

    ASSERT_TRUE(Init(k, Config{}));
    EXPECT_FALSE(k.IsPassThrough());
    Frame f = Flat(32, 24, 1);
    // In pass-through the flag would keep the false that Feed gave it, so true proves that the
    // engine is really buffering.
    EXPECT_TRUE(Feed(k, f));  // filling again: the frame is held

    // Goes back to pass-through first, so that the failing Initialize has that state to clear.
    // Afterwards calls must return false, not the true of pass-through.
    ASSERT_TRUE(Init(k, bad));
    Config failing;
    failing.clipping = 3;
    EXPECT_FALSE(Init(k, failing));
    EXPECT_FALSE(k.IsPassThrough());
    ExpectUntouchedByCalls(k, false, "failed after pass-through");
}

// Call t outputs frame t - N/2 from call N/2 + 1 on; before that the buffer
// keeps its input.
struct TimingCase {
    // The window passed to Initialize; the next field is the one the engine must report and use
    // for its delay.
    int requestedWindow;
    int window;
    int coefficients;
};

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, OutputLagsHalfTheWindow) {
    const TimingCase& c = GetParam();
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.w = 16;
    cfg.h = 12;
    cfg.window = c.requestedWindow;
    cfg.coefficients = c.coefficients;
    ASSERT_TRUE(Init(k, cfg));
    EXPECT_EQ(k.Window(), c.window);
    const int half = c.window / 2;
    // Each frame is filled with its call number, so the output's value tells which input it was.
    // With window 4, calls 1 and 2 are held and call 3 returns the frame filled with 1. The
    // longest run is 64 + 6 = 70 calls, which still fits in a byte.
    for (int t = 1; t <= half + 6; ++t) {
        SCOPED_TRACE(::testing::Message() << "call " << t);
        Frame f = Flat(16, 12, t);
        bool noOutput = Feed(k, f);
        if (t <= half) {
            EXPECT_TRUE(noOutput);
            EXPECT_TRUE(f.SamePixels(Flat(16, 12, t)));  // still the caller's input
            EXPECT_EQ(k.LastCorrection(), nullptr);
        } else {
            ASSERT_FALSE(noOutput);
            EXPECT_TRUE(f.SamePixels(Flat(16, 12, t - half)));
            // An ASSERT, because the next lines dereference the pointer. A correction exists only
            // once a frame comes out, whereas the estimate below is there from call 2, while the
            // delay line is still filling.
            ASSERT_NE(k.LastCorrection(), nullptr);
            EXPECT_EQ(k.LastCorrection()->dx, 0);
            EXPECT_EQ(k.LastCorrection()->dy, 0);
        }
        if (t == 1) {
            EXPECT_EQ(k.LastEstimate(), nullptr);  // no earlier frame to compare with
        } else {
            ASSERT_NE(k.LastEstimate(), nullptr);
            EXPECT_EQ(k.LastEstimate()->dx, 0);
            EXPECT_EQ(k.LastEstimate()->dy, 0);
            EXPECT_EQ(k.LastEstimate()->angle, 0.0);
        }
    }
}

// A request halfway between two levels goes to the lower one: 6 gives 4, 10 gives 8, 48 gives 32
// and 96 gives 64. Requests beyond either end take the end level, so -3 gives 4 and 1000 gives
// 128. Test names use only the requested window and the coefficients, so that pair must be unique.
INSTANTIATE_TEST_SUITE_P(Table, Timing,
                         ::testing::Values(TimingCase{4, 4, 0}, TimingCase{8, 8, 1}, TimingCase{12, 12, 0},
                                           TimingCase{24, 24, 0}, TimingCase{128, 128, 1},
                                           // windows off the levels snap to the nearest
                                           TimingCase{6, 4, 0}, TimingCase{2, 4, 0}, TimingCase{10, 8, 0},
                                           TimingCase{48, 32, 0}, TimingCase{96, 64, 0}, TimingCase{1000, 128, 0},
                                           TimingCase{-3, 4, 0}),
                         [](const ::testing::TestParamInfo<TimingCase>& i) {
                             return CaseName(Field("asked", i.param.requestedWindow),
                                             Field("coefficients", i.param.coefficients));
                         });

TEST(Timing, StreamShorterThanTheDelayGivesNoOutput) {
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.window = 16;
    ASSERT_TRUE(Init(k, cfg));
    // Window 16 delays by 8 frames, so the eighth call is the last one that gives nothing.
    for (int t = 1; t <= 8; ++t) {
        Frame f = Flat(32, 24, 50 + t);
        EXPECT_TRUE(Feed(k, f)) << t;
        EXPECT_TRUE(f.SamePixels(Flat(32, 24, 50 + t)));
    }
}

// Runs the engine into its running state, then restarts it with `restart`:
// the next N/2 calls must give nothing and call N/2 + 1 the first frame after it.
template <typename Restart>
void ExpectRestartsFilling(Restart restart) {
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.window = 8;
    ASSERT_TRUE(Init(k, cfg));
    // With a delay of 4, seven calls deliver frames 1 to 3 and leave later ones waiting, so the
    // restart happens with old frames in the line.
    for (int t = 1; t <= 7; ++t) {
        Frame f = Flat(32, 24, t);
        Feed(k, f);
    }
    restart(k, cfg);
    for (int t = 1; t <= 6; ++t) {
        SCOPED_TRACE(::testing::Message() << "call after restart " << t);
        // Values from 101 up cannot be mistaken for the 1 to 7 fed before the restart. Call 5 must
        // return 101; a leftover frame would show as a small value.
        Frame f = Flat(32, 24, 100 + t);
        bool noOutput = Feed(k, f);
        if (t <= 4) {
            EXPECT_TRUE(noOutput);
            EXPECT_TRUE(f.SamePixels(Flat(32, 24, 100 + t)));
        } else {
            EXPECT_FALSE(noOutput);
            EXPECT_TRUE(f.SamePixels(Flat(32, 24, 100 + t - 4)));
        }
    }
}

TEST(Restart, InitializeWithSameValuesDiscardsDelayLine) {
    // The ASSERT returns from the lambda only, so if Init failed, the checks after the restart
    // would still run.
    ExpectRestartsFilling([](CStabilizeVideoKernel& k, const Config& cfg) { ASSERT_TRUE(Init(k, cfg)); });
}

TEST(Restart, ResetHistoryDiscardsDelayLine) {
    ExpectRestartsFilling([](CStabilizeVideoKernel& k, const Config&) { k.ResetHistory(); });
}

TEST(Restart, ResetHistoryZeroesTheMotionRecords) {
    // Frames A, A, B (B = A moved 3 right, 2 down) leave the record (3, -2)
    // as the newest of four. Kept after a reset, it would give three flat
    // frames C the correction (-1, 1) instead of none.
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.w = 160;
    cfg.h = 120;
    ASSERT_TRUE(Init(k, cfg));
    Frame a(160, 120), b(160, 120);
    FillTexture(a);
    FillTexture(b, 3, 2);
    Frame f(160, 120);
    // Feeds copies, because a call that delivers writes the delayed frame into the buffer it was
    // given; the third call would otherwise overwrite b.
    for (Frame* src : {&a, &a, &b}) {
        f.CopyFrom(*src);
        Feed(k, f);
    }
    // These are ASSERTs because the test proves nothing unless a nonzero motion was recorded
    // before the reset. A move down gives a negative dy.
    ASSERT_NE(k.LastEstimate(), nullptr);
    ASSERT_EQ(k.LastEstimate()->dx, 3);
    ASSERT_EQ(k.LastEstimate()->dy, -2);

    k.ResetHistory();
    Frame c(160, 120);
    // C has a different offset from A and B, so a picture kept across the reset would show up as
    // motion or as wrong output.
    FillTexture(c, 1, 1);
    for (int t = 1; t <= 3; ++t) {
        f.CopyFrom(c);
        bool noOutput = Feed(k, f);
        // The default window of 4 holds two frames, so the third call delivers the first C along
        // with its correction.
        EXPECT_EQ(noOutput, t < 3);
    }
    ASSERT_NE(k.LastCorrection(), nullptr);
    EXPECT_EQ(k.LastCorrection()->dx, 0);
    EXPECT_EQ(k.LastCorrection()->dy, 0);
    EXPECT_TRUE(f.SamePixels(c));
}

TEST(NullArguments, ConfiguredEngineRefusesAndKeepsItsState) {
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, Config{}));  // N = 4
    Frame f = Flat(32, 24, 1);
    Feed(k, f);
    // Preset to true so that a refused call that stored false would be noticed.
    bool noOutput = true;
    EXPECT_FALSE(k.ProcessFrame(nullptr, &noOutput));
    EXPECT_TRUE(noOutput);
    Frame g = Flat(32, 24, 77);
    EXPECT_FALSE(k.ProcessFrame(g.data(), nullptr));
    EXPECT_TRUE(g.SamePixels(Flat(32, 24, 77)));
    // The refused calls did not count: call 2 still fills, call 3 gives frame 1.
    Frame f2 = Flat(32, 24, 2);
    // Had either refused call been counted, this would be at least the third call and would
    // already deliver a frame.
    EXPECT_TRUE(Feed(k, f2));
    Frame f3 = Flat(32, 24, 3);
    EXPECT_FALSE(Feed(k, f3));
    EXPECT_TRUE(f3.SamePixels(Flat(32, 24, 1)));
}

TEST(Timing, OddFrameSizesKeepPadAndGuards) {
    // Widths whose rows need 1, 2 and 3 pad bytes.
    for (int w : {17, 18, 19, 21}) {
        // Widths 17, 18 and 19 need 1, 2 and 3 pad bytes, and 21 needs 1 again. Feed checks the
        // guards on each call, including those where the engine writes a delayed frame back.
        SCOPED_TRACE(w);
        CStabilizeVideoKernel k;
        Config cfg;
        cfg.w = w;
        cfg.h = 13;
        ASSERT_TRUE(Init(k, cfg));
        for (int t = 1; t <= 4; ++t) {
            Frame f = Flat(w, 13, 40 + t);
            bool noOutput = Feed(k, f);
            // The delay is 2 here, so call 3 returns the frame filled with 41 and call 4 the one
            // with 42.
            if (t >= 3) {
                EXPECT_FALSE(noOutput);
                EXPECT_TRUE(f.SamePixels(Flat(w, 13, 40 + t - 2)));
            }
        }
    }
}

}  // namespace
}  // namespace enginetest
