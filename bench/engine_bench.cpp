// Times the stabilization engine alone on the synthetic clip held in memory,
// for each row of the performance table on 1 and on 4 threads (the engine's
// thread count; --threads N or a list 1,0,4 for others), and relates
// each figure to the cost of one frame copy measured in the same run. With
// --rounds R each row's clip is filmed once and the counts run R times, each
// round starting with the next count, then the medians are printed. A row
// may name a kernel tier below the CPU's (the SSE2 row); the tier each row
// ran with is printed. Then the engine's memory: every byte that Initialize
// allocates (all the engine's memory is allocated there), split into the
// delay line's frames and the fixed rest.
//
// With --formats: the precise mode at 1080p on NV12 against RGB24 instead,
// alternating the two (three runs each, one engine thread), the medians of
// the caller's CPU time and their ratio.
//
//   engine_bench [--seconds S] [--row N] [--threads N[,N...]] [--rounds R] [--memory-only] [--formats]
#include "benchscene.h"
#include "engineallocation.h"
#include "kerneltier.h"
#include "stabilizevideokernel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct BenchRow {
    const char* name;
    int width;
    int height;
    int coefficients;
    int quality;
    vstab::KernelTier tier = vstab::KernelTier::kAvx2;  // at most; the CPU's best when lower
    int mode = vstab::EngineSettings::kClassic;
    bool autoZoom = false;
    vstab::PixelFormat format = vstab::PixelFormat::kBgr24;
    int interpolation = vstab::EngineSettings::kBilinear;
};

// Defaults: translation, quality index 2, window 32, bilinear, outline,
// classic mode, no automatic zoom.
const BenchRow kRows[] = {
    {"defaults 1920x1080", 1920, 1080, CStabilizeVideoKernel::kTranslation, 2},
    {"rotation q0 1920x1080", 1920, 1080, CStabilizeVideoKernel::kTranslationRotation, 0},
    {"rotation q0 1920x1080", 1920, 1080, CStabilizeVideoKernel::kTranslationRotation, 0, vstab::KernelTier::kSse2},
    {"defaults 640x480", 640, 480, CStabilizeVideoKernel::kTranslation, 2},
    {"defaults 3840x2160", 3840, 2160, CStabilizeVideoKernel::kTranslation, 2},
    {"precise rotation 1080p", 1920, 1080, CStabilizeVideoKernel::kTranslationRotation, 2, vstab::KernelTier::kAvx2,
     vstab::EngineSettings::kPrecise},
    {"precise rot zoom 1080p", 1920, 1080, CStabilizeVideoKernel::kTranslationRotation, 2, vstab::KernelTier::kAvx2,
     vstab::EngineSettings::kPrecise, true},
    {"precise rotation 640x480", 640, 480, CStabilizeVideoKernel::kTranslationRotation, 2, vstab::KernelTier::kAvx2,
     vstab::EngineSettings::kPrecise},
    // The same clip in NV12, as the decoders give it.
    {"precise rotation 1080p nv12", 1920, 1080, CStabilizeVideoKernel::kTranslationRotation, 2,
     vstab::KernelTier::kAvx2, vstab::EngineSettings::kPrecise, false, vstab::PixelFormat::kNv12},
    {"precise rot zoom 1080p nv12", 1920, 1080, CStabilizeVideoKernel::kTranslationRotation, 2,
     vstab::KernelTier::kAvx2, vstab::EngineSettings::kPrecise, true, vstab::PixelFormat::kNv12},
    {"defaults 1920x1080 nv12", 1920, 1080, CStabilizeVideoKernel::kTranslation, 2, vstab::KernelTier::kAvx2,
     vstab::EngineSettings::kClassic, false, vstab::PixelFormat::kNv12},
    // The file mode's defaults: similarity, automatic zoom, bicubic.
    {"file defaults 1080p", 1920, 1080, vstab::EngineSettings::kSimilarity, 2, vstab::KernelTier::kAvx2,
     vstab::EngineSettings::kPrecise, true, vstab::PixelFormat::kBgr24, vstab::EngineSettings::kBicubic},
    {"file defaults 1080p nv12", 1920, 1080, vstab::EngineSettings::kSimilarity, 2, vstab::KernelTier::kAvx2,
     vstab::EngineSettings::kPrecise, true, vstab::PixelFormat::kNv12, vstab::EngineSettings::kBicubic},
};

// The configurations whose memory is printed.
const BenchRow kMemoryRows[] = {
    {"defaults 1920x1080", 1920, 1080, CStabilizeVideoKernel::kTranslation, 2},
    {"rotation q0 1920x1080", 1920, 1080, CStabilizeVideoKernel::kTranslationRotation, 0},
    {"defaults 3840x2160", 3840, 2160, CStabilizeVideoKernel::kTranslation, 2},
    {"rotation q0 3840x2160", 3840, 2160, CStabilizeVideoKernel::kTranslationRotation, 0},
    {"precise rotation 1080p", 1920, 1080, CStabilizeVideoKernel::kTranslationRotation, 2,
     vstab::KernelTier::kAvx2, vstab::EngineSettings::kPrecise},
    {"precise rot zoom 1080p", 1920, 1080, CStabilizeVideoKernel::kTranslationRotation, 2,
     vstab::KernelTier::kAvx2, vstab::EngineSettings::kPrecise, true},
};
constexpr int kWindow = 32;
constexpr size_t kClipBytes = size_t{400} << 20;  // frames held in memory per row

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The calling thread's CPU time in seconds (0 where the platform has no such clock).
double ThreadCpuSeconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
#else
    return 0.0;
#endif
}

// Milliseconds to copy one frame of the clip into one of as many buffers as
// the engine's delay line holds: the same traffic as the engine's own copy.
double FrameCopyMs(const std::vector<std::vector<unsigned char>>& clip, double seconds) {
    constexpr int kDelay = kWindow / 2 + 1;
    std::vector<std::vector<unsigned char>> ring(kDelay, std::vector<unsigned char>(clip[0].size(), 1));
    int copies = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration spent{};
    while (Seconds(spent) < seconds || copies < 2 * kDelay) {
        std::memcpy(ring[copies % kDelay].data(), clip[copies % clip.size()].data(), clip[0].size());
        ++copies;
        spent = Clock::now() - start;
    }
    return 1000.0 * Seconds(spent) / copies;
}

struct Result {
    double fps;
    double msPerFrame;
    double cpuMsPerFrame;  // the calling thread's CPU time: on a loaded machine, less disturbed
    double copyMs;
    vstab::KernelTier tier;
};

bool InitializeRow(CStabilizeVideoKernel& engine, const BenchRow& row, int threads) {
    vstab::EngineSettings settings = vstab::EngineSettings::ForFrame(row.width, row.height);
    settings.motionModel = row.coefficients;
    settings.quality = row.quality;
    settings.window = kWindow;
    settings.threads = threads;
    settings.mode = row.mode;
    settings.autoZoom = row.autoZoom;
    settings.format = row.format;
    settings.interpolation = row.interpolation;
    return engine.Initialize(settings);
}

// A bottom-up RGB24 frame as NV12 (BT.601, limited range; chroma of each
// 2 x 2 block's average).
std::vector<unsigned char> ToNv12(const std::vector<unsigned char>& rgb, int w, int h) {
    const size_t stride = static_cast<size_t>(bench::StrideOf(w));
    std::vector<unsigned char> out(vstab::FrameLayout::Packed(vstab::PixelFormat::kNv12, w, h).size);
    const auto pixel = [&](int x, int y) { return &rgb[static_cast<size_t>(h - 1 - y) * stride + 3 * x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = pixel(x, y);
            out[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            int b = 0, g = 0, r = 0;
            for (int k = 0; k < 4; ++k) {
                const unsigned char* p = pixel(2 * x + k % 2, 2 * y + k / 2);
                b += p[0], g += p[1], r += p[2];
            }
            b /= 4, g /= 4, r /= 4;
            unsigned char* uv = &out[static_cast<size_t>(w) * h + static_cast<size_t>(y) * w + 2 * x];
            uv[0] = static_cast<unsigned char>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            uv[1] = static_cast<unsigned char>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    return out;
}

using Clip = std::vector<std::vector<unsigned char>>;

// The row's frames in its format, filmed once for every run of the row.
Clip FilmClip(const BenchRow& row) {
    bench::SceneOptions scene;
    scene.width = row.width;
    scene.height = row.height;
    const size_t frameBytes = static_cast<size_t>(bench::StrideOf(row.width)) * row.height;
    scene.frames = static_cast<int>(std::min<size_t>(128, std::max<size_t>(kWindow, kClipBytes / frameBytes)));
    const bench::Scene film(scene);
    Clip clip(scene.frames, std::vector<unsigned char>(frameBytes));
    for (int t = 0; t < scene.frames; ++t) film.Film(t, clip[t].data());
    if (row.format == vstab::PixelFormat::kNv12)
        for (auto& frame : clip) frame = ToNv12(frame, row.width, row.height);
    return clip;
}

// Plays the clip forwards and backwards (so that the camera path never
// jumps) and times the calls that render an output frame.
Result RunRow(const BenchRow& row, const Clip& clip, int threads, double seconds) {
    const int frames = static_cast<int>(clip.size());
    const size_t engineBytes = clip[0].size();

    CStabilizeVideoKernel engine;
    const vstab::KernelTier previous = vstab::SetKernelTierLimit(row.tier);
    const bool initialized = InitializeRow(engine, row, threads);
    vstab::SetKernelTierLimit(previous);
    if (!initialized) {
        std::fprintf(stderr, "engine_bench: Initialize failed for %s\n", row.name);
        std::exit(1);
    }
    std::vector<unsigned char> frame(engineBytes);
    Clock::duration spent{};
    double cpu = 0.0;
    int rendered = 0;
    for (int step = 0; Seconds(spent) < seconds || rendered < 8; ++step) {
        const int period = 2 * frames - 2;
        const int phase = step % period;
        const int t = phase < frames ? phase : period - phase;
        std::memcpy(frame.data(), clip[t].data(), engineBytes);
        bool noOutput = true;
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadCpuSeconds();
        engine.ProcessFrame(frame.data(), &noOutput);
        const Clock::duration took = Clock::now() - start;
        if (!noOutput) {
            cpu += ThreadCpuSeconds() - cpuStart;
            spent += took;
            ++rendered;
        }
    }
    Result r;
    r.msPerFrame = 1000.0 * Seconds(spent) / rendered;
    r.cpuMsPerFrame = 1000.0 * cpu / rendered;
    r.fps = 1000.0 / r.msPerFrame;
    r.copyMs = FrameCopyMs(clip, 0.5);
    r.tier = engine.KernelTierInUse();
    return r;
}

// The row of kRows of that name.
int RowNamed(const std::string& name) {
    for (int i = 0; i < static_cast<int>(std::size(kRows)); ++i)
        if (name == kRows[i].name) return i;
    std::fprintf(stderr, "engine_bench: no row %s\n", name.c_str());
    std::exit(1);
}

double Median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Alternating runs, so that a change of the machine's load reaches both.
void CompareFormats(double seconds) {
    constexpr int kRuns = 3;
    std::printf("%-24s %16s %16s %10s\n", "precise, 1 thread", "rgb24 cpu ms", "nv12 cpu ms", "nv12/rgb24");
    for (const char* name : {"precise rotation 1080p", "precise rot zoom 1080p", "file defaults 1080p"}) {
        const BenchRow& rgb = kRows[RowNamed(name)];
        const BenchRow& nv12 = kRows[RowNamed(std::string(name) + " nv12")];
        double rgbMs[kRuns], nv12Ms[kRuns];
        for (int run = 0; run < kRuns; ++run) {
            rgbMs[run] = RunRow(rgb, FilmClip(rgb), 1, seconds).cpuMsPerFrame;
            nv12Ms[run] = RunRow(nv12, FilmClip(nv12), 1, seconds).cpuMsPerFrame;
        }
        const double a = Median3(rgbMs[0], rgbMs[1], rgbMs[2]), b = Median3(nv12Ms[0], nv12Ms[1], nv12Ms[2]);
        std::printf("%-24s %16.3f %16.3f %10.2f\n", name, a, b, b / a);
        std::fflush(stdout);
    }
}

// Bytes the engine allocates, counted by its allocation gate.
size_t g_allocatedBytes = 0;
bool CountingGate(size_t bytes) {
    g_allocatedBytes += bytes;
    return true;
}

void PrintMemory() {
    constexpr double kMiB = 1024.0 * 1024.0;
    std::printf("\n%-24s %12s %12s %12s %14s\n", "memory (window 32)", "total MiB", "frames MiB", "fixed MiB",
                "fixed/(W*H*4)");
    for (const BenchRow& row : kMemoryRows) {
        g_allocatedBytes = 0;
        const vstab::AllocationGate previous = vstab::SetAllocationGate(CountingGate);
        CStabilizeVideoKernel engine;
        const bool initialized = InitializeRow(engine, row, 1);
        vstab::SetAllocationGate(previous);
        if (!initialized) {
            std::fprintf(stderr, "engine_bench: Initialize failed for %s\n", row.name);
            std::exit(1);
        }
        const double frames = static_cast<double>(kWindow / 2 + 1) * engine.FrameSize();
        const double fixed = static_cast<double>(g_allocatedBytes) - frames;
        std::printf("%-24s %12.1f %12.1f %12.1f %14.2f\n", row.name, g_allocatedBytes / kMiB, frames / kMiB,
                    fixed / kMiB, fixed / (4.0 * row.width * row.height));
    }
}

// "1,0,4": the thread counts of a run, in order.
std::vector<int> ThreadCountsOf(const std::string& list) {
    std::vector<int> counts;
    for (size_t from = 0; from <= list.size();) {
        const size_t comma = std::min(list.find(',', from), list.size());
        counts.push_back(std::atoi(list.substr(from, comma - from).c_str()));
        from = comma + 1;
    }
    return counts;
}

void PrintResult(const BenchRow& row, int threads, const Result& r) {
    const double nsPerPixel = 1e6 * r.msPerFrame / (static_cast<double>(row.width) * row.height);
    std::printf("%-24s %-7s %7d %10.1f %10.3f %10.3f %13.2fx %12.3f %14.3f\n", row.name, vstab::KernelTierName(r.tier),
                threads, r.fps, r.msPerFrame, r.copyMs, r.msPerFrame / r.copyMs, nsPerPixel, r.cpuMsPerFrame);
    std::fflush(stdout);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median fps of each count over the rounds, and the median of each
// round's ratio to the first count: the machine's speed changes from
// minute to minute, the ratio within a round much less.
void PrintRounds(const BenchRow& row, const std::vector<int>& counts, const std::vector<std::vector<double>>& fps) {
    for (size_t k = 0; k < counts.size(); ++k) {
        std::vector<double> ratios;
        for (size_t round = 0; round < fps[k].size(); ++round) ratios.push_back(fps[k][round] / fps[0][round]);
        std::printf("median of %zu rounds: %-24s threads %d: %.1f fps, %.2fx threads %d\n", fps[k].size(), row.name,
                    counts[k], Median(fps[k]), Median(ratios), counts[0]);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    int only = -1;  // every row
    bool memoryOnly = false;
    bool formats = false;
    std::vector<int> threadCounts = {1, 4};
    int rounds = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--row" && i + 1 < argc) {
            only = std::atoi(argv[++i]);
        } else if (arg == "--threads" && i + 1 < argc) {
            threadCounts = ThreadCountsOf(argv[++i]);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--memory-only") {
            memoryOnly = true;
        } else if (arg == "--formats") {
            formats = true;
        } else {
            std::fprintf(
                stderr,
                "usage: engine_bench [--seconds S] [--row N] [--threads N[,N...]] [--rounds R] [--memory-only] "
                "[--formats]\n");
            return 2;
        }
    }
    if (memoryOnly) {
        PrintMemory();
        return 0;
    }
    if (formats) {
        CompareFormats(seconds);
        return 0;
    }
    std::printf("%-24s %-7s %7s %10s %10s %10s %14s %12s %14s\n", "settings", "tier", "threads", "fps", "ms/frame",
                "copy ms", "frame/copy", "ns/pixel", "caller cpu ms");
    for (int i = 0; i < static_cast<int>(std::size(kRows)); ++i) {
        if (only >= 0 && i != only) continue;
        const BenchRow& row = kRows[i];
        const Clip clip = FilmClip(row);
        std::vector<std::vector<double>> fps(threadCounts.size());
        for (int round = 0; round < rounds; ++round) {
            for (size_t k = 0; k < threadCounts.size(); ++k) {
                // Each round starts with the next count, so that none is always first.
                const size_t which = (k + round) % threadCounts.size();
                const Result r = RunRow(row, clip, threadCounts[which], seconds);
                fps[which].push_back(r.fps);
                PrintResult(row, threadCounts[which], r);
            }
        }
        if (rounds > 1) PrintRounds(row, threadCounts, fps);
    }
    if (only < 0) PrintMemory();
    return 0;
}
