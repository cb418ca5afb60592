// End-to-end outputs of the engine pinned by hashes. Each case films a
// shaking, panning (and for some, turning) synthetic scene, runs the whole
// stream through the engine and its drain, and hashes every output frame and
// every motion record and correction. Every case runs once per kernel tier
// this CPU has (the test name ends in the tier), so that a difference
// between the tiers anywhere in the engine shows up, not only one a kernel
// test happens to cover.
//
// Every case runs once more for each of several thread counts at the CPU's
// best tier: the engine splits the rows of its steps across its threads, and
// the output must not depend on how.
//
// The expected hashes were recorded from the plain scalar engine before any
// optimisation of its kernels; a change of any output byte, estimate or
// correction on any of these settings shows up here. The cases cover both
// motion models, every quality index, every clipping option and
// interpolation, margins, a region of interest, frames below and above 400
// pixels, odd widths, a frame with five pyramid levels and 1080p frames.
//
// Four more cases start with a black frame, fade in from black or cut to
// another scene: recorded when the engine began to take the estimate between
// frames that share no picture as no motion.
#include "engine_test_support.h"

#include <cinttypes>
#include <cstdio>

namespace {

using enginetest::Config;
using enginetest::Frame;

using K = CStabilizeVideoKernel;

// FNV-1a, 64 bits.
class Fnv64 {
public:
    void Add(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) m_hash = (m_hash ^ bytes[i]) * 0x100000001b3ULL;
    }
    void Add(const MotionEstimate& m) {
        Add(&m.dx, sizeof(m.dx));
        Add(&m.dy, sizeof(m.dy));
        Add(&m.angle, sizeof(m.angle));
    }
    uint64_t Value() const { return m_hash; }

private:
    uint64_t m_hash = 0xcbf29ce484222325ULL;
};

uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A textured canvas larger than the frame: coarse value noise (cells of 16
// pixels, interpolated) plus fine per-pixel grain, all in integers so that
// the clip is the same on every machine.
class Canvas {
public:
    Canvas(int w, int h, uint32_t seed) : m_w(w), m_h(h), m_bgr(3 * static_cast<size_t>(w) * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) m_bgr[(static_cast<size_t>(y) * w + x) * 3 + c] = Value(x, y, c, seed);
    }
    const uint8_t* At(int x, int y) const {
        x = std::clamp(x, 0, m_w - 1);
        y = std::clamp(y, 0, m_h - 1);
        return &m_bgr[(static_cast<size_t>(y) * m_w + x) * 3];
    }

private:
    static uint8_t Value(int x, int y, int c, uint32_t seed) {
        constexpr int kCell = 16;
        const int cx = x / kCell, cy = y / kCell, fx = x % kCell, fy = y % kCell;
        auto lattice = [&](int i, int j) {
            return static_cast<int>(Mix(seed ^ Mix(static_cast<uint32_t>(i) * 73856093U ^
                                                   static_cast<uint32_t>(j) * 19349663U ^
                                                   static_cast<uint32_t>(c) * 83492791U)) & 255);
        };
        const int top = lattice(cx, cy) * (kCell - fx) + lattice(cx + 1, cy) * fx;
        const int bottom = lattice(cx, cy + 1) * (kCell - fx) + lattice(cx + 1, cy + 1) * fx;
        const int coarse = (top * (kCell - fy) + bottom * fy) / (kCell * kCell);
        const int grain = static_cast<int>(Mix(seed * 31U + static_cast<uint32_t>(y * 7919 + x) * 3U + c) % 41) - 20;
        return static_cast<uint8_t>(std::clamp(coarse * 3 / 4 + 32 + grain, 0, 255));
    }

    int m_w, m_h;
    std::vector<uint8_t> m_bgr;
};

// Frame t of a camera that pans by (panX, panY) pixels per frame, shakes by up
// to `shake` pixels and, with `turn`, rocks by up to about turn / 65536
// radians, all about the frame centre; nearest-neighbour sampling.
struct Camera {
    int panX = 3;
    int panY = 1;
    int shake = 6;
    int turn = 0;  // 2^-16 radians
};

void Film(const Canvas& canvas, int border, const Camera& cam, int t, uint32_t seed, Frame& f) {
    const uint32_t r = Mix(seed * 2654435761U + static_cast<uint32_t>(t));
    const int range = 2 * cam.shake + 1;
    const int ox = border + cam.panX * t + static_cast<int>(r % range) - cam.shake;
    const int oy = border + cam.panY * t + static_cast<int>((r >> 8) % range) - cam.shake;
    const int a = cam.turn ? static_cast<int>((r >> 16) % (2 * cam.turn + 1)) - cam.turn : 0;
    const int cx = f.w / 2, cy = f.h / 2;
    for (int row = 0; row < f.h; ++row) {
        const int py = f.h - 1 - row;
        for (int x = 0; x < f.w; ++x) {
            const int64_t dx = x - cx, dy = py - cy;
            const int sx = static_cast<int>(dx - ((a * dy) >> 16)) + cx + ox;
            const int sy = static_cast<int>(dy + ((a * dx) >> 16)) + cy + oy;
            std::memcpy(f.Px(x, row), canvas.At(sx, sy), 3);
        }
        // Pad bytes carry content too: an engine must not depend on them.
        for (int p = 3 * f.w; p < f.stride; ++p) f.data()[static_cast<size_t>(row) * f.stride + p] = 0x5A;
    }
}

// What the clip does besides the camera's motion: frames that share no
// picture with the frame before them.
enum class Transition {
    kNone,
    kBlackStart,  // frame 0 is black
    kFadeIn,      // frames 0 .. kFadeFrames - 1 fade in from black
    kCut,         // from the middle frame on, another scene
};
constexpr int kFadeFrames = 15;

void ApplyTransition(Transition transition, int t, Frame& f) {
    const bool black = transition == Transition::kBlackStart && t == 0;
    if (!black && (transition != Transition::kFadeIn || t >= kFadeFrames)) return;
    for (int row = 0; row < f.h; ++row) {
        uint8_t* p = f.Px(0, row);
        for (int i = 0; i < 3 * f.w; ++i) p[i] = static_cast<uint8_t>(black ? 0 : p[i] * t / kFadeFrames);
    }
}

struct GoldenCase {
    const char* name;
    Config config;
    int frames;
    Camera camera;
    uint64_t expected;
    Transition transition = Transition::kNone;
};

Config Settings(int w, int h, int coefficients, int quality, int window) {
    Config c;
    c.w = w;
    c.h = h;
    c.coefficients = coefficients;
    c.quality = quality;
    c.window = window;
    return c;
}

Config WithRoi(Config c, RECT roi) {
    c.fullRoi = false;
    c.roi = roi;
    return c;
}

Config WithClipping(Config c, int clipping, int mx, int my) {
    c.clipping = clipping;
    c.mx = mx;
    c.my = my;
    return c;
}

Config Nearest(Config c) {
    c.interpolation = K::kNearest;
    return c;
}

struct CaseResult {
    uint64_t hash = 0;
    int movedCorrections = 0;   // corrections with a translation
    int turnedCorrections = 0;  // corrections with an angle
};

// Runs the clip through the engine and its drain; hashes what comes out.
CaseResult RunCase(const GoldenCase& gc, vstab::KernelTier tier) {
    const Config& c = gc.config;
    constexpr int kBorder = 64;
    const int canvasW = c.w + 2 * kBorder + 4 * gc.frames, canvasH = c.h + 2 * kBorder + 2 * gc.frames;
    const Canvas canvas(canvasW, canvasH, 0x1234U + c.w);
    const Canvas otherScene(gc.transition == Transition::kCut ? canvasW : 1,
                            gc.transition == Transition::kCut ? canvasH : 1, 0x5678U + c.w);
    K kernel;
    EXPECT_TRUE(enginetest::Init(kernel, c));
    EXPECT_EQ(kernel.KernelTierInUse(), tier);
    Fnv64 hash;
    CaseResult result;
    Frame f(c.w, c.h);
    auto record = [&](bool noOutput) {
        if (const MotionEstimate* e = kernel.LastEstimate()) hash.Add(*e);
        if (const MotionEstimate* m = kernel.LastCorrection()) {
            hash.Add(*m);
            result.movedCorrections += m->dx != 0 || m->dy != 0;
            result.turnedCorrections += m->angle != 0.0;
        }
        if (!noOutput) hash.Add(f.data(), f.size());
    };
    for (int t = 0; t < gc.frames; ++t) {
        const bool cut = gc.transition == Transition::kCut && t >= gc.frames / 2;
        Film(cut ? otherScene : canvas, kBorder, gc.camera, t, 77U + c.w, f);
        ApplyTransition(gc.transition, t, f);
        bool noOutput = true;
        EXPECT_TRUE(kernel.ProcessFrame(f.data(), &noOutput));
        record(noOutput);
    }
    for (bool noOutput = false; !noOutput;) {
        EXPECT_TRUE(kernel.DrainFrame(f.data(), &noOutput));
        record(noOutput);
    }
    EXPECT_TRUE(f.GuardsIntact());
    result.hash = hash.Value();
    return result;
}

constexpr int kT = K::kTranslation;
constexpr int kR = K::kTranslationRotation;
constexpr Camera kShaky{3, 1, 6, 0};
constexpr Camera kTurning{2, -1, 4, 1200};

const GoldenCase kCases[] = {
    {"Hd1080Defaults", Settings(1920, 1080, kT, 2, 32), 20, kShaky, 0x50cb85e64cf0a984ULL},
    {"Hd1080RotationQ2", Settings(1920, 1080, kR, 2, 4), 7, kTurning, 0x5b900426bc85f58fULL},
    {"Wide960RotationQ0", Settings(960, 540, kR, 0, 4), 6, kTurning, 0x2648d62855ed4ac5ULL},
    {"FiveLevelsQ3", Settings(2600, 1500, kT, 3, 4), 6, kShaky, 0x27ffcf2550466c23ULL},
    {"Vga640TranslationQ0", Settings(640, 480, kT, 0, 8), 12, kShaky, 0x661304f1fe5e19ddULL},
    {"Vga640TranslationQ1Cut", Settings(640, 480, kT, 1, 8), 12, kShaky, 0xb80b48717e1f83f0ULL},
    {"Vga640RotationQ1Cut", Settings(640, 480, kR, 1, 8), 10, kTurning, 0xc9ba1082747d01ceULL},
    {"Vga640RotationQ3", Settings(640, 480, kR, 3, 8), 10, kTurning, 0x6a4b1d854c916c56ULL},
    {"Odd641x361CropMargins", WithClipping(Settings(641, 361, kT, 2, 8), K::kCrop, 13, 7), 12, kShaky,
     0xe245088439098281ULL},
    {"Odd641x361StretchNearest", Nearest(WithClipping(Settings(641, 361, kR, 0, 8), K::kCropAndStretch, 40, 24)), 10,
     kTurning, 0xf1456a03dc0fb863ULL},
    {"Small317x239RotationOutlineMargins", WithClipping(Settings(317, 239, kR, 0, 12), K::kOutline, 9, 5), 16, kTurning,
     0x6c2d461c218e6798ULL},
    {"Small317x239TranslationNearestCrop", Nearest(WithClipping(Settings(317, 239, kT, 1, 4), K::kCrop, 4, 3)), 10,
     kShaky, 0x2ebe55e6f712b04dULL},
    {"Small399x399RotationStretch", WithClipping(Settings(399, 399, kR, 2, 4), K::kCropAndStretch, 20, 20), 8, kTurning,
     0x961499f7a59292b2ULL},
    {"Tall300x400TranslationQ0", Settings(300, 400, kT, 0, 16), 20, kShaky, 0xb3571e7d0a16d684ULL},
    {"RoiOf800x600Rotation", WithRoi(Settings(800, 600, kR, 0, 8), RECT{101, 57, 683, 499}), 10, kTurning,
     0x6400b69ead69e2e1ULL},
    {"RoiOf800x600TranslationQ2", WithRoi(Settings(800, 600, kT, 2, 8), RECT{33, 20, 777, 461}), 12, kShaky,
     0x54f71ebc988536deULL},
    {"Tiny97x75RotationQ0", Settings(97, 75, kR, 0, 4), 8, kTurning, 0xedd7395d1083919aULL},
    {"Hd1080StillCamera", Settings(1920, 1080, kT, 0, 4), 6, Camera{0, 0, 0, 0}, 0xc0822744ec462cf5ULL},
    // Frames that share no picture with the one before: no camera motion.
    {"BlackStartVga640Defaults", Settings(640, 480, kT, 2, 32), 24, kShaky, 0xe810f9142f0f4f89ULL,
     Transition::kBlackStart},
    {"FadeInSmall317x239RotationQ0", Settings(317, 239, kR, 0, 8), 20, kTurning, 0x5088ba6bbb9e43a0ULL,
     Transition::kFadeIn},
    {"CutVga640RotationQ1Cut", Settings(640, 480, kR, 1, 8), 16, kTurning, 0xe4c3c85a2ad73f00ULL, Transition::kCut},
    {"CutRoiOf800x600TranslationQ0", WithRoi(Settings(800, 600, kT, 0, 16), RECT{40, 30, 760, 570}), 20, kShaky,
     0x0dd6eae6981b4a8dULL, Transition::kCut},
};

void PrintTo(const GoldenCase& gc, std::ostream* os) { *os << gc.name; }


class GoldenOutput : public testing::TestWithParam<std::tuple<GoldenCase, vstab::KernelTier>> {};

std::string CaseName(const testing::TestParamInfo<GoldenOutput::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + vstab::KernelTierName(std::get<1>(info.param));
}

TEST_P(GoldenOutput, MatchesTheRecordedHash) {
    const auto& [gc, tier] = GetParam();
    const enginetest::TierScope scope(tier);
    if (!scope.Available()) GTEST_SKIP() << "QMVSTAB_CPU keeps the engine below " << vstab::KernelTierName(tier);
    const CaseResult actual = RunCase(gc, tier);
    EXPECT_EQ(actual.hash, gc.expected) << gc.name << ": 0x" << std::hex << actual.hash;
    // A case pins the paths it was meant for only if the engine really
    // corrected something: the still camera alone needs no correction, and
    // quality 3 stores no angle.
    if (gc.camera.shake > 0) {
        EXPECT_GT(actual.movedCorrections, 0);
    }
    if (gc.config.coefficients == K::kTranslationRotation && gc.config.quality != 3) {
        EXPECT_GT(actual.turnedCorrections, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, GoldenOutput,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(enginetest::TiersOfThisCpu())),
                         CaseName);

class GoldenOutputThreads : public testing::TestWithParam<std::tuple<GoldenCase, int>> {};

std::string ThreadsCaseName(const testing::TestParamInfo<GoldenOutputThreads::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)) + "threads";
}

TEST_P(GoldenOutputThreads, MatchesTheRecordedHash) {
    auto [gc, threads] = GetParam();
    gc.config.threads = threads;
    const CaseResult actual = RunCase(gc, vstab::ActiveKernelTier());
    EXPECT_EQ(actual.hash, gc.expected) << gc.name << " on " << threads << " threads: 0x" << std::hex << actual.hash;
}

INSTANTIATE_TEST_SUITE_P(Settings, GoldenOutputThreads,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(1, 2, 3, 8)), ThreadsCaseName);

// The precise mode and the automatic zoom, pinned the same way (recorded when
// they were built, the precise ones again when a shaken camera's shot ends
// began to be fitted with their shot's frames): the native and the Windows
// builds must agree with these.
Config Precise(Config c, bool autoZoom = false, int interpolation = K::kBilinear) {
    c.mode = vstab::EngineSettings::kPrecise;
    c.autoZoom = autoZoom;
    c.interpolation = interpolation;
    return c;
}

Config Live(Config c, int latency) {
    c.latency = latency;
    return c;
}

Config RollingShutter(Config c, int readoutPercent) {
    c.rollingShutter = readoutPercent;
    return c;
}

Config ClassicZoom(Config c) {
    c.autoZoom = true;
    return c;
}

const GoldenCase kPreciseCases[] = {
    {"PreciseVga640RotationQ2", Precise(Settings(640, 480, kR, 2, 8)), 12, kTurning, 0xd5de11a41d107312ULL},
    {"PreciseHd1080RotationZoom", Precise(Settings(1920, 1080, kR, 2, 4), true), 7, kTurning, 0x7ea32888b0ddbae8ULL},
    {"PreciseSmall317x239BicubicCrop",
     Precise(WithClipping(Settings(317, 239, kR, 0, 8), K::kCrop, 9, 5), true, vstab::EngineSettings::kBicubic), 10,
     kTurning, 0x77f5582a7163c4d3ULL},
    {"PreciseSmall399x399NearestStretch",
     Precise(WithClipping(Settings(399, 399, kT, 0, 4), K::kCropAndStretch, 20, 20), false, K::kNearest), 8, kShaky,
     0x90eee2181504c152ULL},
    {"ClassicZoomVga640RotationQ0", ClassicZoom(Settings(640, 480, kR, 0, 8)), 10, kTurning, 0x2c9b5a3b1c875c22ULL},
    // A frame of one pyramid level, searched around no motion as well as
    // around the guess (recorded when the searches were split across the
    // pool).
    {"PreciseSingleLevel200x120Rotation", Precise(Settings(200, 120, kR, 0, 8)), 12, kTurning, 0xdfe22db6ac88b253ULL},
    // Rows rendered at their own time under a rolling shutter: an odd
    // height, so that bands of threads do not fall on its bands of rows.
    {"PreciseRollingShutter317x239Readout60", RollingShutter(Precise(Settings(317, 239, kR, 0, 8)), 60), 12, kTurning,
     0x9a4f999ccc17bbe5ULL},
    // The live planner (recorded when it was built, again with the merged
    // estimator and renderer of the similarity model).
    {"LiveVga640RotationZoomLatency2", Live(Precise(Settings(640, 480, kR, 2, 16), true), 2), 12, kShaky,
     0x53a16578278b03e6ULL},
};

INSTANTIATE_TEST_SUITE_P(Precise, GoldenOutput,
                         testing::Combine(testing::ValuesIn(kPreciseCases),
                                          testing::ValuesIn(enginetest::TiersOfThisCpu())),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(Precise, GoldenOutputThreads,
                         testing::Combine(testing::ValuesIn(kPreciseCases), testing::Values(1, 2, 3, 8)),
                         ThreadsCaseName);

}  // namespace
