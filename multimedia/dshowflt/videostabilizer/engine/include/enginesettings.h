// The engine's configuration in one type: what Initialize takes, its
// defaults and ranges, and the normalisation that the settings front ends
// (the Windows settings object and the command-line tool) apply before they
// configure the engine.
#pragma once

#include "enginerect.h"
#include "framelayout.h"

namespace vstab {

struct EngineSettings {
    // Motion models, interpolation and clipping options.
    static constexpr int kTranslation = 0;
    static constexpr int kTranslationRotation = 1;
    // Translation, rotation and scale: the precise mode only (the classic
    // estimator, as for any model it does not know, measures nothing).
    static constexpr int kSimilarity = 2;
    static constexpr int kNearest = 0;
    static constexpr int kBilinear = 1;
    // Bicubic (a sharpening Keys cubic, a = -1): in the precise mode and with the automatic zoom;
    // the classic renderer takes it as bilinear.
    static constexpr int kBicubic = 2;
    static constexpr int kOutline = 0;
    static constexpr int kCrop = 1;
    static constexpr int kCropAndStretch = 2;

    // Stabilization modes: the classic whole-pixel algorithm, or the precise
    // one (sub-pixel motion and rendering, a band-stop path filter).
    static constexpr int kClassic = 0;
    static constexpr int kPrecise = 1;

    // Ranges of the front ends' choices. Quality indexes run from the finest
    // estimation (0) to the coarsest; the window is snapped to one of
    // kWindowLevels (camerapath.h) by Initialize.
    static constexpr int kMinQuality = 0;
    static constexpr int kMaxQuality = 3;
    static constexpr int kMinWindow = 4;
    static constexpr int kMaxWindow = 128;
    static constexpr int kMinZoomPercent = 100;
    static constexpr int kMaxZoomPercent = 200;
    // The precise mode's latency in frames: kHalfWindow, or 0 up to half
    // the snapped window (more is taken as half the window).
    static constexpr int kHalfWindow = -1;
    static constexpr int kMaxLatency = kMaxWindow / 2;

    int width = 0;
    int height = 0;
    // The frames' pixel format; they lie in FrameLayout::Packed(format,
    // width, height). The classic output is pinned on RGB24.
    PixelFormat format = PixelFormat::kBgr24;
    RECT roi = {0, 0, 0, 0};  // picture coordinates, top-down, right and bottom exclusive
    int motionModel = kTranslation;
    int quality = 2;
    int window = 32;
    unsigned char fillColor[3] = {0, 0, 0};  // blue, green, red
    int marginX = 0;
    int marginY = 0;
    int interpolation = kBilinear;
    int clipping = kOutline;
    int mode = kClassic;
    // Automatic zoom: the smallest magnification about the centre that keeps
    // the uncovered border out of the picture, at most maxZoomPercent.
    bool autoZoom = false;
    int maxZoomPercent = 120;
    // Frames an output of the precise mode lags behind its input: at half
    // the window the window planner centres its window on the frame; below
    // it the live planner predicts the path from the frames it has.
    int latency = kHalfWindow;
    // The precise mode with a path planned by the caller (over the whole
    // stream, say): no motion is measured, each frame's path and zoom come
    // from CStabilizeVideoKernel::SetPlannedFrame, and there is no delay.
    bool plannedPath = false;
    // Threads that work on each frame together: 0 is the usable cores (the
    // affinity mask, the cgroup CPU quota), at most kMaxThreads, and one
    // thread on two usable cores; other values
    // are limited to 1 ... kMaxThreads and to the usable cores. The output is
    // the same for every count.
    static constexpr int kMaxThreads = 8;
    int threads = 0;
    // Rolling shutter, the precise mode only: the rows' readout time as a
    // percentage of the frame interval (0 a global shutter, up to
    // kMaxReadoutPercent), or kReadoutAuto to measure it from the video.
    static constexpr int kReadoutAuto = -1;
    static constexpr int kMaxReadoutPercent = 100;
    int rollingShutter = 0;

    // A width x height frame with the defaults above, the whole frame as the
    // region of interest and no margins.
    static EngineSettings ForFrame(int width, int height);

    // The region of interest as the front ends bind it: the whole frame
    // unless `enabled`, else `region` made to fit the frame (NormalizeRoi).
    void SetRegionOfInterest(bool enabled, RECT region);
    // The crop margins as the front ends bind them: none unless `enabled`,
    // else the margins limited to the engine's range (ClampMargins).
    void SetCropMargins(bool enabled, int x, int y);
};

}  // namespace vstab

// Makes `rect` (picture coordinates, right and bottom exclusive) a region
// inside a width x height frame: negative values become 0, reversed edges are
// swapped, a zero-width or zero-height region is widened by one pixel, and the
// result is intersected with the frame. A region wholly outside the frame
// becomes {0, 0, 0, 0}, which the engine runs in pass-through.
void NormalizeRoi(RECT& rect, int width, int height);

// Limits the crop margins to the engine's range 0 <= margin < size / 2 for
// frames at least 2 pixels wide and high.
void ClampMargins(int& marginX, int& marginY, int width, int height);
