// The engine when memory runs out: every allocation of Initialize is made to
// fail in turn through the engine's allocation gate.
#include "engine_test_support.h"

#include "engineallocation.h"

#include <ostream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

// The gate is a plain function pointer, so its state lives here.
int g_allocations = 0;
int g_failAt = 0;  // 1-based number of the allocation to refuse; 0 refuses none

bool CountingGate(size_t) { return ++g_allocations != g_failAt; }

// Installs the counting gate for one scope and removes it again.
class GateScope {
public:
    explicit GateScope(int failAt) {
        g_allocations = 0;
        g_failAt = failAt;
        m_previous = vstab::SetAllocationGate(CountingGate);
    }
    ~GateScope() { vstab::SetAllocationGate(m_previous); }
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;

private:
    vstab::AllocationGate m_previous;
};

struct AllocationCase {
    const char* name;
    Config config;
    int levels;  // pyramid levels, each with allocations of its own
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

Config Make(int w, int h, int window, int clipping, int mx, int my, int coefficients, int quality = 0,
            int mode = vstab::EngineSettings::kClassic, bool autoZoom = false) {
    Config c;
    c.mode = mode;
    c.autoZoom = autoZoom;
    c.quality = quality;
    c.w = w;
    c.h = h;
    c.window = window;
    c.clipping = clipping;
    c.mx = mx;
    c.my = my;
    c.coefficients = coefficients;
    return c;
}

Config RollingShutter(Config c) {
    c.rollingShutter = vstab::EngineSettings::kReadoutAuto;
    return c;
}

// One to three pyramid levels, the shortest and the longest delay line, each
// clipping option.
const AllocationCase kCases[] = {
    {"OneLevelShortWindow", Make(32, 24, 4, CStabilizeVideoKernel::kOutline, 0, 0, CStabilizeVideoKernel::kTranslation),
     1},
    {"OneLevelLongestWindow",
     Make(64, 48, 128, CStabilizeVideoKernel::kOutline, 2, 2, CStabilizeVideoKernel::kTranslation), 1},
    {"TwoLevelsCrop",
     Make(200, 180, 16, CStabilizeVideoKernel::kCrop, 6, 4, CStabilizeVideoKernel::kTranslationRotation), 2},
    {"ThreeLevelsStretch",
     Make(356, 354, 4, CStabilizeVideoKernel::kCropAndStretch, 20, 10, CStabilizeVideoKernel::kTranslation, 3), 3},
    // The precise mode builds a pyramid of its own (no classic levels); the
    // automatic zoom adds its planner to either mode.
    {"PreciseTwoLevels",
     Make(200, 180, 8, CStabilizeVideoKernel::kOutline, 0, 0, CStabilizeVideoKernel::kTranslationRotation, 0,
          vstab::EngineSettings::kPrecise),
     0},
    {"PreciseZoomCrop",
     Make(96, 64, 16, CStabilizeVideoKernel::kCrop, 4, 2, CStabilizeVideoKernel::kTranslation, 2,
          vstab::EngineSettings::kPrecise, true),
     0},
    // The rolling shutter's record of the steps held.
    {"PreciseRollingShutter",
     RollingShutter(Make(96, 64, 8, CStabilizeVideoKernel::kOutline, 0, 0, CStabilizeVideoKernel::kTranslationRotation,
                         0, vstab::EngineSettings::kPrecise)),
     0},
    {"ClassicZoom",
     Make(200, 180, 8, CStabilizeVideoKernel::kOutline, 0, 0, CStabilizeVideoKernel::kTranslationRotation, 0,
          vstab::EngineSettings::kClassic, true),
     2},
};

int CountInitializeAllocations(const AllocationCase& c) {
    CStabilizeVideoKernel k;
    GateScope gate(0);
    EXPECT_TRUE(Init(k, c.config));
    EXPECT_EQ(k.LevelCount(), c.levels);
    return g_allocations;
}

// The frames of a short moving stream: the texture drifting right and down.
std::vector<Frame> MovingStream(const Config& cfg, int count) {
    std::vector<Frame> frames;
    for (int t = 0; t < count; ++t) {
        frames.emplace_back(cfg.w, cfg.h);
        FillTexture(frames.back(), 0.7 * t, 0.4 * t, cfg.coefficients ? 0.1 * t : 0.0);
    }
    return frames;
}

// Every output of `stream` (noOutput flag and the frame bytes) as one string.
std::string RunStream(CStabilizeVideoKernel& k, const std::vector<Frame>& stream) {
    std::string outputs;
    for (const Frame& input : stream) {
        Frame f(input.w, input.h);
        f.CopyFrom(input);
        bool noOutput = false;
        EXPECT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        EXPECT_TRUE(f.GuardsIntact());
        outputs += noOutput ? 'n' : 'o';
        if (!noOutput) outputs.append(reinterpret_cast<const char*>(f.data()), f.size());
    }
    return outputs;
}

// Frame and noOutput as the caller set them after both per-frame calls.
void ExpectCallsRefusedUntouched(CStabilizeVideoKernel& k, const Config& cfg) {
    Frame frame(cfg.w, cfg.h);
    FillRandom(frame, 11);
    Frame before(cfg.w, cfg.h);
    before.CopyFrom(frame);
    for (bool preset : {false, true}) {
        bool noOutput = preset;
        EXPECT_FALSE(k.ProcessFrame(frame.data(), &noOutput));
        EXPECT_EQ(noOutput, preset);
        EXPECT_FALSE(k.DrainFrame(frame.data(), &noOutput));
        EXPECT_EQ(noOutput, preset);
    }
    EXPECT_EQ(std::memcmp(frame.data(), before.data(), frame.size()), 0);
    EXPECT_TRUE(frame.GuardsIntact());
}

class InitializeOutOfMemory : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(InitializeOutOfMemory, EachFailedAllocationLeavesEngineUnconfiguredThenRecovers) {
    const Config& cfg = GetParam().config;
    const int allocations = CountInitializeAllocations(GetParam());
    ASSERT_GT(allocations, 0);
    const std::vector<Frame> stream = MovingStream(cfg, cfg.window / 2 + 4);
    CStabilizeVideoKernel reference;
    ASSERT_TRUE(Init(reference, cfg));
    const std::string expected = RunStream(reference, stream);

    for (int failAt = 1; failAt <= allocations; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(allocations) + " fails");
        CStabilizeVideoKernel k;
        // A running configuration first: the failed Initialize must discard it.
        ASSERT_TRUE(Init(k, cfg));
        RunStream(k, {stream[0], stream[1]});
        {
            GateScope gate(failAt);
            EXPECT_FALSE(Init(k, cfg));
        }
        EXPECT_FALSE(k.IsInitialized());
        EXPECT_FALSE(k.IsPassThrough());
        ExpectCallsRefusedUntouched(k, cfg);
        ASSERT_TRUE(Init(k, cfg)) << "no recovery once memory is back";
        EXPECT_EQ(RunStream(k, stream), expected);
    }
}

TEST_P(InitializeOutOfMemory, FramesAndDrainAllocateNothing) {
    const Config& cfg = GetParam().config;
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, cfg));
    GateScope gate(1);  // any allocation from here on would fail
    RunStream(k, MovingStream(cfg, cfg.window / 2 + 2));
    Frame f(cfg.w, cfg.h);
    bool noOutput = false;
    do {
        ASSERT_TRUE(k.DrainFrame(f.data(), &noOutput));
    } while (!noOutput);
    EXPECT_EQ(g_allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Configurations, InitializeOutOfMemory, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AllocationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace enginetest
