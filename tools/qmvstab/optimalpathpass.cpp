/*
 * Run goes through two stages: MeasureAll fills per-frame lists of motions, size changes, scene
 * cuts and trust flags, then Plan turns them into an offset and a zoom for each frame. Unless one
 * thread is asked for, the calling thread decodes and converts pictures into a bounded queue while
 * a second thread measures them. The engine and the lists pass to that second thread once it
 * starts and are read again only after it is joined. A change of picture size restarts the engine
 * and opens a new run, which is planned separately with its own geometry.
 */
#include "optimalpathpass.h"

#include "enginepicture.h"
#include "ffmpegptr.h"
#include "frameconverter.h"
#include "mediaerror.h"
#include "mediareader.h"
#include "optimalpath.h"
#include "stopsignal.h"

#include <algorithm>
#include <chrono>
#include <thread>

extern "C" {
#include <libavutil/cpu.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// The planner's picture for one frame size, as the engine renders it.
OptimalPathGeometry GeometryOf(const FileOptions& options, int width, int height) {
    const vstab::EngineSettings s = EngineSettingsFor(options, width, height);
    OptimalPathGeometry g;
    g.width = width;
    g.height = height;
    const bool stretch = s.clipping == vstab::EngineSettings::kCropAndStretch;
    g.left = stretch ? 0 : s.marginX;
    g.top = stretch ? 0 : s.marginY;
    g.right = stretch ? width : width - s.marginX;
    g.bottom = stretch ? height : height - s.marginY;
    // Stretching enlarges the cropped picture back to the full frame, and the larger ratio covers
    // both directions. With 640x480 and margins of 16 and 24, the ratios are 480/432 = 1.11 and
    // 640/608 = 1.05, so the base is 1.11.
    g.baseZoom = stretch ? std::max(double(height) / (height - 2 * s.marginY), double(width) / (width - 2 * s.marginX))
                         : 1.0;
    // The cap is kept from falling below the base zoom; without automatic zoom both are equal,
    // which leaves the planner a single zoom.
    g.maxZoom = s.autoZoom ? std::max(g.baseZoom, s.maxZoomPercent / 100.0) : g.baseZoom;
    g.rotation = s.motionModel != vstab::EngineSettings::kTranslation;
    g.scale = s.motionModel == vstab::EngineSettings::kSimilarity;
    return g;
}

}  // namespace

// The first frame's planes, or RGB24 where the engine cannot take them at
// this size (odd where they subsample), as the second pass chooses.
void OptimalPathPass::StartFirstEngine(const AVFrame* first) {
    m_format = EngineFormatFor(static_cast<AVPixelFormat>(first->format));
    vstab::EngineSettings settings = EngineSettingsFor(m_options, first->width, first->height);
    settings.format = m_format;
    // This first Initialize is a trial of the planar format at this size. A refusal only switches
    // the format; StartEngine then initializes again and throws if that fails too.
    if (m_format != vstab::PixelFormat::kBgr24 && !m_engine.Initialize(settings)) m_format = vstab::PixelFormat::kBgr24;
    StartEngine(first->width, first->height);
    m_sizes.push_back({m_width, m_height});
}

void OptimalPathPass::StartEngine(int width, int height) {
    vstab::EngineSettings settings = EngineSettingsFor(m_options, width, height);
    // The zoom is chosen later, in Plan, from the motions of the whole run, so the engine is not
    // asked for one here.
    settings.autoZoom = false;
    settings.latency = 0;
    settings.format = m_format;
    if (!m_engine.Initialize(settings))
        throw MediaError("the engine refuses " + std::to_string(width) + "x" + std::to_string(height) +
                         " frames with these options");
    m_width = width;
    m_height = height;
}

// Each call appends one entry to m_frames, m_cuts, m_sceneCuts and m_trusted, so that one index
// means the same frame in all four. Plan relies on this.
void OptimalPathPass::Measure(EnginePicture& picture) {
    if (m_frames.empty()) {
        m_cuts.push_back(true);
    } else if (picture.Width() != m_width || picture.Height() != m_height) {
        StartEngine(picture.Width(), picture.Height());
        // m_sizes grows together with a true entry in m_cuts, which lets Plan pair run r with size
        // r. The first run's size was already added by StartFirstEngine.
        m_sizes.push_back({m_width, m_height});
        m_cuts.push_back(true);
    } else {
        m_cuts.push_back(false);
    }
    CStabilizeVideoKernel::PlannedFrame frame;
    frame.measured = m_engine.MeasureFrame(picture.Data(), frame.motion);
    m_frames.push_back(frame);
    m_sceneCuts.push_back(frame.measured && m_engine.LastMeasureStartsShot());
    // A frame without a measurement counts as trusted: Plan gives it zero motion, and that zero is
    // kept instead of being replaced by the neighbours' motions.
    m_trusted.push_back(!frame.measured || m_engine.LastMeasureIsTrusted());
}

void OptimalPathPass::Run() {
    const Clock::time_point start = Clock::now();
    MeasureAll();
    ThrowIfStopRequested();
    Plan();
    m_seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

void OptimalPathPass::MeasureQueued() {
    try {
        for (EnginePicture picture; m_pictures.Pop(picture);) {
            Measure(picture);
            m_pool.Give(std::move(picture));
        }
    } catch (...) {
        // An exception leaving a thread's function would end the process, so it is stored for
        // MeasureAll to rethrow after the join. Aborting the queue makes the decoding thread's
        // Push fail, which ends its loop.
        m_failure = std::current_exception();
        m_pictures.Abort();
    }
}

void OptimalPathPass::MeasureAll() {
    MediaReader reader(m_options.input);
    FramePtr decoded(av_frame_alloc());
    if (!decoded) throw MediaError("out of memory");
    const bool serial = m_options.threads == 1;
    FrameConverter converter(serial ? 1 : std::clamp(av_cpu_count(), 1, 8));
    std::thread measuring;
    // Covers an exception thrown in the decoding loop: destroying a std::thread that is still
    // joinable terminates the program. It is declared after the thread, so it is destroyed first,
    // and it aborts the queue before joining because the other thread may still be popping from
    // it.
    struct Joiner {
        std::thread& thread;
        BoundedQueue<EnginePicture>& queue;
        ~Joiner() {
            if (!thread.joinable()) return;
            queue.Abort();
            thread.join();
        }
    } joiner{measuring, m_pictures};
    for (bool started = false; reader.NextFrame(decoded.get(), [](AVPacket*) {}); started = true) {
        ThrowIfStopRequested();
        if (!started) {
            // Started before the measuring thread, which then owns the engine.
            StartFirstEngine(decoded.get());
            if (!serial) measuring = std::thread([this] { MeasureQueued(); });
        }
        EnginePicture picture = m_pool.Take();
        converter.ToEngine(decoded.get(), picture, m_format);
        av_frame_unref(decoded.get());
        if (serial) {
            Measure(picture);
            m_pool.Give(std::move(picture));
        } else if (!m_pictures.Push(std::move(picture))) {
            break;
        }
    }
    // True in serial mode and when no frame was decoded; there is then no thread to wait for.
    if (!measuring.joinable()) return;
    m_pictures.Close();
    measuring.join();
    // Read only after the join, which guarantees that the other thread's write is finished and
    // visible.
    if (m_failure) std::rethrow_exception(m_failure);
}

void OptimalPathPass::Plan() {
    // Each run of frames of one size is planned in the picture of its size.
    const int n = static_cast<int>(m_frames.size());
    std::vector<SubPixelMotion> motions(n);
    for (int i = 0; i < n; ++i) motions[i] = m_frames[i].measured ? m_frames[i].motion : SubPixelMotion{};
    struct Run {
        int first, end;
    };
    std::vector<Run> runs;
    for (int i = 0; i < n; ++i) {
        // The first frame's entry in m_cuts is true, so runs.back() below has an element to refer
        // to. With 150 frames and a size change at frame 100, the runs are {0, 100} and {100,
        // 150}, the end being exclusive.
        if (m_cuts[i]) runs.push_back({i, i});
        runs.back().end = i + 1;
    }
    m_zoom = 1.0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        const std::vector<SubPixelMotion> part(motions.begin() + run.first, motions.begin() + run.end);
        const std::vector<bool> cuts(m_sceneCuts.begin() + run.first, m_sceneCuts.begin() + run.end);
        const std::vector<bool> trusted(m_trusted.begin() + run.first, m_trusted.begin() + run.end);
        const OptimalPathPlan plan =
            OptimalPathPlanner(GeometryOf(m_options, m_sizes[r].first, m_sizes[r].second)).Plan(part, cuts, trusted);
        for (int i = run.first; i < run.end; ++i) {
            // The plan counts frames from the start of its run, hence the subtraction: frame 120
            // of a run starting at 100 takes entry 20.
            m_frames[i].offset = plan.offsets[i - run.first];
            m_frames[i].zoom = plan.zooms[i - run.first];
            // The stream's first frame starts no shot the log marks.
            m_frames[i].startsShot = i > 0 && (m_cuts[i] || m_sceneCuts[i]);
        }
        m_zoom = std::max(m_zoom, plan.zoom);
    }
}
