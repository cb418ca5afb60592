/*
 * Stabilizes video: each new frame is measured against the one before and kept in a delay line,
 * and once the line is full its oldest frame is drawn, corrected, over the caller's buffer.
 * Initialize checks the settings and allocates everything; ProcessFrame and DrainFrame then both
 * go through Step. The classic mode uses the image pyramid, motion history and warp found here,
 * while the precise mode leaves measuring and rendering to PreciseStabilizer. Long loops over rows
 * are split into bands for a worker pool, so the work of one band must not depend on another's.
 */
#include "stabilizevideokernel.h"

#include "engineallocation.h"
#include "internal/angleunits.h"
#include "internal/camerapath.h"
#include "internal/enginestate.h"
#include "internal/frameplanes.h"
#include "internal/motionsolver.h"
#include "internal/pathplanner.h"
#include "internal/precisestabilizer.h"
#include "internal/pyramidkernels.h"
#include "internal/rowbands.h"
#include "internal/warpkernels.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

using vstab::kDegreesPerRadian;

// Magnifications 32 / (16 + i), rounded to four decimals; entry i gives the
// zoom denominator 16 + i.
constexpr double kZoomTable[17] = {2.0,    1.8824, 1.7778, 1.6842, 1.6,    1.5238, 1.4545, 1.3913, 1.3333,
                                   1.28,   1.2308, 1.1852, 1.1429, 1.1034, 1.0667, 1.0323, 1.0};
// The denominator that means no magnification: 32 / 32 = 1.
constexpr int kFullZoom = 32;
// Frames below this size in both dimensions render with 15 fractional bits,
// larger ones with 31.
constexpr int kRenderWideThreshold = 400;
// Levels after the first stay at least this large in both dimensions.
constexpr int kMinLevelSize = 80;
// The centre cut of quality index 1 needs a level 0 at least this large.
constexpr int kMinCutSize = 150;
// Fewest rows a band of a frame copy or of the renderer is given: smaller
// frames are done by fewer threads. The output does not depend on it.
constexpr int kMinCopyBandRows = 64;
constexpr int kMinRenderBandRows = 32;
// Steps without scratch of their own take as many bands as the pool gives.
constexpr int kAnyBands = vstab::kMostRowBands;
// Fewest reduced rows a band of the pyramid is given (twice as many grey rows).
constexpr int kMinPyramidBandRows = 16;

// The finest pyramid level the quality index refines down to.
int FinestLevel(int quality, int levels) {
    // A pyramid with too few levels falls back to its coarsest one: quality 3 gives level 2 with
    // four levels, but level 1 with two. Other qualities go down to level 0.
    if (quality == 2) return levels >= 2 ? 1 : levels - 1;
    if (quality == 3) return levels >= 3 ? 2 : levels - 1;
    return 0;
}

}  // namespace

CStabilizeVideoKernel::CStabilizeVideoKernel() = default;

CStabilizeVideoKernel::~CStabilizeVideoKernel() { Uninitialize(); }

bool CStabilizeVideoKernel::Initialize(int width, int height, const RECT* roi, int coefficients, int quality,
                                       int window, const unsigned char* fillColor, int marginX, int marginY,
                                       int interpolation, int clipping) {
    // Both pointers are read below, so a null one is refused here, and a configuration that was
    // running is shut down as it is for other refused settings.
    if (!roi || !fillColor) {
        m_bPassThrough = false;
        if (m_bInitialized) Uninitialize();
        return false;
    }
    Settings s = Settings::ForFrame(width, height);
    s.roi = *roi;
    s.motionModel = coefficients;
    s.quality = quality;
    s.window = window;
    std::memcpy(s.fillColor, fillColor, sizeof(s.fillColor));
    s.marginX = marginX;
    s.marginY = marginY;
    s.interpolation = interpolation;
    s.clipping = clipping;
    return Initialize(s);
}

// The previous configuration is torn down before the checks, so a false return means that nothing
// is initialized, not that the old settings still apply. The size checks come before the
// allocation, because later code computes byte offsets from these values.
bool CStabilizeVideoKernel::Initialize(const vstab::EngineSettings& s) {
    const int width = s.width, height = s.height, marginX = s.marginX, marginY = s.marginY;
    const int clipping = s.clipping;
    m_bPassThrough = false;
    // The delay line of the configuration before outlives it until the new
    // one is allocated, which takes over its block if it has the same size.
    vstab::FrameDelayLine previousFrames;
    // Has to come before Uninitialize, which destroys the state that owns the delay line.
    if (m_pState) previousFrames.Swap(m_pState->m_frameQueue);
    if (m_bInitialized) Uninitialize();
    if (!IsRoiValid(s.roi, width, height)) {
        // Frames go out as they came in; the size is kept for OutputWidth/Height.
        m_nWidth = width;
        m_nHeight = height;
        // There is no m_pState in this mode, so ProcessFrame and DrainFrame return on this flag
        // before they would touch it.
        m_bPassThrough = true;
        m_bInitialized = true;
        return true;
    }
    if (!CheckMargins(marginX, marginY, width, height)) return false;
    if (clipping != kOutline && clipping != kCrop && clipping != kCropAndStretch) return false;
    if (s.mode != Settings::kClassic && s.mode != Settings::kPrecise) return false;
    if (s.maxZoomPercent < Settings::kMinZoomPercent || s.maxZoomPercent > Settings::kMaxZoomPercent) return false;
    if (s.latency < Settings::kHalfWindow || s.latency > Settings::kMaxLatency) return false;
    if (s.rollingShutter < Settings::kReadoutAuto || s.rollingShutter > Settings::kMaxReadoutPercent) return false;
    if (s.plannedPath && s.mode != Settings::kPrecise) return false;
    if (width > kMaxDimension || height > kMaxDimension) return false;
    if (!IsFormatUsable(s)) return false;
    // The size is computed in 64 bits so that the comparison with INT_MAX sees the true product.
    // It is the size at three bytes per pixel, tested for every format, and the size of the actual
    // layout is tested after it.
    const int64_t stride = 3 * static_cast<int64_t>(width) + RowPad(width);
    if (stride * height > INT_MAX) return false;
    m_layout = vstab::FrameLayout::Packed(s.format, width, height);
    if (m_layout.size == 0 || m_layout.size > INT_MAX) return false;

    m_rcRoi = s.roi;
    m_nWidth = width;
    m_nHeight = height;
    m_nStride = m_layout.planes[0].pitch;
    m_nFrameSize = static_cast<int>(m_layout.size);
    m_nWindow = vstab::SnapWindow(s.window);
    m_nCoefficients = s.motionModel;
    m_nQuality = s.quality;
    std::memcpy(m_fillColor, s.fillColor, sizeof(m_fillColor));
    m_nMarginX = marginX;
    m_nMarginY = marginY;
    // Any value but nearest counts as bilinear here; AllocateExtensions looks at the original
    // setting again to find bicubic.
    m_nInterpolation = s.interpolation == kNearest ? kNearest : kBilinear;
    m_nClipping = clipping;
    m_nMode = s.mode;
    // One slot more than the delay, for the frame to be drawn itself: a delay of 15 gives 16
    // slots, which hold that frame and the 15 that came after it.
    m_nDelay = DelayFor(s) + 1;
    m_bAutoZoom = s.autoZoom;
    m_pWeights = vstab::PathWeights(m_nWindow);
    // With stretching the whole frame is drawn. Otherwise only the area inside the margins is: 640
    // x 480 with margins 32 and 24 gives the rectangle from (32, 24) to (608, 456), right and
    // bottom exclusive.
    m_rcOutput = clipping == kCropAndStretch ? RECT{0, 0, width, height}
                                             : RECT{marginX, marginY, width - marginX, height - marginY};
    // The order matters, since AllocateExtensions uses the state, pool and kernel table that
    // AllocateBuffers creates. After a failure FreeBuffers is called directly, because
    // Uninitialize frees nothing while m_bInitialized is false.
    if (!AllocateBuffers(vstab::WorkerPool::ResolveThreadCount(s.threads), previousFrames) || !AllocateExtensions(s)) {
        FreeBuffers();
        return false;
    }
    ComputeZoom();
    m_bInitialized = true;
    return true;
}

bool CStabilizeVideoKernel::IsFormatUsable(const vstab::EngineSettings& s) {
    using vstab::PixelFormat;
    switch (s.format) {
        case PixelFormat::kBgr24: return true;
        case PixelFormat::kBgr32: case PixelFormat::kNv12: case PixelFormat::kI420: case PixelFormat::kYuy2: break;
        default: return false;
    }
    if (!vstab::FrameLayout::FitsFormat(s.format, s.width, s.height)) return false;
    // The crop starts on a whole chroma sample.
    if (s.clipping != kCrop) return true;
    // Where a format halves its chroma columns, a marginX of 3 is refused and 4 is accepted; the
    // same goes for rows and marginY. The other clipping modes do not move the picture's origin,
    // so they have no such rule.
    return (!vstab::FrameLayout::ChromaShiftX(s.format) || s.marginX % 2 == 0) &&
           (!vstab::FrameLayout::ChromaShiftY(s.format) || s.marginY % 2 == 0);
}

bool CStabilizeVideoKernel::IsRgb24() const { return m_layout.format == vstab::PixelFormat::kBgr24; }

bool CStabilizeVideoKernel::AllocateExtensions(const vstab::EngineSettings& s) {
    // Frames other than RGB24 are always rendered by the plane renderer.
    if (m_nMode == Settings::kClassic && !m_bAutoZoom && IsRgb24()) return true;
    // The extension works on a copy that carries the snapped window, so that it and the classic
    // path agree on the length.
    vstab::EngineSettings taken = s;
    taken.window = m_nWindow;
    // Bicubic sampling exists only here; the classic renderer takes it as bilinear.
    taken.interpolation = s.interpolation == Settings::kBicubic ? Settings::kBicubic : m_nInterpolation;
    m_pState->m_pPrecise = vstab::NewObject<vstab::PreciseStabilizer>();
    if (!m_pState->m_pPrecise) return false;
    m_pState->m_pPrecise->SharePool(&m_pState->pool);
    return m_pState->m_pPrecise->Allocate(taken, m_nStride, m_rcOutput, m_pState->kernels);
}

// Gives the number of later frames that must arrive before a frame can be drawn. The classic mode
// needs half the snapped window, and the precise mode what the planner looks ahead. A planned path
// needs none, as its offsets are handed in through SetPlannedFrame.
int CStabilizeVideoKernel::DelayFor(const vstab::EngineSettings& s) {
    vstab::EngineSettings taken = s;
    taken.window = vstab::SnapWindow(s.window);
    if (taken.mode != Settings::kPrecise) return taken.window / 2;
    return taken.plannedPath ? 0 : vstab::PlannerLookAhead(taken);
}

// Right and bottom are exclusive, so a region equal to the whole frame is valid. An empty or
// reversed region is not, and makes Initialize choose pass-through.
bool CStabilizeVideoKernel::IsRoiValid(const RECT& roi, int width, int height) {
    return roi.right > roi.left && roi.bottom > roi.top && roi.left >= 0 && roi.right <= width && roi.top >= 0 &&
           roi.bottom <= height;
}

// Each margin stays below half the frame, so something is left between the two: a width of 101
// allows margins up to 49, which leaves 3 columns. ComputeZoom divides by that remainder and
// relies on it not being zero.
bool CStabilizeVideoKernel::CheckMargins(int marginX, int marginY, int width, int height) {
    return marginX >= 0 && marginX < width / 2 && marginY >= 0 && marginY < height / 2;
}

// Returns false at the first allocation that fails and leaves the partly built state to the
// caller, which frees it.
bool CStabilizeVideoKernel::AllocateBuffers(int threads, vstab::FrameDelayLine& previousFrames) {
    m_pState = vstab::NewObject<vstab::EngineState>();
    if (!m_pState) return false;
    vstab::EngineState& state = *m_pState;
    // The table is chosen once for the life of the state, so a later change of the tier limit
    // takes effect only at the next Initialize.
    state.kernels = vstab::KernelTableFor(vstab::ActiveKernelTier());
    const int bandsPerThread = m_nMode == Settings::kPrecise             ? vstab::kBandsPerThread
                               : m_nCoefficients == kTranslationRotation ? vstab::kRotationBandsPerThread
                                                                         : vstab::kFineBandsPerThread;
    state.pool.SetBandsPerThread(bandsPerThread);
    // The scratch buffers below hold one strip for each of this many bands. Steps that use them
    // must pass the same number as their band limit, or a band index could point past the end.
    state.scratchBands = vstab::MaxRowBands(threads, bandsPerThread);

    state.m_pFillRow = vstab::NewArray<unsigned char>(m_nStride, true);
    if (!state.m_pFillRow) return false;
    if (IsRgb24()) BuildFillRow();
    vstab::FillComponents(m_layout.format, m_fillColor, state.m_planeFill);
    // The precise mode measures and renders with buffers of its own, on the
    // same share of the workers.
    if (m_nMode == Settings::kPrecise) {
        if (!state.m_frameQueue.Allocate(m_nDelay, static_cast<size_t>(m_nFrameSize), previousFrames)) return false;
        state.pool.Start(threads);
        return true;
    }
    // The rendering tables (M + 1 entries each) of the warp path.
    const size_t tableSize = static_cast<size_t>(std::max(m_nWidth, m_nHeight)) + 1;
    state.m_pRotCos = vstab::NewArray<int64_t>(tableSize);
    state.m_pRotSin = vstab::NewArray<int64_t>(tableSize);
    if (!state.m_pRotCos || !state.m_pRotSin) return false;
    // The rotation model's work areas: a band of rows of level 0 for each band of a step.
    if (m_nCoefficients == kTranslationRotation) {
        const size_t band =
            static_cast<size_t>(m_rcRoi.right - m_rcRoi.left) * vstab::kRotationBandRows * state.scratchBands;
        state.m_pWorkMask = vstab::NewArray<int>(band);
        state.m_pWorkRotated = vstab::NewArray<int>(band);
        state.m_pWorkDerivative = vstab::NewArray<int>(band);
        if (!state.m_pWorkMask || !state.m_pWorkRotated || !state.m_pWorkDerivative) return false;
    }
    // Level 0 has no image in this case, so each band turns its grey rows into reduced rows
    // through a strip of its own.
    if (ReducesLevel0Away()) {
        state.m_pGreyBand = vstab::NewArray<int>(static_cast<size_t>(m_rcRoi.right - m_rcRoi.left) *
                                                 vstab::kGreyBandRows * state.scratchBands);
        if (!state.m_pGreyBand) return false;
    }
    if (!AllocatePyramid() || !state.m_motionHistory.Allocate(m_nWindow) ||
        !state.m_frameQueue.Allocate(m_nDelay, static_cast<size_t>(m_nFrameSize), previousFrames))
        return false;
    // An engine that gets no share of the shared workers runs on the caller
    // alone, with the same output.
    state.pool.Start(threads);
    return true;
}

void CStabilizeVideoKernel::BuildFillRow() {
    // The first pixel, then the pixels so far copied after themselves: a few
    // copies instead of one per pixel.
    unsigned char* row = m_pState->m_pFillRow.get();
    const size_t bytes = 3 * static_cast<size_t>(m_nWidth);
    if (bytes == 0) return;
    std::memcpy(row, m_fillColor, 3);
    // The written part doubles with each copy. For 5 pixels, or 15 bytes, `filled` is 3, 6 and 12,
    // and the last copy is cut to 3 bytes. No copy is longer than `filled`, so source and target
    // do not overlap.
    for (size_t filled = 3; filled < bytes; filled *= 2)
        std::memcpy(row + filled, row, std::min(filled, bytes - filled));
}

// True when the quality does not estimate on level 0 and a level 1 will exist. Asking FinestLevel
// about two levels is enough, because further levels never bring its answer back to 0. The size
// test must match the loop in AllocatePyramid: UpdatePyramid takes a missing level 0 image as
// proof that level 1 is there.
bool CStabilizeVideoKernel::ReducesLevel0Away() const {
    const int w = m_rcRoi.right - m_rcRoi.left, h = m_rcRoi.bottom - m_rcRoi.top;
    const bool twoLevels = vstab::ReducedSize(w) >= kMinLevelSize && vstab::ReducedSize(h) >= kMinLevelSize;
    return twoLevels && FinestLevel(m_nQuality, 2) >= 1;
}

// The size test stands at the end of the loop, so even a small region gets level 0. m_nLevels
// counts only levels that were fully allocated.
bool CStabilizeVideoKernel::AllocatePyramid() {
    int w = m_rcRoi.right - m_rcRoi.left;
    int h = m_rcRoi.bottom - m_rcRoi.top;
    m_nLevels = 0;
    do {
        // Level 0 holds images only where it is estimated on; otherwise its
        // grey rows pass through a band on their way to level 1.
        const bool images = m_nLevels > 0 || !ReducesLevel0Away();
        m_pState->m_pyramid[m_nLevels] = vstab::NewObject<GaussianPyramidCalcParams>(w, h, images);
        if (!m_pState->m_pyramid[m_nLevels] || !m_pState->m_pyramid[m_nLevels]->IsAllocated()) return false;
        ++m_nLevels;
        w = vstab::ReducedSize(w);
        h = vstab::ReducedSize(h);
    } while (m_nLevels < vstab::EngineState::kMaxLevels && w >= kMinLevelSize && h >= kMinLevelSize);
    return true;
}

void CStabilizeVideoKernel::FreeBuffers() {
    m_pState.reset();
    m_nLevels = 0;
}

// Buffers are freed only while m_bInitialized is set; the drain counter and the two flags are
// cleared in any case, so repeated calls change nothing more.
void CStabilizeVideoKernel::Uninitialize() {
    if (m_bInitialized) {
        FreeBuffers();
        m_bInitialized = false;
    }
    m_nDrainSteps = 0;
    m_bLastAppended = false;
    m_bLastRendered = false;
}

// Starts a new stream in the buffers already allocated. Without it, frames and motions of the old
// stream would be smoothed together with the new one. m_pState is null in pass-through and before
// Initialize, hence the test.
void CStabilizeVideoKernel::ResetHistory() {
    if (m_pState) {
        m_pState->m_frameQueue.Clear();
        m_pState->m_motionHistory.Zero();
        if (m_pState->m_pPrecise) m_pState->m_pPrecise->Reset();
    }
    m_nDrainSteps = 0;
    m_bLastAppended = false;
    m_bLastRendered = false;
}

// The buffer is input and output at once: Step stores a copy of it and later draws an older frame
// over it. While the delay line fills there is no output, so with 16 slots the first 15 calls set
// the flag and the 16th gives the first frame. In pass-through both the frame and the flag are
// left as they are.
bool CStabilizeVideoKernel::ProcessFrame(unsigned char* frame, bool* noOutput) {
    if (m_bPassThrough) return true;
    if (!m_bInitialized || !frame || !noOutput) return false;
    // A frame after the drain began starts a new stream.
    if (m_nDrainSteps > 0) ResetHistory();
    m_pFrame = frame;
    *noOutput = !Step(true);
    return true;
}

// Gives out the frames still waiting in the delay line, one for each call, and sets the flag when
// none is left. The buffer's content on entry is not used.
bool CStabilizeVideoKernel::DrainFrame(unsigned char* frame, bool* noOutput) {
    if (m_bPassThrough) return true;
    if (!m_bInitialized || !frame || !noOutput) return false;
    m_bLastAppended = false;
    m_bLastRendered = false;
    // After Delay() steps every frame received has come out.
    if (m_pState->m_frameQueue.Count() == 0 || m_nDrainSteps >= Delay()) {
        // The reset empties the queue and sets the step count back to 0, so further calls end here
        // too until a new frame arrives.
        ResetHistory();
        *noOutput = true;
        return true;
    }
    m_pFrame = frame;
    bool rendered = false;
    // One call can take several steps when the stream was shorter than the delay. With 16 slots
    // and 5 frames received, the first call needs 11 steps to fill the line and draw the first
    // frame. The copy is made anew each time, because rendering has overwritten the buffer since
    // the last call.
    while (!rendered) {
        // The camera rests after the end: the newest frame again, with zero motion.
        CopyFrame(frame, m_pState->m_frameQueue.Newest());
        rendered = Step(false);
        ++m_nDrainSteps;
    }
    *noOutput = false;
    return true;
}

// Takes one frame into the delay line and, if the line is then full, draws the oldest frame over
// m_pFrame; the result says whether that happened. `estimate` is false for the repeated frames of
// a drain, which get a zero motion without being measured.
bool CStabilizeVideoKernel::Step(bool estimate) {
    m_bLastAppended = false;
    m_bLastRendered = false;
    if (m_nMode == Settings::kPrecise) {
        PushFrame();
        return PreciseStep(estimate);
    }
    if (estimate) {
        // The slot is filled inside UpdatePyramid, together with the grey conversion, so PushFrame
        // is not called on this path. It has to be taken before EstimateMotion, which counts this
        // frame too.
        UpdatePyramid(m_pState->m_frameQueue.PushSlot());
        EstimateMotion();
    } else {
        PushFrame();
        // A motion lies between two frames, so the first one gets no record. EstimateMotion keeps
        // the same rule, which holds the history in step with the queue.
        if (m_pState->m_frameQueue.Count() >= 2) {
            m_pState->m_motionHistory.Append(MotionEstimate{});
            m_bLastAppended = true;
        }
    }
    if (!m_pState->m_frameQueue.IsFull()) return false;
    // Needs the motion of the newest frame, so it follows the append above.
    m_lastCorrection = vstab::ComputeCorrection(m_pState->m_motionHistory, m_pWeights, m_nWidth, m_nHeight);
    // Exactly one of three renderers draws the frame. RenderFrame clips its own output, while the
    // two in the extension leave that to ApplyClipping. AllocateExtensions has created m_pPrecise
    // for just these cases.
    if (m_bAutoZoom) {
        m_pState->m_pPrecise->RenderClassic(m_pState->m_frameQueue.Oldest(), m_pFrame, m_pState->m_motionHistory,
                                            m_pWeights, m_lastCorrection);
        ApplyClipping(m_pFrame);
    } else if (!IsRgb24()) {
        m_pState->m_pPrecise->RenderCorrection(m_pState->m_frameQueue.Oldest(), m_pFrame, m_lastCorrection);
        ApplyClipping(m_pFrame);
    } else {
        RenderFrame(m_pState->m_frameQueue.Oldest(), m_pFrame, m_lastCorrection.dx, m_lastCorrection.dy,
                    m_lastCorrection.angle);
    }
    m_bLastRendered = true;
    return true;
}

// The frame is already in the delay line when this runs. Measuring reads m_pFrame and so must come
// before RenderPrecise, which overwrites it.
bool CStabilizeVideoKernel::PreciseStep(bool estimate) {
    vstab::PreciseStabilizer& precise = *m_pState->m_pPrecise;
    if (estimate) {
        m_bLastAppended = precise.MeasureFrame(m_pFrame);
        // Kept in the form of the classic record, so that LastEstimate can return the same type in
        // both modes.
        if (m_bLastAppended) m_lastEstimate = vstab::ClassicRecord(precise.LastMotion());
    } else {
        precise.AppendEnd();
    }
    if (!m_pState->m_frameQueue.IsFull()) return false;
    precise.RenderPrecise(m_pState->m_frameQueue.Oldest(), m_pFrame);
    ApplyClipping(m_pFrame);
    m_lastCorrection = vstab::ClassicCorrection(precise.LastRender());
    m_bLastRendered = true;
    return true;
}

void CStabilizeVideoKernel::PushFrame() { CopyFrame(m_pState->m_frameQueue.PushSlot(), m_pFrame); }

void CStabilizeVideoKernel::CopyFrame(unsigned char* dest, const unsigned char* source) {
    vstab::RunRowBands(m_pState->pool, 0, m_nHeight, kMinCopyBandRows, kAnyBands,
                       [&](int, int first, int end) { CopyRows(dest, source, first, end); });
}

// Works on shares of the byte count, so it also covers formats with several planes, where a band's
// share need not be whole picture rows. Neighbouring bands meet without gap or overlap, because
// the end of one is computed just like the start of the next. In a frame of 4 rows and 24 bytes,
// rows 1 and 2 stand for bytes 6 to 17.
void CStabilizeVideoKernel::CopyRows(unsigned char* dest, const unsigned char* source, int first, int end) const {
    // Bytes in proportion to rows: whole rows of an RGB24 frame.
    const size_t size = static_cast<size_t>(m_nFrameSize);
    const size_t from = size * first / m_nHeight, to = size * end / m_nHeight;
    if (to > from) std::memcpy(dest + from, source + from, to - from);
}

// Does nothing, without a report to the caller, when the engine has no extension to pass the plan
// to.
void CStabilizeVideoKernel::SetPlannedFrame(const PlannedFrame& planned) {
    if (!m_bInitialized || m_bPassThrough || !m_pState->m_pPrecise) return;
    m_pState->m_pPrecise->SetPlanned(planned.measured, vstab::RigidOf(planned.motion), vstab::RigidOf(planned.offset),
                                     planned.zoom, planned.startsShot);
}

// Measures a frame without queueing or drawing it, in the precise mode only, and not when the path
// is planned. It uses the same stabilizer as PreciseStep, so a frame measured here also becomes
// what LastMotion refers to. `motion` is written only on success.
bool CStabilizeVideoKernel::MeasureFrame(const unsigned char* frame, SubPixelMotion& motion) {
    if (!m_bInitialized || m_bPassThrough || !frame || m_nMode != Settings::kPrecise) return false;
    vstab::PreciseStabilizer& precise = *m_pState->m_pPrecise;
    if (precise.IsPlanned() || !precise.MeasureFrame(frame)) return false;
    motion = vstab::SubPixelRecord(precise.LastMotion());
    return true;
}

bool CStabilizeVideoKernel::LastMeasureStartsShot() const {
    return m_bInitialized && m_nMode == Settings::kPrecise && m_pState->m_pPrecise && m_pState->m_pPrecise->LastIsCut();
}

bool CStabilizeVideoKernel::LastMeasureIsTrusted() const {
    return !m_bInitialized || m_nMode != Settings::kPrecise || !m_pState->m_pPrecise ||
           m_pState->m_pPrecise->LastIsTrusted();
}

// Null when the last step appended no motion. The pointer leads into the engine, so its content
// lasts only until the next step or reset. Uninitialize clears m_bLastAppended, which keeps the
// history from being read once the state is gone.
const MotionEstimate* CStabilizeVideoKernel::LastEstimate() const {
    if (!m_bLastAppended) return nullptr;
    return m_nMode == Settings::kPrecise ? &m_lastEstimate : &m_pState->m_motionHistory.Newest();
}

// In the precise mode the value comes straight from the stabilizer, not from the classic record
// that was derived from it.
bool CStabilizeVideoKernel::LastSubPixelEstimate(SubPixelMotion& out) const {
    const MotionEstimate* record = LastEstimate();
    if (!record) return false;
    out = m_nMode == Settings::kPrecise ? vstab::SubPixelRecord(m_pState->m_pPrecise->LastMotion())
                                        : SubPixelMotion::Of(*record);
    return true;
}

bool CStabilizeVideoKernel::LastEstimateStartsShot() const {
    return LastEstimate() && m_nMode == Settings::kPrecise && m_pState->m_pPrecise->LastIsCut();
}

bool CStabilizeVideoKernel::LastSubPixelCorrection(SubPixelMotion& out) const {
    const MotionEstimate* correction = LastCorrection();
    if (!correction) return false;
    out = m_nMode == Settings::kPrecise ? vstab::SubPixelCorrection(m_pState->m_pPrecise->LastRender())
                                        : SubPixelMotion::Of(*correction);
    return true;
}

const vstab::PreciseStabilizer* CStabilizeVideoKernel::Extensions() const {
    return m_bInitialized && !m_bPassThrough && m_pState ? m_pState->m_pPrecise.get() : nullptr;
}

// Without a state there is no table yet, so the answer is the tier that Initialize would take now.
vstab::KernelTier CStabilizeVideoKernel::KernelTierInUse() const {
    return m_pState ? m_pState->kernels.tier : vstab::ActiveKernelTier();
}

const GaussianPyramidCalcParams* CStabilizeVideoKernel::Level(int k) const {
    return m_pState && k >= 0 && k < m_nLevels ? m_pState->m_pyramid[k].get() : nullptr;
}

const MotionEstimate* CStabilizeVideoKernel::LastCorrection() const {
    return m_bLastRendered ? &m_lastCorrection : nullptr;
}

bool CStabilizeVideoKernel::IsCropping() const { return m_bInitialized && !m_bPassThrough && m_nClipping == kCrop; }

// Only kCrop shrinks the output: a width of 640 with marginX 16 gives 608. Pass-through keeps the
// full size whatever the margins were.
int CStabilizeVideoKernel::OutputWidth() const { return IsCropping() ? m_nWidth - 2 * m_nMarginX : m_nWidth; }

int CStabilizeVideoKernel::OutputHeight() const { return IsCropping() ? m_nHeight - 2 * m_nMarginY : m_nHeight; }

// Turns the last frame's images into the previous ones, then fills the current ones and copies the
// frame into `copy` on the way. The swap comes first, or the images to compare with would be
// overwritten. Each level is finished before the next starts, because it is reduced from the one
// below.
void CStabilizeVideoKernel::UpdatePyramid(unsigned char* copy) {
    for (int k = 0; k < m_nLevels; ++k) m_pState->m_pyramid[k]->SwapImages();
    GaussianPyramidCalcParams& base = *m_pState->m_pyramid[0];
    const vstab::KernelTable& kernels = m_pState->kernels;
    vstab::WorkerPool& pool = m_pState->pool;
    const int w = m_rcRoi.right - m_rcRoi.left, h = m_rcRoi.bottom - m_rcRoi.top;
    const vstab::GreyView view = vstab::GreyViewOf(m_layout, m_pFrame, m_rcRoi, kernels.greyRow);
    // Grey row g is memory row `greyTop` + g of the frame. A band of grey
    // rows from .. to - 1 copies the memory rows from its first up to the
    // next band's first (the first band from row 0, the last to the frame's
    // end), so the bands copy every row once, most of them just before
    // their grey rows read them.
    const int greyTop = m_nHeight - static_cast<int>(m_rcRoi.bottom);
    // With a height of 480 and a region from 40 to 440, greyTop is 480 - 440 = 40. A middle band
    // of grey rows 100 to 199 copies memory rows 140 to 239, while the first band begins at row 0
    // and the last runs to row 479.
    const auto copyRows = [&](int from, int to, int end) {
        CopyRows(copy, m_pFrame, from == 0 ? 0 : greyTop + from, to == end ? m_nHeight : greyTop + to);
    };
    // Without a level 0 image the grey rows exist only in the scratch strips, and level 1 is
    // written directly.
    if (!base.m_pCurrent) {
        int* const reduced = m_pState->m_pyramid[1]->m_pCurrent->Data();
        // Each band index owns one strip of this size, so bands can run at the same time.
        const ptrdiff_t bandSize = static_cast<ptrdiff_t>(w) * vstab::kGreyBandRows;
        const int reducedRows = vstab::ReducedSize(h);
        // Reduced row r reads grey rows from 4 + 2r on.
        vstab::RunRowBands(pool, 0, reducedRows, kMinPyramidBandRows, m_pState->scratchBands,
                           [&](int band, int first, int end) {
                               // The offset is the one from the comment above: a band of reduced
                               // rows 10 to 19 copies for grey rows 24 to 43, and the next band
                               // goes on at 44.
                               copyRows(first == 0 ? 0 : 4 + 2 * first, end == reducedRows ? h : 4 + 2 * end, h);
                               vstab::ReduceGreyThroughBandRows(view.frame, m_nHeight, view.stride, view.roi,
                                                                m_pState->m_pGreyBand.get() + band * bandSize,
                                                                reduced, view.greyRow, kernels.reduceRow, first,
                                                                end);
                           });
    } else if (m_nLevels >= 2) {
        int* const grey = base.m_pCurrent->Data();
        int* const reduced = m_pState->m_pyramid[1]->m_pCurrent->Data();
        // The seams between bands are needed after the run, so the count is asked for with the
        // same arguments that RunRowBands gets.
        const int bands = vstab::RowBandCount(pool, h, 2 * kMinPyramidBandRows, kAnyBands);
        vstab::RunRowBands(pool, 0, h, 2 * kMinPyramidBandRows, kAnyBands, [&](int, int first, int end) {
            copyRows(first, end, h);
            vstab::ExtractGreyAndReduceRows(view.frame, m_nHeight, view.stride, view.roi, grey, reduced, view.greyRow,
                                            kernels.reduceRow, first, end);
        });
        // The reduced rows that read grey rows of two bands.
        for (int band = 1; band < bands; ++band)
            vstab::ReduceAcross(grey, w, h, reduced, kernels.reduceRow, vstab::RowBandStart(0, h, bands, band));
    } else {
        vstab::RunRowBands(pool, 0, h, 2 * kMinPyramidBandRows, kAnyBands, [&](int, int first, int end) {
            copyRows(first, end, h);
            // Grey rows are counted from the region's bottom edge, so the range is turned over:
            // with a bottom of 440, grey rows 0 to 9 are the rectangle from 430 to 440.
            const RECT rows = {view.roi.left, view.roi.bottom - end, view.roi.right, view.roi.bottom - first};
            vstab::ExtractGrey(view.frame, m_nHeight, view.stride, rows,
                               base.m_pCurrent->Data() + static_cast<ptrdiff_t>(first) * w, view.greyRow);
        });
    }
    // Starts at 2, because level 1 was made together with the grey rows above.
    for (int k = 2; k < m_nLevels; ++k) {
        const GaussianPyramidCalcParams& below = *m_pState->m_pyramid[k - 1];
        int* const out = m_pState->m_pyramid[k]->m_pCurrent->Data();
        vstab::RunRowBands(pool, 0, vstab::ReducedSize(below.m_nHeight), kMinPyramidBandRows,
                           kAnyBands, [&](int, int first, int end) {
                               vstab::ReduceLevelRows(below.m_pCurrent->Data(), below.m_nWidth, out,
                                                      kernels.reduceRow, first, end);
                           });
    }
    // Comes last, since the levels above are reduced from the uncut level 0.
    if (m_nQuality == 1 && base.m_nWidth >= kMinCutSize && base.m_nHeight >= kMinCutSize && m_nLevels >= 2)
        vstab::CentreCut(*base.m_pCurrent, base.m_nWidth, base.m_nHeight);
}

// Runs from the coarsest level to the finest, each starting from the result of the level above,
// and appends one record for each pair of frames. The first frame has nothing to be compared with.
void CStabilizeVideoKernel::EstimateMotion() {
    if (m_pState->m_frameQueue.Count() < 2) return;
    const int finest = FinestLevel(m_nQuality, m_nLevels);
    for (int k = m_nLevels - 1; k >= finest; --k) EstimateLevel(k);
    const GaussianPyramidCalcParams& level = *m_pState->m_pyramid[finest];
    // Levels above 0 hold their result in pixels of the level below.
    const int toLevel0 = finest >= 1 ? 1 << (finest - 1) : 1;
    MotionEstimate record;
    // With level 2 as the finest, a shift of 5 is in pixels of level 1, so it becomes 5 * 2 = 10
    // at level 0. With level 1 or 0 the factor is 1.
    record.dx = level.m_nDx * toLevel0;
    record.dy = level.m_nDy * toLevel0;
    // An angle is the same at every scale, so it is not multiplied.
    record.angle = level.m_dAngle;
    // Frames without a picture in common have no camera motion between them.
    if (!IsStill(record) && !LevelSharesPicture(finest)) record = MotionEstimate{};
    // Appended even when the record was set to zero, because a skipped pair would put the history
    // out of step with the queue.
    m_pState->m_motionHistory.Append(record);
    m_bLastAppended = true;
}

bool CStabilizeVideoKernel::IsStill(const MotionEstimate& m) { return m.dx == 0 && m.dy == 0 && m.angle == 0.0; }

// Correlates the two images at the motion just found and lets SharesPicture judge the result. The
// images are at this level's own scale, so the shift has to be brought back to it first.
bool CStabilizeVideoKernel::LevelSharesPicture(int k) {
    const GaussianPyramidCalcParams& level = *m_pState->m_pyramid[k];
    // Levels above 0 hold their result doubled.
    const int dx = k >= 1 ? level.m_nDx / 2 : level.m_nDx;
    const int dy = k >= 1 ? level.m_nDy / 2 : level.m_nDy;
    const int* previous = level.m_pPrevious->Data();
    const int* current = level.m_pCurrent->Data();
    const int w = level.m_pPrevious->m_nCols;
    const int h = level.m_pPrevious->m_nRows;
    const vstab::EstimationWork work = EstimationWork();
    // With the rotation model the angle is part of what must fit.
    return vstab::SharesPicture(m_nCoefficients == kTranslationRotation
                                    ? vstab::CorrelateRotation(previous, current, level.m_dAngle, dx, dy, w, h, work)
                                    : vstab::CorrelateTranslation(previous, current, dx, dy, w, h, work));
}

// Bundles pointers into m_pState and owns none of them, so it must not outlive the state. The
// three work areas are null unless the rotation model is used, since AllocateBuffers creates them
// only then.
vstab::EstimationWork CStabilizeVideoKernel::EstimationWork() const {
    return {m_pState->m_pWorkMask.get(),
            m_pState->m_pWorkRotated.get(),
            m_pState->m_pWorkDerivative.get(),
            &m_pState->kernels,
            &m_pState->pool,
            m_pState->scratchBands};
}

// Refines the motion on one level. The shift from the level above is already in pixels of this
// level and is taken over unscaled; the coarsest level has only the default start. The translation
// model leaves the level's angle untouched, and a motion model other than these two leaves the
// whole result as it was.
void CStabilizeVideoKernel::EstimateLevel(int k) {
    if (m_nCoefficients != kTranslation && m_nCoefficients != kTranslationRotation) return;
    GaussianPyramidCalcParams& level = *m_pState->m_pyramid[k];
    vstab::LevelMotion start;
    if (k < m_nLevels - 1) {
        const GaussianPyramidCalcParams& above = *m_pState->m_pyramid[k + 1];
        start = {above.m_nDx, above.m_nDy, above.m_dAngle};
    }
    const vstab::EstimationWork work = EstimationWork();
    const int* previous = level.m_pPrevious->Data();
    const int* current = level.m_pCurrent->Data();
    const int w = level.m_pPrevious->m_nCols;
    const int h = level.m_pPrevious->m_nRows;
    if (m_nCoefficients == kTranslation) {
        const vstab::LevelMotion result = vstab::EstimateTranslation(previous, current, w, h, k, start, work);
        level.m_nDx = result.dx;
        level.m_nDy = result.dy;
    } else {
        const vstab::LevelMotion result = vstab::EstimateTranslationRotation(previous, current, w, h, k, start, work);
        level.m_nDx = result.dx;
        level.m_nDy = result.dy;
        level.m_dAngle = result.angle;
    }
}

// `source` and `dest` must be different buffers, since bands read rows that others may be writing
// at the time. Step meets this by drawing from the delay line's copy.
void CStabilizeVideoKernel::RenderFrame(const unsigned char* source, unsigned char* dest, int dx, int dy,
                                        double angle) {
    if (!m_pState || !source || !dest) return;
    if (!IsRgb24()) {
        MotionEstimate correction;
        correction.dx = dx, correction.dy = dy, correction.angle = angle;
        m_pState->m_pPrecise->RenderCorrection(source, dest, correction);
        ApplyClipping(dest);
        return;
    }
    // With no rotation and no magnification the output is a whole-pixel shift, which block copies
    // can do. kCropAndStretch is left out because it may magnify.
    const bool shift = angle == 0.0 && m_nClipping == kOutline;
    // Made once before the bands start: PlanWarp writes the tables that all bands then only read.
    WarpPlan plan;
    if (!shift) {
        plan = m_nWidth < kRenderWideThreshold && m_nHeight < kRenderWideThreshold ? PlanWarp<15>(dx, dy, angle)
                                                                                   : PlanWarp<31>(dx, dy, angle);
    }
    // Output rows are independent: each band renders and outlines its own.
    vstab::RunRowBands(m_pState->pool, 0, m_nHeight, kMinRenderBandRows, kAnyBands,
                       [&](int, int first, int end) {
                           if (shift) {
                               ShiftRows(source, dest, dx, dy, first, end);
                           } else if (plan.precision == 15) {
                               WarpRows<15>(source, dest, plan, first, end);
                           } else {
                               WarpRows<31>(source, dest, plan, first, end);
                           }
                           if (m_nClipping == kOutline) FillMargins(dest, first, end);
                       });
    // Packing the cropped rows moves rows onto others: one thread, in order.
    if (m_nClipping == kCrop) PackCrop(dest);
}

// Draws a pure shift. The copy runs over row ends, so pixels pushed out at the right of one row
// land at the left of the next, where FillColumns paints over them; the fills must therefore
// follow the copy. The shift has to stay within the frame, as the lengths are unsigned and would
// wrap.
void CStabilizeVideoKernel::ShiftRows(const unsigned char* source, unsigned char* dest, int dx, int dy, int first,
                                      int end) {
    const size_t frameSize = static_cast<size_t>(m_nFrameSize);
    const size_t rows = static_cast<size_t>(std::abs(dy)) * m_nStride;
    const size_t columns = 3 * static_cast<size_t>(std::abs(dx));
    // One block copy displaced by dy rows and dx pixels (from byte `from` of
    // the source to byte `to` of the destination, `length` bytes), of which
    // this band copies its rows; what would come from outside the source is
    // filled below.
    size_t from = 0, to = 0, length = 0;
    // With a stride of 300, dx = 2 and dy = 1 give `to` = 300 + 6 = 306: the first source pixel
    // goes to row 1, column 2.
    if (dx >= 0 && dy >= 0) {
        to = rows + columns, length = frameSize - (rows + columns);
    } else if (dx > 0) {
        // Here dy is negative: with dx = 2 and dy = -3 the start of source row 3 goes to row 0,
        // column 2.
        to = columns, from = rows, length = frameSize - rows;
    } else if (dy > 0) {
        to = rows, from = columns, length = frameSize - rows;
    } else {
        from = rows + columns, length = frameSize - (rows + columns);
    }
    // The block is cut to the band's rows, and low - to is how far into the block the band begins.
    // With a stride of 300 and `to` = 306, a band from row 10 has low = 3000 and reads from 2694
    // bytes into the block.
    const size_t low = std::max(to, static_cast<size_t>(first) * m_nStride);
    const size_t high = std::min(to + length, static_cast<size_t>(end) * m_nStride);
    if (low < high) std::memcpy(dest + low, source + (from + (low - to)), high - low);
    // The rows and columns that the shift uncovered, cut to this band. A band that lies elsewhere
    // gets an empty row range, which does nothing.
    if (dy > 0) FillRows(dest, first, std::min(end, dy));
    if (dy < 0) FillRows(dest, std::max(first, m_nHeight + dy), end);
    if (dx > 0) FillColumns(dest, 0, dx, first, end);
    if (dx < 0) FillColumns(dest, m_nWidth + dx, -dx, first, end);
}

// Prepares the map from output pixels back to source positions, in fixed point with Precision + 6
// fractional bits: Precision from cos and sin, 5 from the zoom out of 32 and 1 from the doubling
// in the tables. At angle 0 with m_nZoom 24, one output column moves 24 / 32 = 0.75 source
// columns, a magnification of 1.3333.
template <int Precision>
CStabilizeVideoKernel::WarpPlan CStabilizeVideoKernel::PlanWarp(int dx, int dy, double angle) {
    // The narrow variant truncates cos and sin to 32 bits; positions are then
    // computed in 64 bits for both, which gives the same values wherever the
    // narrow arithmetic stays in range.
    using Scaled = std::conditional_t<Precision == 15, int32_t, int64_t>;
    const double scale = std::ldexp(1.0, Precision);
    // The angle comes in degrees.
    const double theta = angle / kDegreesPerRadian;
    const int64_t c = static_cast<int64_t>(static_cast<Scaled>(std::cos(theta) * scale)) * m_nZoom;
    const int64_t s = static_cast<int64_t>(static_cast<Scaled>(std::sin(theta) * scale)) * m_nZoom;
    const double zoom = m_nZoom;
    // In exact arithmetic the truncated value is 32 * dx, and the factor after it makes this dx
    // whole source pixels at any zoom. The order of the floating-point steps can decide the last
    // unit before truncation, so a shorter form may change the output.
    const int64_t tx = static_cast<int64_t>(std::trunc(dx * (32.0 / zoom) * zoom)) * (int64_t{1} << (Precision + 1));
    const int64_t ty = static_cast<int64_t>(std::trunc(dy * (32.0 / zoom) * zoom)) * (int64_t{1} << (Precision + 1));

    int64_t* const cosTable = m_pState->m_pRotCos.get();
    int64_t* const sinTable = m_pState->m_pRotSin.get();
    const int tableSize = std::max(m_nWidth, m_nHeight) + 1;
    // The entries are even, so halving them below loses nothing.
    for (int k = 0; k < tableSize; ++k) {
        cosTable[k] = 2 * static_cast<int64_t>(k) * c;
        sinTable[k] = 2 * static_cast<int64_t>(k) * s;
    }
    const int64_t halfPixel = int64_t{1} << (Precision + 5);
    WarpPlan plan;
    plan.precision = Precision;
    // These origins make the picture turn and scale about its middle: column (width - 1) / 2 and
    // row (height - 1) / 2 of the output land on width / 2 and height / 2 of the source, less the
    // shift. With a width of 640 and dx = 4, column 319.5 reads from 320 - 4 = 316.
    plan.x0 = (cosTable[m_nWidth - 1] >> 1) - (sinTable[m_nHeight - 1] >> 1) - m_nWidth * halfPixel + tx;
    plan.y0 = (cosTable[m_nHeight - 1] >> 1) + (sinTable[m_nWidth - 1] >> 1) - m_nHeight * halfPixel + ty;
    plan.stepX = 2 * c;
    plan.stepY = 2 * s;
    return plan;
}

template <int Precision>
void CStabilizeVideoKernel::WarpRows(const unsigned char* source, unsigned char* dest, const WarpPlan& plan,
                                     int first, int end) {
    // Rows outside the output rectangle are not written. In kOutline FillMargins paints them
    // afterwards, and in kCrop PackCrop drops them.
    first = std::max(first, static_cast<int>(m_rcOutput.top));
    end = std::min(end, static_cast<int>(m_rcOutput.bottom));
    if (m_nInterpolation != kNearest) {
        BilinearRows(source, dest, plan, first, end);
        return;
    }
    constexpr int kPixelShift = Precision + 6;   // one pixel is 2^(P+6) units
    constexpr int kFractionShift = Precision - 3; // leaves 9 fractional bits
    const int64_t* const cosTable = m_pState->m_pRotCos.get();
    const int64_t* const sinTable = m_pState->m_pRotSin.get();
    for (int j = first; j < end; ++j) {
        unsigned char* const outRow = dest + static_cast<ptrdiff_t>(j) * m_nStride;
        for (int k = m_rcOutput.left; k < m_rcOutput.right; ++k) {
            unsigned char* out = outRow + 3 * static_cast<ptrdiff_t>(k);
            const int64_t xs = cosTable[k] - sinTable[j] - plan.x0;
            const int64_t ys = sinTable[k] + cosTable[j] - plan.y0;
            // The shift rounds down, so a position just left of the frame gives -1, not 0, and is
            // recognized as outside.
            const int64_t u = xs >> kPixelShift;
            const int64_t v = ys >> kPixelShift;
            // The last column and row are left out as starting points, because the pixel taken may
            // be one further on. With a width of 640 the greatest u is 638, which can still reach
            // column 639.
            if (u < 0 || u >= m_nWidth - 1 || v < 0 || v >= m_nHeight - 1) {
                std::memcpy(out, m_fillColor, 3);
                continue;
            }
            const int fx = static_cast<int>((xs >> kFractionShift) & 511);
            const int fy = static_cast<int>((ys >> kFractionShift) & 511);
            const unsigned char* p00 = source + (v * m_nStride + 3 * u);
            const unsigned char* nearest = p00 + (fx >= 255 ? 3 : 0) + (fy >= 255 ? m_nStride : 0);
            std::memcpy(out, nearest, 3);
        }
    }
}

// Hands each row to the kernel as a start position and a step per pixel, in place of the tables.
// The start is computed from the row number and not from the row before, so a band can begin
// anywhere with the same result.
void CStabilizeVideoKernel::BilinearRows(const unsigned char* source, unsigned char* dest, const WarpPlan& plan,
                                         int first, int end) {
    const int left = m_rcOutput.left, count = m_rcOutput.right - m_rcOutput.left;
    if (count <= 0) return;
    const vstab::WarpSource frame = {source, m_nStride, m_nWidth, m_nHeight,
                                     {m_fillColor[0], m_fillColor[1], m_fillColor[2]}};
    const vstab::WarpRowFn row = m_pState->kernels.warpRow;
    const int64_t stepX = plan.stepX, stepY = plan.stepY;
    // Row j's positions are those of the tables: 2k * c - 2j * s - x0 and
    // 2k * s + 2j * c - y0 at column k.
    for (int j = first; j < end; ++j) {
        const vstab::WarpWalk walk = {left * stepX - j * stepY - plan.x0, left * stepY + j * stepX - plan.y0, stepX,
                                      stepY};
        row(frame, plan.precision, walk, count, dest + (static_cast<ptrdiff_t>(j) * m_nStride + 3 * left));
    }
}

// Paints the part of the border that falls into the given rows, cutting the top and bottom strips
// to the band. The columns run over all its rows, so corners are painted twice in the same colour.
void CStabilizeVideoKernel::FillMargins(unsigned char* dest, int first, int end) {
    FillRows(dest, first, std::min(end, m_nMarginY));
    FillRows(dest, std::max(first, m_nHeight - m_nMarginY), end);
    FillColumns(dest, 0, m_nMarginX, first, end);
    FillColumns(dest, m_nWidth - m_nMarginX, m_nMarginX, first, end);
}

// Finishes a whole frame drawn by the extension. kCropAndStretch needs nothing here, as its
// picture fills the frame.
void CStabilizeVideoKernel::ApplyClipping(unsigned char* dest) {
    if (!IsRgb24()) {
        if (m_nClipping == kOutline) vstab::FillPlaneMargins(m_layout, m_pState->m_planeFill, dest, m_nMarginX, m_nMarginY);
        if (m_nClipping == kCrop) vstab::PackPlanesCropped(m_layout, dest, m_nMarginX, m_nMarginY);
        return;
    }
    if (m_nClipping == kOutline)
        FillMargins(dest, 0, m_nHeight);
    else if (m_nClipping == kCrop)
        PackCrop(dest);
}

// Moves the inner rectangle to the start of the same buffer. Rows go in rising order, so that a
// target does not cover a row still to be read, and memmove is needed because a row can overlap
// its own target. With margins 10 and 5, output row 0 comes from row 5, column 10.
void CStabilizeVideoKernel::PackCrop(unsigned char* dest) {
    const int width = m_nWidth - 2 * m_nMarginX;
    const int height = m_nHeight - 2 * m_nMarginY;
    const int stride = 3 * width + RowPad(width);
    for (int r = 0; r < height; ++r) {
        const int sourceOffset = (m_nMarginY + r) * m_nStride + 3 * m_nMarginX;
        std::memmove(dest + static_cast<size_t>(r) * stride, dest + sourceOffset, 3 * static_cast<size_t>(width));
    }
}

// An empty or reversed range does nothing, and the callers count on that when they cut their
// strips to a band.
void CStabilizeVideoKernel::FillRows(unsigned char* dest, int first, int end) {
    for (int y = first; y < end; ++y)
        std::memcpy(dest + static_cast<size_t>(y) * m_nStride, m_pState->m_pFillRow.get(), static_cast<size_t>(m_nStride));
}

void CStabilizeVideoKernel::FillColumns(unsigned char* dest, int first, int count, int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
        unsigned char* row = dest + static_cast<size_t>(y) * m_nStride;
        for (int x = first; x < first + count; ++x) std::memcpy(row + 3 * x, m_fillColor, 3);
    }
}

// Picks the table entry nearest to the magnification that makes up for the margins, using the
// larger of the two ratios because one zoom serves both directions. For 640 x 480 with margins 32
// and 48 the ratios are 1.1111 and 1.25; 1.25 is nearest to 1.2308 at index 10, so m_nZoom becomes
// 26.
void CStabilizeVideoKernel::ComputeZoom() {
    m_nZoom = kFullZoom;
    if (m_nClipping != kCropAndStretch) return;
    const double vertical = static_cast<double>(m_nHeight) / (m_nHeight - 2 * m_nMarginY);
    const double horizontal = static_cast<double>(m_nWidth) / (m_nWidth - 2 * m_nMarginX);
    const double magnification = std::max(vertical, horizontal);
    // The starting distance also acts as a cap: a magnification of 4 or more finds no entry closer
    // than 2.0, keeps index 0 and gets the largest zoom, 2.
    double best = 2.0;
    int index = 0;
    for (int i = 0; i < 17; ++i) {
        const double distance = std::fabs(magnification - kZoomTable[i]);
        if (distance < best) {
            best = distance;
            index = i;
        }
    }
    m_nZoom = 16 + index;
}
