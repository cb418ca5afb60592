// The parts of the engine beyond the classic algorithm, behind one object:
// the precise mode (sub-pixel motion, the Gaussian path filter, sub-pixel
// rendering) and the automatic zoom, which the classic mode may use too.
// The engine keeps the delay line, the drain and the clipping; this object
// runs the precise mode's three stages: the estimator writes one motion
// record per frame, the path planner turns the records into each frame's
// mapping (and the zoom planner its zoom), the renderer applies them.
#pragma once

#include "enginesettings.h"
#include "kerneltable.h"
#include "motionestimate.h"
#include "motionhistory.h"
#include "pathplanner.h"
#include "plannedpath.h"
#include "preciseestimator.h"
#include "preciserenderer.h"
#include "rigidmotion.h"
#include "rollingshutter.h"
#include "workerpool.h"
#include "zoomplanner.h"

#include <memory>

namespace vstab {

// A measured motion as the classic record gives it: whole pixels, degrees.
MotionEstimate ClassicRecord(const RigidMotion& motion);
// A rendering mapping as the classic correction gives it: the source of
// output pixel q is R(angle) (q - centre) + centre - (dx, dy).
MotionEstimate ClassicCorrection(const RigidMotion& mapping);
// The same two before rounding.
SubPixelMotion SubPixelRecord(const RigidMotion& motion);
SubPixelMotion SubPixelCorrection(const RigidMotion& mapping);
// A motion in the public terms (degrees) as the precise mode's.
RigidMotion RigidOf(const SubPixelMotion& motion);

class PreciseStabilizer {
public:
    PreciseStabilizer() = default;
    PreciseStabilizer(const PreciseStabilizer&) = delete;
    PreciseStabilizer& operator=(const PreciseStabilizer&) = delete;

    // `settings` as the engine took them (window snapped, region valid),
    // `stride` the frames' row pitch and `renderArea` the part of the frame
    // that is rendered, `kernels` the engine's (copied). In the classic mode
    // only the zoom and the renderer are set up. False when memory ran out.
    bool Allocate(const EngineSettings& settings, int stride, const RECT& renderArea, const KernelTable& kernels);
    // The engine's threads, which share the render's rows and the
    // estimator's steps (without a pool, the caller does them alone); the
    // output is the same.
    void SharePool(WorkerPool* pool) {
        m_pPool = pool;
        m_estimator.SharePool(pool);
    }
    void Reset();

    // Precise mode. Frames after the rendered one that the planner needs:
    // the engine's delay line holds LookAhead() + 1 frames.
    int LookAhead() const { return m_nLookAhead; }
    // The newest frame: measures its motion and hands the record to the
    // planner; true when there was a frame before it to measure against.
    bool MeasureFrame(const unsigned char* frame);
    // A path planned by the caller (EngineSettings::plannedPath): the next
    // frame's measured motion, its planned camera as an offset from its own
    // and its zoom, taken by the next MeasureFrame and RenderPrecise.
    bool IsPlanned() const { return m_pPlanned != nullptr; }
    void SetPlanned(bool measured, const RigidMotion& motion, const RigidMotion& offset, double zoom, bool startsShot);
    // The drain: a step past the last frame.
    void AppendEnd() {
        m_pPath->Append(MotionRecord::End());
        if (m_rolling.Enabled()) m_rolling.AppendEnd();
    }
    // Renders the frame LookAhead() steps before the newest (the delay
    // line's oldest) from `source` into `dest`'s render area.
    void RenderPrecise(const unsigned char* source, unsigned char* dest);

    // Classic mode with the automatic zoom: renders `source` with the classic
    // correction of the middle of `history` and the planned zoom; the frames
    // after it are predicted with the camera at rest beyond the history.
    void RenderClassic(const unsigned char* source, unsigned char* dest, const MotionHistory& history,
                       const int* weights, const MotionEstimate& correction);
    // The classic renderer's part for frames other than RGB24: `source`
    // moved by the classic correction (dx, dy, angle) with the zoom of the
    // clipping, no automatic zoom.
    void RenderCorrection(const unsigned char* source, unsigned char* dest, const MotionEstimate& correction);

    const RigidMotion& LastMotion() const { return m_lastMotion; }
    // The last frame measured starts a new shot (a scene cut).
    bool LastIsCut() const { return m_bLastCut; }
    // The last frame measured came with a motion the planners may trust.
    bool LastIsTrusted() const { return m_bLastTrusted; }
    // The mapping and zoom of the last frame rendered (PreciseRenderer's terms).
    const RigidMotion& LastRender() const { return m_lastRender; }
    double LastZoom() const { return m_dLastZoom; }

private:
    // The zoom of the frame rendered now; `render(d)` gives the mapping of
    // the frame d steps later, d = 0 .. ahead.
    template <typename Mapping>
    double PlanZoom(const Mapping& render, int ahead);
    RigidMotion Limited(const RigidMotion& render) const;
    // `mapping` shortened towards no correction until `zoom` hides the
    // border: a planner that sees fewer frames ahead than half the window
    // cannot raise the zoom in time for every frame, so its path yields.
    RigidMotion WithinZoom(const RigidMotion& mapping, double zoom) const;
    // Bisection steps of that shortening: 2^-20 of the correction.
    static constexpr int kYieldSteps = 20;
    // The share of zoom such a shortened mapping leaves spare.
    static constexpr double kYieldRoom = 1e-4;
    // The renderer's rows of the render area, in bands across the pool;
    // `rowsApart`: each few rows with the rolling shutter's correction.
    void Render(const unsigned char* source, unsigned char* dest, const RigidMotion& mapping, double zoom,
                bool rowsApart = false);

    bool m_bAutoZoom = false;
    bool m_bPathYieldsToZoom = false;
    double m_dBaseZoom = 1.0;
    int m_nWidth = 0, m_nHeight = 0;
    int m_nHalf = 0;
    int m_nLookAhead = 0;
    RECT m_rcRender = {0, 0, 0, 0};
    int m_nStride = 0;
    FrameLayout m_layout;
    RECT m_rcRoi = {0, 0, 0, 0};
    GreyRowFn m_greyRow = nullptr;
    PreciseMotionEstimator m_estimator;
    std::unique_ptr<PathPlanner> m_pPath;
    PlannedPath* m_pPlanned = nullptr;  // m_pPath when the caller plans it
    bool m_bPlannedMeasured = false;
    bool m_bPlannedCut = false;  // the caller's shot starts with the planned frame
    RigidMotion m_plannedMotion;
    double m_dPlannedZoom = 1.0;
    double m_dMaxZoom = 1.0;
    ZoomPlanner m_zoom;
    PreciseRenderer m_renderer;
    RollingShutter m_rolling;
    std::unique_ptr<double[]> m_pNeeds;  // the needed zooms of the frames held
    RigidMotion m_lastMotion;
    bool m_bLastCut = false;
    bool m_bLastTrusted = true;
    RigidMotion m_lastRender;
    double m_dLastZoom = 1.0;
    WorkerPool* m_pPool = nullptr;
};

}  // namespace vstab
