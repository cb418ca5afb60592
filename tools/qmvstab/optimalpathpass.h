// The first pass of the file mode's optimal path: decodes the whole input,
// measures every frame's motion with the engine's estimator, then plans the
// path of the whole file at once (OptimalPathPlanner). The second pass is
// the ordinary run, its engine fed the planned frames.
//
// The frames are measured on the planes the second pass renders (the
// decoder's where the engine takes them, as EngineFormatFor chooses), so
// that the first pass converts no colours; decoding and copying run on the
// calling thread, the measuring on one of its own.
#pragma once

#include "boundedqueue.h"
#include "enginepicture.h"
#include "ffmpegptr.h"
#include "fileoptions.h"
#include "picturepool.h"
#include "stabilizevideokernel.h"

#include <exception>
#include <utility>
#include <vector>

class OptimalPathPass {
public:
    explicit OptimalPathPass(const FileOptions& options) : m_options(options) {}

    // Throws MediaError when the input cannot be read.
    void Run();

    // One per frame decoded, in order.
    const std::vector<CStabilizeVideoKernel::PlannedFrame>& Frames() const { return m_frames; }
    // The zoom planned, and the time the measuring and planning took.
    double Zoom() const { return m_zoom; }
    double Seconds() const { return m_seconds; }

private:
    void MeasureAll();
    // The measuring thread's loop: the pictures the decoding thread queues.
    void MeasureQueued();
    void StartFirstEngine(const AVFrame* first);
    void StartEngine(int width, int height);
    void Measure(EnginePicture& picture);
    void Plan();

    const FileOptions& m_options;
    CStabilizeVideoKernel m_engine;
    vstab::PixelFormat m_format = vstab::PixelFormat::kBgr24;
    // The measured pictures come back for the next frames: a 1080p picture
    // allocated and faulted in anew for every frame costs as much as its copy.
    PicturePool m_pool;
    BoundedQueue<EnginePicture> m_pictures{4};
    std::exception_ptr m_failure;  // the measuring thread's
    int m_width = 0, m_height = 0;
    std::vector<CStabilizeVideoKernel::PlannedFrame> m_frames;
    std::vector<bool> m_cuts;  // a new picture size starts a new shot
    // What the estimator found: a scene cut starts a new shot of its own
    // path; an untrusted motion is replaced by its neighbours'.
    std::vector<bool> m_sceneCuts, m_trusted;
    std::vector<std::pair<int, int>> m_sizes;  // of each run of frames of one size
    double m_zoom = 1.0;
    double m_seconds = 0.0;
};
