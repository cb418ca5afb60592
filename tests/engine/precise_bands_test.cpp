// The precise estimator's steps split across the shared pool: the pyramid's
// rows, the point selection's cell rows, the whole-pixel searches' offsets,
// the foreground blocks, the residuals' points, their medians and the
// chunks of the normal sums. Each case measures a
// stream of frames (a shake, a turn, a moving block, a cut) with the
// estimator alone and on a pool of several threads and wants every motion,
// cut and trust flag bit for bit the same, on every kernel tier. The frames
// are large enough that each step is split into several bands.
#include "engine_test_support.h"

#include "enginethreads.h"
#include "internal/kerneltable.h"
#include "internal/preciseestimator.h"
#include "internal/usablecores.h"
#include "internal/workerpool.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace enginetest {
namespace {

struct BandCase {
    const char* name;
    int w, h;
    int model;
    int quality;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

constexpr int kT = vstab::EngineSettings::kTranslation;
constexpr int kR = vstab::EngineSettings::kTranslationRotation;
constexpr int kS = vstab::EngineSettings::kSimilarity;

const BandCase kCases[] = {
    // One level: the grey rows alone, and the search around no motion too.
    {"OneLevel400x70", 400, 70, kR, 0},
    // Level 0 refined: the grey rows reduced as they are made.
    {"FinestLevel0_317x239", 317, 239, kR, 0},
    // Level 0 read by no step: level 1 reduced straight from the frame.
    {"Quality2Similarity1280x720", 1280, 720, kS, 2},
    {"Quality3Translation640x480", 640, 480, kT, 3},
    // One level of about 700 points: a few bands of points, the last one
    // partial.
    {"SeveralBandsOneLevel260x68", 260, 68, kS, 0},
    // Fewer points than one band, both medians selected from the whole set.
    {"BelowOneBand70x50", 70, 50, kR, 0},
};

struct Measured {
    bool measured = false;
    vstab::RigidMotion motion;
    bool cut = false, trusted = false;
};

// A block of another pattern at (left, top) picture coordinates, of `size` pixels.
void PasteBlock(Frame& f, int left, int top, int size) {
    for (int py = top; py < top + size && py < f.h; ++py)
        for (int x = left; x < left + size && x < f.w; ++x) {
            const uint8_t v = static_cast<uint8_t>(std::lround(Texture(1.7 * x + 11.0, 1.3 * py - 5.0)));
            f.Set(x, f.h - 1 - py, v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2));
        }
}

std::vector<Frame> Stream(int w, int h) {
    std::vector<Frame> frames;
    const double moves[][3] = {{0, 0, 0}, {2.3, -1.7, 0.4}, {-1.1, 3.6, -0.3}, {0, 0, 0}, {4.8, 0.9, 0.7}};
    for (const auto& m : moves) {
        frames.emplace_back(w, h);
        FillTexture(frames.back(), m[0], m[1], m[2]);
    }
    PasteBlock(frames[2], w / 5, h / 4, std::min(w, h) / 3);
    FillRandom(frames[3], 7);  // a cut
    return frames;
}

std::vector<Measured> MeasureStream(const BandCase& c, const std::vector<Frame>& frames,
                                    const vstab::KernelTable& kernels, vstab::WorkerPool* pool) {
    vstab::PreciseMotionEstimator estimator;
    const RECT roi = {0, 0, c.w, c.h};
    EXPECT_TRUE(estimator.Allocate(c.w, c.h, roi, c.model, c.quality, kernels));
    estimator.SharePool(pool);
    std::vector<Measured> out;
    for (const Frame& f : frames) {
        Measured m;
        m.measured = estimator.Push(f.data(), f.stride, m.motion);
        m.cut = estimator.LastIsCut();
        m.trusted = estimator.LastIsTrusted();
        out.push_back(m);
    }
    return out;
}

void ExpectSame(const std::vector<Measured>& alone, const std::vector<Measured>& shared) {
    ASSERT_EQ(alone.size(), shared.size());
    for (size_t i = 0; i < alone.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(alone[i].measured, shared[i].measured);
        EXPECT_EQ(std::memcmp(&alone[i].motion, &shared[i].motion, sizeof(vstab::RigidMotion)), 0)
            << "dx " << alone[i].motion.dx << " / " << shared[i].motion.dx << ", dy " << alone[i].motion.dy << " / "
            << shared[i].motion.dy << ", angle " << alone[i].motion.angle << " / " << shared[i].motion.angle;
        EXPECT_EQ(alone[i].cut, shared[i].cut);
        EXPECT_EQ(alone[i].trusted, shared[i].trusted);
    }
}

class PreciseBands : public testing::TestWithParam<std::tuple<BandCase, vstab::KernelTier>> {};

std::string BandCaseName(const testing::TestParamInfo<PreciseBands::ParamType>& info) {
    return CaseName(std::get<0>(info.param).name, vstab::KernelTierName(std::get<1>(info.param)));
}

TEST_P(PreciseBands, EveryThreadCountMeasuresWhatOneThreadDoes) {
    const auto& [c, tier] = GetParam();
    const vstab::KernelTable kernels = vstab::KernelTableFor(tier);
    const std::vector<Frame> frames = Stream(c.w, c.h);
    const std::vector<Measured> alone = MeasureStream(c, frames, kernels, nullptr);
    // The stream must hold real estimates for the comparison to mean anything.
    ASSERT_TRUE(alone[1].measured && alone[1].trusted);
    ASSERT_GT(std::abs(alone[1].motion.dx) + std::abs(alone[1].motion.dy), 1.0);
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        vstab::WorkerPool pool;
        pool.Start(threads);
        ExpectSame(alone, MeasureStream(c, frames, kernels, &pool));
    }
}

INSTANTIATE_TEST_SUITE_P(Estimator, PreciseBands,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(TiersOfThisCpu())),
                         BandCaseName);

// Every mode of an engine on two threads takes its share of the shared
// workers, which then run bands of its steps.
struct ModeCase {
    const char* name;
    int mode;
    bool autoZoom;
    bool plannedPath;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

const ModeCase kModes[] = {
    {"Classic", vstab::EngineSettings::kClassic, false, false},
    {"ClassicZoom", vstab::EngineSettings::kClassic, true, false},
    {"Precise", vstab::EngineSettings::kPrecise, false, false},
    {"PrecisePlanned", vstab::EngineSettings::kPrecise, false, true},
};

class EngineThreads : public testing::TestWithParam<ModeCase> {};

TEST_P(EngineThreads, TwoThreadsLeaseTheSharedWorkers) {
    if (vstab::UsableCores() < 2) GTEST_SKIP() << "one usable core";
    // Workers left by an engine before end on their own soon after (a
    // generous deadline, not a measure of speed).
    for (int i = 0; i < 1000 && vstab::LiveWorkerThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(vstab::LiveWorkerThreads(), 0);
    Config cfg;
    cfg.w = 320;
    cfg.h = 240;
    cfg.mode = GetParam().mode;
    cfg.autoZoom = GetParam().autoZoom;
    cfg.plannedPath = GetParam().plannedPath;
    cfg.threads = 2;
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, cfg));
    EXPECT_GE(vstab::LiveWorkerThreads(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineThreads, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace enginetest
