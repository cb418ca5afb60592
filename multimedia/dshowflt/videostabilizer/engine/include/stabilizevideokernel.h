// The stabilization engine: turns a stream of packed 24-bit RGB frames
// (blue, green, red; bottom-up rows; row pitch 3 * W rounded up to a multiple
// of 4) into a stream of stabilized frames, delayed by half the smoothing
// window (in the precise mode by its path planner's look-ahead, Delay()).
//
// The engine has no locks: one thread at a time calls it. Inside a call the
// steps of a frame are shared by the engine's own worker threads (started by
// Initialize), with the same output for every thread count.
#pragma once

#include "enginerect.h"
#include "enginesettings.h"
#include "framelayout.h"
#include "kerneltier.h"
#include "motionestimate.h"

#include <cstdint>
#include <memory>

class GaussianPyramidCalcParams;
namespace vstab {
struct EngineState;
struct EstimationWork;
class FrameDelayLine;
class PreciseStabilizer;
}

class CStabilizeVideoKernel {
public:
    // Motion models, interpolation and clipping options as Initialize takes them.
    using Settings = vstab::EngineSettings;
    enum { kTranslation = Settings::kTranslation, kTranslationRotation = Settings::kTranslationRotation };
    enum { kNearest = Settings::kNearest, kBilinear = Settings::kBilinear };
    enum { kOutline = Settings::kOutline, kCrop = Settings::kCrop, kCropAndStretch = Settings::kCropAndStretch };

    // Frames wider or higher than this are refused: beyond it the 64-bit
    // fixed-point positions of the renderer could overflow.
    static constexpr int kMaxDimension = 1 << 24;

    CStabilizeVideoKernel();
    virtual ~CStabilizeVideoKernel();

    CStabilizeVideoKernel(const CStabilizeVideoKernel&) = delete;
    CStabilizeVideoKernel& operator=(const CStabilizeVideoKernel&) = delete;

    // Configures the engine for width x height frames and restarts it.
    // `roi` (picture coordinates, top-down, right and bottom exclusive) that is
    // empty or leaves the frame puts the engine in pass-through and returns
    // true. Returns false, leaving the engine unconfigured, for margins outside
    // 0 <= marginX < width / 2 and 0 <= marginY < height / 2, a clipping option
    // other than 0, 1, 2, a null pointer, a frame too large, or memory or
    // threads that cannot be had. A window that is not one of 4, 8, 12, 16, 24, 32, 64, 128
    // is snapped to the nearest of them (ties to the smaller); an interpolation
    // other than 0 (nearest) is bilinear.
    bool Initialize(int width, int height, const RECT* roi, int coefficients, int quality, int window,
                    const unsigned char* fillColor /* blue, green, red */, int marginX, int marginY,
                    int interpolation, int clipping);
    // The same configuration as one value: its fields are taken as they stand
    // (normalise the region and margins with its setters first). Its
    // `threads` sets the engine's thread count (the form above uses the
    // machine's cores, threads 0). Beyond the above, returns false for a
    // mode other than classic and precise, a maximum zoom outside 100..200
    // percent or a latency outside -1..64.
    bool Initialize(const vstab::EngineSettings& settings);

    // Takes the next frame from `frame` and, once the delay line is full,
    // overwrites `frame` with the stabilized frame of Delay() calls earlier
    // (*noOutput = false); before that *noOutput = true and `frame` keeps its
    // input. With clipping 1 the output is the smaller cropped frame packed at
    // the start of the buffer. In pass-through returns true without touching
    // anything; unconfigured (or with a null pointer) returns false without
    // touching anything. A call in the middle of a drain ends the drain: the
    // engine restarts as after ResetHistory with this frame.
    bool ProcessFrame(unsigned char* frame, bool* noOutput);

    // Hands out the frames still held in the delay line, one per call, as if
    // the stream went on with the camera at rest (the precise mode's path
    // filter instead uses only the frames received). Writes the next of them into
    // `frame` (*noOutput = false); once all frames received have come out, sets
    // *noOutput = true, writes nothing and leaves the engine as after
    // ResetHistory. Pass-through and unconfigured as ProcessFrame.
    bool DrainFrame(unsigned char* frame, bool* noOutput);

    // What the caller planned for the next frame of an engine configured
    // with plannedPath: the motion measured for it from the frame before
    // (reported by LastSubPixelEstimate; none for a stream's first frame),
    // the planned camera as an offset from the frame's own camera (the
    // content is moved by it) and the zoom (held to 1 .. maxZoomPercent).
    struct PlannedFrame {
        bool measured = false;
        SubPixelMotion motion;
        SubPixelMotion offset;  // pixels, degrees
        double zoom = 1.0;
        // The caller's plan starts a new shot here (a scene cut): reported
        // as the estimator's cuts are.
        bool startsShot = false;
    };
    // Taken by the next ProcessFrame; ignored unless the path is planned.
    void SetPlannedFrame(const PlannedFrame& planned);
    // The precise mode's estimator alone, for a caller that plans the path
    // itself: measures `frame` against the frame measured before it and sets
    // `motion` (false for the first frame of a stream, or when the mode is not
    // precise or the path is planned). Nothing is rendered or held; frames
    // measured so are not to be mixed with ProcessFrame in one stream.
    bool MeasureFrame(const unsigned char* frame, SubPixelMotion& motion);
    // What the estimator made of the frame of the last MeasureFrame that set
    // a motion: it starts a new shot (a scene cut, the motion means nothing),
    // and whether its motion can be trusted (texture, no flash).
    bool LastMeasureStartsShot() const;
    bool LastMeasureIsTrusted() const;

    bool IsInitialized() const { return m_bInitialized; }
    bool IsPassThrough() const { return m_bPassThrough; }
    // Discards the delay line and zeroes the motion history; buffers stay.
    void ResetHistory();
    // Frees every buffer; the engine is unconfigured afterwards.
    void Uninitialize();

    // What the last ProcessFrame or DrainFrame did: the motion record it
    // appended and the correction it rendered with, or null if it did not.
    // In the precise mode both are rounded to whole pixels.
    const MotionEstimate* LastEstimate() const;
    const MotionEstimate* LastCorrection() const;
    // The same to a fraction of a pixel: in the precise mode the motion and
    // the correction before they were rounded, in the classic mode the
    // records above. False, leaving `out` as it was, where those are null.
    bool LastSubPixelEstimate(SubPixelMotion& out) const;
    // The frame of LastEstimate starts a new shot: the precise mode found a
    // scene cut before it and restarted the camera path there.
    bool LastEstimateStartsShot() const;
    bool LastSubPixelCorrection(SubPixelMotion& out) const;
    // The precise mode's and the automatic zoom's state (exact motion,
    // mapping and zoom of the last frame); null when neither is on.
    const vstab::PreciseStabilizer* Extensions() const;

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int Stride() const { return m_nStride; }
    int FrameSize() const { return m_nFrameSize; }
    // Where the planes of the configured frames lie (the format's packed
    // layout); FrameSize() is its size, Stride() the first plane's pitch.
    const vstab::FrameLayout& Layout() const { return m_layout; }
    int Window() const { return m_nWindow; }
    // Frames an output lags behind its input: window / 2 in the classic
    // mode, the path planner's look-ahead in the precise mode.
    int Delay() const { return m_nDelay - 1; }
    // The delay an engine configured with `settings` has.
    static int DelayFor(const vstab::EngineSettings& settings);
    int LevelCount() const { return m_nLevels; }
    int Zoom() const { return m_nZoom; }
    // Size of the frames handed back since the last Initialize: smaller than
    // the input only with clipping 1; in pass-through the input size.
    int OutputWidth() const;
    int OutputHeight() const;

    // The configuration the last successful Initialize stored.
    RECT Roi() const { return m_rcRoi; }
    int MotionModel() const { return m_nCoefficients; }
    int Quality() const { return m_nQuality; }
    int MarginX() const { return m_nMarginX; }
    int MarginY() const { return m_nMarginY; }
    int Interpolation() const { return m_nInterpolation; }
    int Clipping() const { return m_nClipping; }
    int Mode() const { return m_nMode; }
    bool AutoZoom() const { return m_bAutoZoom; }
    const unsigned char* FillColor() const { return m_fillColor; }  // blue, green, red
    // The tier of the kernels the engine runs, chosen by Initialize from
    // vstab::ActiveKernelTier().
    vstab::KernelTier KernelTierInUse() const;
    // Pyramid level k (0 = the full region of interest), null beyond LevelCount().
    const GaussianPyramidCalcParams* Level(int k) const;

    // The renderer alone: writes `source` (a frame of the configured size)
    // moved by (dx, dy, angle) into `dest` and applies the clipping, as
    // ProcessFrame does with the oldest frame of the delay line. Does nothing
    // unless the engine is configured (initialized and not in pass-through).
    void RenderFrame(const unsigned char* source, unsigned char* dest, int dx, int dy, double angle);

    // Pad bytes after n pixels of 3 bytes: rows are multiples of 4 bytes.
    static int RowPad(int pixels) { return (4 - (3 * pixels) % 4) % 4; }

private:
    bool IsCropping() const;
    // The format is one the engine takes, and the frame (and with clipping 1
    // the cropped frame) a size the format can have.
    static bool IsFormatUsable(const vstab::EngineSettings& s);
    bool IsRgb24() const;
    static bool IsRoiValid(const RECT& roi, int width, int height);
    static bool CheckMargins(int marginX, int marginY, int width, int height);
    bool AllocateBuffers(int threads, vstab::FrameDelayLine& previousFrames);
    // Whether level 0 is only reduced to level 1, never estimated on: then
    // it stores no images.
    bool ReducesLevel0Away() const;
    void BuildFillRow();
    bool AllocatePyramid();
    void FreeBuffers();

    void PushFrame();
    // The pyramid of m_pFrame; each band also copies the frame's rows that
    // it reads first into `copy` (the delay line's new slot), so that the
    // frame is read once and a step is saved.
    void UpdatePyramid(unsigned char* copy);
    void EstimateMotion();
    void EstimateLevel(int level);
    // Whether the two images of `level` correlate at its estimate (moved,
    // and with the rotation model turned): frames that share no picture (a
    // uniform frame, a cut, a fade the fit took for motion) do not, and
    // their estimate is no camera motion.
    bool LevelSharesPicture(int level);
    static bool IsStill(const MotionEstimate& motion);
    vstab::EstimationWork EstimationWork() const;
    // One step of the pipeline on m_pFrame; true when it rendered an output frame.
    bool Step(bool estimate);
    bool PreciseStep(bool estimate);
    bool AllocateExtensions(const vstab::EngineSettings& settings);


    // The renderer's rows first .. end - 1, one band of RenderFrame.
    void ShiftRows(const unsigned char* source, unsigned char* dest, int dx, int dy, int first, int end);
    // The warp's offsets x0 and y0, its steps 2c and 2s and its fractional
    // bits; PlanWarp fills the rotation tables too.
    struct WarpPlan {
        int precision = 31;
        int64_t x0 = 0, y0 = 0, stepX = 0, stepY = 0;
    };
    template <int Precision>
    WarpPlan PlanWarp(int dx, int dy, double angle);
    template <int Precision>
    void WarpRows(const unsigned char* source, unsigned char* dest, const WarpPlan& plan, int first, int end);
    void BilinearRows(const unsigned char* source, unsigned char* dest, const WarpPlan& plan, int first, int end);
    // The outline's margins within rows first .. end - 1.
    void FillMargins(unsigned char* dest, int first, int end);
    // The crop's inner rectangle packed at the buffer's start.
    // The clipping of a frame rendered whole by the precise renderer: the
    // outline's margins or the crop's packing.
    void ApplyClipping(unsigned char* dest);
    void PackCrop(unsigned char* dest);
    void FillColumns(unsigned char* dest, int first, int count, int firstRow, int endRow);
    void FillRows(unsigned char* dest, int first, int end);
    // `source` copied into `dest`, both frames of the configured size, a band
    // of rows per thread.
    void CopyFrame(unsigned char* dest, const unsigned char* source);
    // Memory rows first .. end - 1 of the copy (for other formats than
    // RGB24 the bytes in proportion to rows).
    void CopyRows(unsigned char* dest, const unsigned char* source, int first, int end) const;
    void ComputeZoom();

    bool m_bPassThrough = false;
    bool m_bInitialized = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nStride = 0;
    int m_nFrameSize = 0;
    vstab::FrameLayout m_layout;
    RECT m_rcRoi = {0, 0, 0, 0};
    int m_nCoefficients = kTranslationRotation;
    int m_nQuality = 0;
    int m_nWindow = 128;
    int m_nDelay = 0;
    const int* m_pWeights = nullptr;
    unsigned char m_fillColor[3] = {0, 0, 0};
    int m_nMarginX = 0;
    int m_nMarginY = 0;
    int m_nInterpolation = kBilinear;
    int m_nClipping = kOutline;
    int m_nMode = Settings::kClassic;
    bool m_bAutoZoom = false;
    int m_nZoom = 0;
    RECT m_rcOutput = {0, 0, 0, 0};
    unsigned char* m_pFrame = nullptr;  // the caller's buffer of the current call; not owned

    std::unique_ptr<vstab::EngineState> m_pState;  // kernels and buffers; null while unconfigured
    int m_nLevels = 0;

    int m_nDrainSteps = 0;  // steps taken by the current drain; 0 while not draining
    bool m_bLastAppended = false;
    bool m_bLastRendered = false;
    MotionEstimate m_lastCorrection;
    MotionEstimate m_lastEstimate;  // precise mode: the last motion, rounded
};
