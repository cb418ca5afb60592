// The precise mode and the automatic zoom keep the classic engine's
// contracts: the delay (window / 2 frames, or the latency asked), the drain,
// pass-through and determinism; and the precise path planners keep a
// steady pan.
#include "engine_test_support.h"

#include "internal/precisestabilizer.h"

#include <ostream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

// One engine set-up for the contract tests to run under. The name ends up in the generated test's
// name, so it has to be unique and made of letters, digits or underscores.
struct Variant {
    const char* name;
    int mode;
    bool autoZoom;
    // A row that leaves this out gets the half-window delay; an explicit 0 is a different request,
    // for output on the same call.
    int latency = vstab::EngineSettings::kHalfWindow;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Variant;
// otherwise a failure prints the struct's raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// PrecisePath builds on entry 0, so the precise variant without zoom has to stay first.
const Variant kVariants[] = {
    {"Precise", vstab::EngineSettings::kPrecise, false},
    {"PreciseZoom", vstab::EngineSettings::kPrecise, true},
    {"ClassicZoom", vstab::EngineSettings::kClassic, true},
    {"PreciseLatency0", vstab::EngineSettings::kPrecise, false, 0},
    {"PreciseZoomLatency2", vstab::EngineSettings::kPrecise, true, 2},
    {"PreciseZoomLatency3", vstab::EngineSettings::kPrecise, true, 3},
};

// The frames an output lags behind its input at `window`.
int DelayOf(const Variant& v, int window) {
    return v.latency == vstab::EngineSettings::kHalfWindow ? window / 2 : v.latency;
}

// Whatever is not set here, such as the region, the quality and the zoom limit, keeps Config's
// defaults.
Config VariantConfig(const Variant& v, int w, int h, int window) {
    Config cfg;
    cfg.w = w;
    cfg.h = h;
    cfg.window = window;
    cfg.coefficients = CStabilizeVideoKernel::kTranslationRotation;
    cfg.mode = v.mode;
    cfg.autoZoom = v.autoZoom;
    cfg.latency = v.latency;
    return cfg;
}

class PreciseContracts : public ::testing::TestWithParam<Variant> {};

// Flat frames carry no motion: frame t comes out, unchanged to the last
// pixel, on call t + the delay or from the drain, once and in order.
TEST_P(PreciseContracts, FlatFramesComeOutUnchangedAfterTheDelayAndFromTheDrain) {
    const int w = 40, h = 30, window = 8;
    const int delay = DelayOf(GetParam(), window);
    // With the half-window delay of 4, streams of 1, 2 and 4 frames come out of the drain alone,
    // while 11 frames give 7 outputs live and 4 drained.
    for (int length : {1, 2, 4, 11}) {
        SCOPED_TRACE("stream of " + std::to_string(length));
        CStabilizeVideoKernel k;
        ASSERT_TRUE(Init(k, VariantConfig(GetParam(), w, h, window)));
        std::vector<int> outputs;
        for (int t = 1; t <= length; ++t) {
            // The grey level is the frame's number, so an output's level tells which input it came
            // from.
            Frame f(w, h, static_cast<uint8_t>(t));
            bool noOutput = false;
            ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
            EXPECT_EQ(noOutput, t <= delay);
            EXPECT_EQ(k.Delay(), delay);
            if (!noOutput) {
                // The output replaces the input in the same buffer: at a delay of 4, call 5 goes
                // in with level 5 and comes back with level 1.
                EXPECT_TRUE(f.SamePixels(Frame(w, h, static_cast<uint8_t>(t - delay)))) << "call " << t;
                outputs.push_back(f.Px(0, 0)[0]);
            }
        }
        // No variant holds back more than 4 frames here, so 8 calls are enough, and the bound ends
        // the loop even if the drain never reports that it is empty.
        for (int call = 0; call < window; ++call) {
            // 0xCD is none of the levels 1 to 11, so a drain call that reports a frame without
            // writing one fails the comparison.
            Frame f(w, h, 0xCD);
            bool noOutput = false;
            ASSERT_TRUE(k.DrainFrame(f.data(), &noOutput));
            ASSERT_TRUE(f.GuardsIntact());
            if (noOutput) break;
            const int expected = static_cast<int>(outputs.size()) + 1;
            EXPECT_TRUE(f.SamePixels(Frame(w, h, static_cast<uint8_t>(expected)))) << "drained " << call;
            outputs.push_back(f.Px(0, 0)[0]);
        }
        // The length must be asserted first, because the loop below indexes outputs up to it.
        ASSERT_EQ(static_cast<int>(outputs.size()), length);
        for (int i = 0; i < length; ++i) EXPECT_EQ(outputs[i], i + 1);
    }
}

TEST_P(PreciseContracts, AnUnusableRegionPassesFramesThroughUntouched) {
    Config cfg = VariantConfig(GetParam(), 32, 24, 4);
    cfg.fullRoi = false;
    // The region starts at x = 40, right of the 32-pixel picture, so the two do not overlap; Init
    // still succeeds.
    cfg.roi = RECT{40, 0, 50, 10};
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, cfg));
    EXPECT_TRUE(k.IsPassThrough());
    EXPECT_EQ(k.Extensions(), nullptr);
    Frame f(cfg.w, cfg.h);
    FillRandom(f, 3);
    Frame before(cfg.w, cfg.h);
    before.CopyFrom(f);
    // Six calls go past the window of 4. The flag is preset to true because pass-through must
    // leave it alone, and a written false would show.
    for (int call = 0; call < 6; ++call) {
        bool noOutput = true;
        ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        EXPECT_TRUE(noOutput) << "noOutput written";
        EXPECT_EQ(std::memcmp(f.data(), before.data(), f.size()), 0);
    }
}

// The bytes of every output of a shaky stream, drain included.
std::string ShakyRun(const Config& cfg, int frames) {
    // Each run has a kernel of its own, so no state carries over. The checks are EXPECT ones
    // because ASSERT cannot be used in a function that returns a value.
    CStabilizeVideoKernel k;
    EXPECT_TRUE(Init(k, cfg));
    std::string bytes;
    const auto add = [&](const Frame& f) { bytes.append(reinterpret_cast<const char*>(f.data()), f.size()); };
    for (int t = 0; t < frames; ++t) {
        Frame f(cfg.w, cfg.h);
        FillTexture(f, 3.0 * std::sin(1.7 * t) + 0.5 * t, 2.0 * std::cos(2.3 * t), 0.6 * std::sin(1.1 * t));
        bool noOutput = false;
        EXPECT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        if (!noOutput) add(f);
    }
    for (;;) {
        Frame f(cfg.w, cfg.h);
        bool noOutput = false;
        EXPECT_TRUE(k.DrainFrame(f.data(), &noOutput));
        if (noOutput) break;
        add(f);
    }
    return bytes;
}

TEST_P(PreciseContracts, TwoRunsGiveTheSameBytes) {
    const Config cfg = VariantConfig(GetParam(), 160, 120, 8);
    const std::string first = ShakyRun(cfg, 14);
    // All 14 frames must be there, 10 live and 4 drained at the half-window delay; without this
    // check two empty runs would count as equal.
    EXPECT_EQ(first.size(), 14u * Frame(cfg.w, cfg.h).size());
    EXPECT_EQ(first, ShakyRun(cfg, 14));
}

TEST_P(PreciseContracts, SettingsOutsideTheirRangesAreRefused) {
    Config cfg = VariantConfig(GetParam(), 32, 24, 4);
    CStabilizeVideoKernel k;
    for (int percent : {99, 201}) {
        cfg.maxZoomPercent = percent;
        EXPECT_FALSE(Init(k, cfg)) << percent;
        EXPECT_FALSE(k.IsInitialized());
    }
    // Each setting is put back before the next is tried, so that a refusal can only come from the
    // one under test.
    cfg.maxZoomPercent = 120;
    for (int latency : {-2, 65}) {
        cfg.latency = latency;
        EXPECT_FALSE(Init(k, cfg)) << latency;
    }
    cfg.latency = GetParam().latency;
    cfg.mode = 2;
    EXPECT_FALSE(Init(k, cfg));
}

INSTANTIATE_TEST_SUITE_P(Variants, PreciseContracts, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& info) { return info.param.name; });

// The parameter is the latency.
class PrecisePath : public ::testing::TestWithParam<int> {};

// A steady pan of 2.5 pixels a frame to the right and 1 down keeps every
// frame where it is, at the stream's start and in the drain as well, with
// every planner (the latency picks it).
TEST_P(PrecisePath, ASteadyPanIsKeptAtEveryFrame) {
    Config cfg = VariantConfig(kVariants[0], 240, 180, 16);
    cfg.latency = GetParam();
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, cfg));
    const auto expectNoCorrection = [&](int frame) {
        // LastRender describes the latest output only, so this has to run right after each call
        // that yields a frame. A mapping near zero means the frame was left in place.
        const vstab::RigidMotion& mapping = k.Extensions()->LastRender();
        EXPECT_NEAR(mapping.dx, 0.0, 0.05) << "frame " << frame;
        EXPECT_NEAR(mapping.dy, 0.0, 0.05) << "frame " << frame;
        EXPECT_NEAR(mapping.angle, 0.0, 5e-4) << "frame " << frame;
    };
    // Longer than the window of 16, so some frames have a full window and others one cut by the
    // start or the end.
    const int frames = 30;
    // Counts on through the drain, so a failure message names the input frame.
    int rendered = 0;
    for (int t = 0; t < frames; ++t) {
        Frame f(cfg.w, cfg.h);
        FillTexture(f, 2.5 * t, 1.0 * t);
        bool noOutput = false;
        ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        if (!noOutput) expectNoCorrection(rendered++);
    }
    for (;;) {
        Frame f(cfg.w, cfg.h);
        bool noOutput = false;
        ASSERT_TRUE(k.DrainFrame(f.data(), &noOutput));
        if (noOutput) break;
        expectNoCorrection(rendered++);
    }
    // Catches frames lost or repeated, which the checks on single mappings would miss.
    EXPECT_EQ(rendered, frames);
}

// The window of 16 makes the half-window delay 8, so the four latencies are all different.
INSTANTIATE_TEST_SUITE_P(Latencies, PrecisePath, testing::Values(vstab::EngineSettings::kHalfWindow, 0, 2, 7),
                         [](const testing::TestParamInfo<int>& i) {
                             return i.param == vstab::EngineSettings::kHalfWindow ? std::string("half_window")
                                                                                  : Field("latency", i.param);
                         });

}  // namespace
}  // namespace enginetest
