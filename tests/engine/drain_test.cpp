// Draining the delay line at the end of a stream. The parameterised cases
// run once per kernel tier this CPU has; their names end in the tier.
#include "engine_test_support.h"

#include <string>
#include <vector>

namespace enginetest {
namespace {

// Feeds synthetic frames through ProcessFrame, empties the delay line with DrainFrame and compares
// what comes out with what went in. Both calls work in place: unless noOutput is set, the caller's
// buffer holds an older, finished frame on return. The engine holds back half the window, so a
// window of 8 gives its first output on the fifth frame. Flat frames carry their number as pixel
// value, which exposes lost, repeated or reordered frames; textured ones test the motion path. A
// TierScope has to exist before Init, as the tier limit acts on engines initialized within it.
Frame Flat(int w, int h, int value) { return Frame(w, h, static_cast<uint8_t>(value)); }

// Every output frame of a call sequence, in order.
struct Outputs {
    std::vector<Frame> frames;
    // Builds a frame of the same size first, because CopyFrom copies its own size() bytes without
    // comparing dimensions. The copy is needed since callers reuse or drop their buffer.
    void Add(const Frame& f) {
        frames.emplace_back(f.w, f.h);
        frames.back().CopyFrom(f);
    }
};

// Drains until the engine says it holds nothing more; at most `limit` calls.
void DrainAll(CStabilizeVideoKernel& k, Outputs& out, int w, int h, int limit) {
    // The closing call counts towards `limit`, so n held frames need at least n + 1. A failed
    // ASSERT leaves only this helper; the calling test goes on to its own check of the frame
    // count.
    for (int i = 0; i < limit; ++i) {
        Frame f(w, h, 0xCD);
        bool noOutput = false;
        ASSERT_TRUE(k.DrainFrame(f.data(), &noOutput));
        ASSERT_TRUE(f.GuardsIntact());
        if (noOutput) {
            EXPECT_TRUE(f.SamePixels(Frame(w, h, 0xCD))) << "the closing call wrote into the buffer";
            return;
        }
        out.Add(f);
    }
    FAIL() << "the drain did not end after " << limit << " calls";
}

// A stream length and the kernel tier to run it on.
using DrainCase = std::tuple<int, vstab::KernelTier>;

std::string DrainCaseName(const testing::TestParamInfo<DrainCase>& info) {
    return std::to_string(std::get<0>(info.param)) + "_" + vstab::KernelTierName(std::get<1>(info.param));
}

class DrainFlat : public ::testing::TestWithParam<DrainCase> {};

TEST_P(DrainFlat, EveryFrameComesOutOnceInOrder) {
    const auto [streamLength, tier] = GetParam();
    // Declared before the kernel, so that Init runs under the limit; the destructor restores the
    // previous limit on every way out, the skip included.
    const TierScope scope(tier);
    if (!scope.Available()) GTEST_SKIP() << "QMVSTAB_CPU keeps the engine below " << vstab::KernelTierName(tier);
    const int w = 20, h = 14;
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.w = w;
    cfg.h = h;
    cfg.window = 8;
    ASSERT_TRUE(Init(k, cfg));
    Outputs out;
    for (int t = 1; t <= streamLength; ++t) {
        Frame f = Flat(w, h, t);
        bool noOutput;
        ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        if (!noOutput) out.Add(f);
    }
    const size_t beforeDrain = out.frames.size();
    // At most 4 frames and the closing call are due, so 10 calls leave slack and only a drain that
    // never ends reaches the limit.
    DrainAll(k, out, w, h, 8 + 2);
    // A stream of 17 gives 13 frames while feeding and 4 here; a stream of 3 gives none while
    // feeding and all 3 here; an empty one closes at once.
    EXPECT_EQ(out.frames.size() - beforeDrain, static_cast<size_t>(std::min(streamLength, 4)));
    // Must be an ASSERT: the loop below indexes the vector up to streamLength.
    ASSERT_EQ(out.frames.size(), static_cast<size_t>(streamLength));
    for (int i = 0; i < streamLength; ++i) EXPECT_TRUE(out.frames[i].SamePixels(Flat(w, h, i + 1))) << "output " << i;

    // Nothing is left: a further drain call again reports no output.
    Frame f(w, h, 0xCD);
    // Preset to the opposite of the expected value, so that the call itself has to set it.
    bool noOutput = false;
    ASSERT_TRUE(k.DrainFrame(f.data(), &noOutput));
    EXPECT_TRUE(noOutput);
    EXPECT_TRUE(f.SamePixels(Frame(w, h, 0xCD)));

    // The engine is as after ResetHistory: a new stream fills again.
    for (int t = 1; t <= 5; ++t) {
        // Values 201 to 205 still fit a byte and differ from the 1 to 17 of the first stream, so a
        // leftover frame would be recognised.
        Frame g = Flat(w, h, 200 + t);
        ASSERT_TRUE(k.ProcessFrame(g.data(), &noOutput));
        EXPECT_EQ(noOutput, t <= 4) << t;
        if (!noOutput) {
            EXPECT_TRUE(g.SamePixels(Flat(w, h, 201)));
        }
    }
}

// The lengths cover an empty stream, ones that never fill the 4-frame delay, one that fills it
// exactly, the first with an output while feeding, and two longer than the window.
INSTANTIATE_TEST_SUITE_P(StreamLengths, DrainFlat,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4, 5, 9, 17),
                                            ::testing::ValuesIn(TiersOfThisCpu())),
                         DrainCaseName);

// A moving stream: frame t is the texture moved by a shaky path.
std::vector<Frame> ShakyStream(int count, int w, int h) {
    const double right[] = {0, 2, -1, 1, 3, 0, -2, 1, 2, -1, 0, 1};
    const double down[] = {0, -1, 2, 0, 1, -2, 1, 2, -1, 0, 1, -1};
    std::vector<Frame> frames;
    for (int t = 0; t < count; ++t) {
        frames.emplace_back(w, h);
        FillTexture(frames.back(), right[t % 12], down[t % 12]);
    }
    return frames;
}

class DrainMoving : public ::testing::TestWithParam<DrainCase> {};

TEST_P(DrainMoving, EqualsFeedingRepeatsOfTheNewestFrame) {
    // Draining acts as if the camera stood still after the last frame: the
    // same as feeding that frame again, whose motion against itself is zero.
    const auto [streamLength, tier] = GetParam();
    const TierScope scope(tier);
    if (!scope.Available()) GTEST_SKIP() << "QMVSTAB_CPU keeps the engine below " << vstab::KernelTierName(tier);
    const int w = 160, h = 120, half = 4;
    const std::vector<Frame> stream = ShakyStream(streamLength, w, h);
    Config cfg;
    cfg.w = w;
    cfg.h = h;
    cfg.window = 2 * half;
    cfg.coefficients = CStabilizeVideoKernel::kTranslationRotation;
    cfg.clipping = CStabilizeVideoKernel::kCropAndStretch;
    cfg.mx = 8;
    cfg.my = 6;

    // On different thread counts: neither the drain nor the split of a
    // frame's rows across threads may change an output.
    CStabilizeVideoKernel drained, repeated;
    cfg.threads = 3;
    ASSERT_TRUE(Init(drained, cfg));
    cfg.threads = 1;
    ASSERT_TRUE(Init(repeated, cfg));
    ASSERT_EQ(drained.KernelTierInUse(), tier);
    Outputs a, b;
    std::vector<MotionEstimate> correctionsA, correctionsB;
    Frame f(w, h);
    bool noOutput;
    for (const Frame& s : stream) {
        // The engine writes its output into the buffer, so the stream is kept intact and each
        // engine gets a fresh copy; without the second copy `repeated` could be fed the output of
        // `drained`.
        f.CopyFrom(s);
        ASSERT_TRUE(drained.ProcessFrame(f.data(), &noOutput));
        if (!noOutput) {
            a.Add(f);
            // Stored together with the frame, so that index i means the same output in both lists.
            correctionsA.push_back(*drained.LastCorrection());
        }
        f.CopyFrom(s);
        ASSERT_TRUE(repeated.ProcessFrame(f.data(), &noOutput));
        if (!noOutput) {
            b.Add(f);
            correctionsB.push_back(*repeated.LastCorrection());
        }
    }
    // One call more than can be held: the last one has to report no output, which is checked after
    // the loop.
    for (int i = 0; i < half + 1; ++i) {
        Frame d(w, h);
        ASSERT_TRUE(drained.DrainFrame(d.data(), &noOutput));
        if (noOutput) break;
        a.Add(d);
        ASSERT_NE(drained.LastEstimate(), nullptr);
        EXPECT_EQ(drained.LastEstimate()->dx, 0);
        EXPECT_EQ(drained.LastEstimate()->dy, 0);
        EXPECT_EQ(drained.LastEstimate()->angle, 0.0);
        correctionsA.push_back(*drained.LastCorrection());
    }
    EXPECT_TRUE(noOutput);
    // Exactly `half` repeats push out the real frames and stay held themselves: 11 + 4 frames fed
    // give 11 outputs. stream.back() needs a stream that is not empty, so no case may have length
    // 0.
    for (int i = 0; i < half; ++i) {
        f.CopyFrom(stream.back());
        ASSERT_TRUE(repeated.ProcessFrame(f.data(), &noOutput));
        if (!noOutput) {
            b.Add(f);
            correctionsB.push_back(*repeated.LastCorrection());
        }
    }
    ASSERT_EQ(a.frames.size(), static_cast<size_t>(streamLength));
    ASSERT_EQ(b.frames.size(), a.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(correctionsA[i].dx, correctionsB[i].dx);
        EXPECT_EQ(correctionsA[i].dy, correctionsB[i].dy);
        EXPECT_EQ(correctionsA[i].angle, correctionsB[i].angle);
        EXPECT_EQ(a.frames[i].CountDifferentPixels(b.frames[i]), 0);
    }
}

// Length 3 never fills the delay, so every output comes from the drain or the repeats; length 11
// gives 7 before them and 4 after.
INSTANTIATE_TEST_SUITE_P(StreamLengths, DrainMoving,
                         ::testing::Combine(::testing::Values(3, 11), ::testing::ValuesIn(TiersOfThisCpu())),
                         DrainCaseName);

TEST(Drain, StillStreamComesOutUnchanged) {
    const int w = 96, h = 72;
    Frame still(w, h);
    FillTexture(still, 0.3, 0.6);
    for (int coefficients : {0, 1}) {
        SCOPED_TRACE(coefficients);
        CStabilizeVideoKernel k;
        Config cfg;
        cfg.w = w;
        cfg.h = h;
        cfg.coefficients = coefficients;
        cfg.window = 4;
        ASSERT_TRUE(Init(k, cfg));
        Outputs out;
        Frame f(w, h);
        bool noOutput;
        for (int t = 0; t < 6; ++t) {
            f.CopyFrom(still);
            ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
            if (!noOutput) out.Add(f);
        }
        // A window of 4 holds 2 frames: four came out above, and two plus the closing call remain.
        DrainAll(k, out, w, h, 4);
        ASSERT_EQ(out.frames.size(), 6u);
        for (const Frame& o : out.frames) EXPECT_TRUE(o.SamePixels(still));
    }
}

TEST(Drain, ProcessFrameDuringADrainStartsANewStream) {
    const int w = 20, h = 14;
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.w = w;
    cfg.h = h;
    cfg.window = 8;
    ASSERT_TRUE(Init(k, cfg));
    bool noOutput;
    // Frames 1 to 6 come out here unchecked, leaving 7 to 10 held.
    for (int t = 1; t <= 10; ++t) {
        Frame f = Flat(w, h, t);
        ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
    }
    for (int i = 0; i < 2; ++i) {  // frames 7 and 8 come out; 9 and 10 stay held
        Frame d(w, h);
        ASSERT_TRUE(k.DrainFrame(d.data(), &noOutput));
        ASSERT_FALSE(noOutput);
        EXPECT_TRUE(d.SamePixels(Flat(w, h, 7 + i)));
    }
    // The new frame starts a new stream: filling, and the old frames are gone.
    for (int t = 1; t <= 4; ++t) {
        Frame f = Flat(w, h, 100 + t);
        ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        EXPECT_TRUE(noOutput) << t;
        EXPECT_TRUE(f.SamePixels(Flat(w, h, 100 + t)));
    }
    Outputs out;
    DrainAll(k, out, w, h, 6);
    // Had 9 or 10 survived the restart, there would be more than four frames or a wrong value
    // among them.
    ASSERT_EQ(out.frames.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(out.frames[i].SamePixels(Flat(w, h, 101 + i))) << i;
}

TEST(Drain, AfterResetHistoryNothingIsHeld) {
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, Config{}));
    bool noOutput;
    // With the default window of 4 the third call already gives an output, so two frames are held
    // when the history is reset.
    for (int t = 1; t <= 3; ++t) {
        Frame f = Flat(32, 24, t);
        ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
    }
    k.ResetHistory();
    Frame d(32, 24, 0xCD);
    noOutput = false;
    ASSERT_TRUE(k.DrainFrame(d.data(), &noOutput));
    EXPECT_TRUE(noOutput);
    EXPECT_TRUE(d.SamePixels(Frame(32, 24, 0xCD)));
}

TEST(Drain, NullArgumentsAreRefused) {
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, Config{}));
    Frame f = Flat(32, 24, 1);
    bool noOutput;
    ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
    bool flag = true;
    EXPECT_FALSE(k.DrainFrame(nullptr, &flag));
    EXPECT_TRUE(flag);
    // The value 9 differs from the held frame's 1, so a refused call that still delivered the
    // frame would show.
    Frame g = Flat(32, 24, 9);
    EXPECT_FALSE(k.DrainFrame(g.data(), nullptr));
    EXPECT_TRUE(g.SamePixels(Flat(32, 24, 9)));
    // The held frame is still there.
    Outputs out;
    DrainAll(k, out, 32, 24, 4);
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_TRUE(out.frames[0].SamePixels(Flat(32, 24, 1)));
}

}  // namespace
}  // namespace enginetest
