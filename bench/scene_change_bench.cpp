// What the classic mode makes of frames that share no picture with the frame
// before them: a black first frame, a fade in from black and hard cuts
// between scenes, beside the same clip without them (the same camera). For
// each clip it prints the largest estimate (|dx| + |dy|) at a change, how far
// the estimates there are from those of the clip without changes (the
// camera's own motion), the share of frame 1 that the correction uncovers
// (painted with a fill colour the scene never has), the largest share of
// any frame and the largest correction.
//
//   scene_change_bench [--size WxH] [--frames N] [--window N] [--quality Q] [--rotation]
#include "benchscene.h"
#include "stabilizevideokernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ClipKind {
    const char* name;
    bool blackStart;  // frame 0 black
    int fadeFrames;   // frames 0 .. fadeFrames - 1 fade in from black
    int cutEvery;     // a new scene every cutEvery frames (0: none)
};

const ClipKind kKinds[] = {
    {"continuous", false, 0, 0},
    {"black frame 0", true, 0, 0},
    {"fade in, 15 frames", false, 15, 0},
    {"cut every 20 frames", false, 0, 20},
};

// Blue 255, green 0, red 255: the scene's blue and green channels never
// reach these together.
constexpr unsigned char kFill[3] = {255, 0, 255};

bool IsDiscontinuity(const ClipKind& kind, int t) {
    if (kind.blackStart) return t == 1;
    if (kind.fadeFrames) return t >= 1 && t <= kind.fadeFrames;
    return kind.cutEvery && t > 0 && t % kind.cutEvery == 0;
}

double UncoveredShare(const unsigned char* frame, int w, int h) {
    const int stride = bench::StrideOf(w);
    long filled = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            filled += std::memcmp(frame + static_cast<size_t>(y) * stride + 3 * x, kFill, 3) == 0;
    return 100.0 * static_cast<double>(filled) / (static_cast<double>(w) * h);
}

// Frame t of the clip: the scene of its cut, dimmed while the fade lasts.
void FilmFrame(const ClipKind& kind, const std::vector<std::unique_ptr<bench::Scene>>& scenes, int t,
               std::vector<unsigned char>& frame) {
    const int scene = kind.cutEvery ? (t / kind.cutEvery) % static_cast<int>(scenes.size()) : 0;
    scenes[scene]->Film(t, frame.data());
    if (kind.blackStart && t == 0) std::fill(frame.begin(), frame.end(), 0);
    if (t < kind.fadeFrames)
        for (unsigned char& b : frame) b = static_cast<unsigned char>(b * t / kind.fadeFrames);
}

struct Figures {
    std::vector<MotionEstimate> estimates;  // per frame
    int largestEstimate = 0;                // |dx| + |dy| at a change
    int largestError = 0;                   // |dx - camera dx| + |dy - camera dy| at a change
    double frame1 = 0.0, largestShare = 0.0;
    int largestCorrection = 0;
};

// `camera`: the estimates of the clip without changes, or empty.
Figures Run(const ClipKind& kind, const vstab::EngineSettings& settings, int frames,
            const std::vector<MotionEstimate>& camera) {
    bench::SceneOptions options;
    options.width = settings.width;
    options.height = settings.height;
    options.frames = frames;
    options.rock = 0.0;
    std::vector<std::unique_ptr<bench::Scene>> scenes;
    for (uint32_t seed = 1; seed <= (kind.cutEvery ? 3u : 1u); ++seed) {
        options.seed = seed;
        scenes.push_back(std::make_unique<bench::Scene>(options));
    }
    CStabilizeVideoKernel engine;
    if (!engine.Initialize(settings)) {
        std::fprintf(stderr, "scene_change_bench: Initialize failed\n");
        std::exit(1);
    }
    Figures f;
    std::vector<unsigned char> frame(static_cast<size_t>(bench::StrideOf(settings.width)) * settings.height);
    int out = 0;
    auto account = [&](bool noOutput) {
        if (noOutput) return;
        const double share = UncoveredShare(frame.data(), settings.width, settings.height);
        if (out == 1) f.frame1 = share;
        f.largestShare = std::max(f.largestShare, share);
        if (const MotionEstimate* c = engine.LastCorrection())
            f.largestCorrection = std::max(f.largestCorrection, std::abs(c->dx) + std::abs(c->dy));
        ++out;
    };
    for (int t = 0; t < frames; ++t) {
        FilmFrame(kind, scenes, t, frame);
        bool noOutput = true;
        engine.ProcessFrame(frame.data(), &noOutput);
        const MotionEstimate e = engine.LastEstimate() ? *engine.LastEstimate() : MotionEstimate{};
        f.estimates.push_back(e);
        if (IsDiscontinuity(kind, t)) {
            f.largestEstimate = std::max(f.largestEstimate, std::abs(e.dx) + std::abs(e.dy));
            const MotionEstimate& c = camera.at(t);
            f.largestError = std::max(f.largestError, std::abs(e.dx - c.dx) + std::abs(e.dy - c.dy));
        }
        account(noOutput);
    }
    for (bool noOutput = false; !noOutput;) {
        engine.DrainFrame(frame.data(), &noOutput);
        account(noOutput);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 640, height = 480, frames = 64;
    vstab::EngineSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            ++i;
        } else if (arg == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (arg == "--window" && i + 1 < argc) {
            settings.window = std::atoi(argv[++i]);
        } else if (arg == "--quality" && i + 1 < argc) {
            settings.quality = std::atoi(argv[++i]);
        } else if (arg == "--rotation") {
            settings.motionModel = vstab::EngineSettings::kTranslationRotation;
        } else {
            std::fprintf(
                stderr,
                "usage: scene_change_bench [--size WxH] [--frames N] [--window N] [--quality Q] [--rotation]\n");
            return 2;
        }
    }
    const int window = settings.window, quality = settings.quality, model = settings.motionModel;
    settings = vstab::EngineSettings::ForFrame(width, height);
    settings.window = window;
    settings.quality = quality;
    settings.motionModel = model;
    std::memcpy(settings.fillColor, kFill, sizeof(kFill));
    std::printf("classic mode, %dx%d, %d frames, %s, quality %d, window %d\n", width, height, frames,
                model == vstab::EngineSettings::kTranslation ? "translation" : "rotation", quality, window);
    std::printf("%-22s %14s %14s %18s %16s %14s\n", "clip", "estimate px", "off camera px", "frame 1 uncovered",
                "most uncovered", "largest corr.");
    std::vector<MotionEstimate> camera;
    for (const ClipKind& kind : kKinds) {
        const Figures f = Run(kind, settings, frames, camera);
        if (camera.empty()) camera = f.estimates;
        std::printf("%-22s %14d %14d %17.1f%% %15.1f%% %14d\n", kind.name, f.largestEstimate, f.largestError, f.frame1,
                    f.largestShare, f.largestCorrection);
    }
    return 0;
}
