/*
 * Drives one frame at a time through measuring, planning and rendering, and converts motions
 * between the public terms (degrees, shifts with the opposite sign) and the renderer's. In the
 * precise mode MeasureFrame appends a motion record to the path, and RenderPrecise later asks that
 * path for the oldest held frame's mapping, looking ahead to choose its zoom. RenderClassic and
 * RenderCorrection start from a correction that is already worked out and share the same final
 * Render. Allocate must succeed before frames arrive, since it creates the path, the buffer of
 * needed zooms and the renderer's settings.
 */
#include "precisestabilizer.h"

#include "angleunits.h"
#include "camerapath.h"
#include "engineallocation.h"
#include "precisemath.h"
#include "rowbands.h"

#include <algorithm>
#include <cmath>

namespace vstab {
namespace {

// The magnification that pushes both margins out of the picture.
double StretchZoom(const EngineSettings& s) {
    if (s.clipping != EngineSettings::kCropAndStretch) return 1.0;
    // One zoom serves both axes, so the larger ratio wins. For 640 x 480 with margins 40 and 24
    // the ratios are 480 / 432 = 1.111 and 640 / 560 = 1.143, giving 1.143. Twice a margin must
    // stay below its dimension, or the divisor is zero or negative.
    return std::max(static_cast<double>(s.height) / (s.height - 2 * s.marginY),
                    static_cast<double>(s.width) / (s.width - 2 * s.marginX));
}

// The classic mapping of a correction: the source of output pixel q is
// R(angle) (q - centre) + centre - (dx, dy).
RigidMotion ClassicMapping(double dx, double dy, double degrees) {
    // Only the shift changes sign; the angle keeps it. ClassicCorrection and SubPixelCorrection
    // undo exactly this, so the three must change together.
    return RigidMotion::FromAngle(degrees / kDegreesPerRadian, -dx, -dy);
}

}  // namespace

MotionEstimate ClassicRecord(const RigidMotion& motion) {
    MotionEstimate record;
    record.dx = static_cast<int32_t>(RoundToInteger(motion.dx));
    record.dy = static_cast<int32_t>(RoundToInteger(motion.dy));
    record.angle = motion.angle * kDegreesPerRadian;
    return record;
}

MotionEstimate ClassicCorrection(const RigidMotion& mapping) {
    MotionEstimate correction;
    correction.dx = static_cast<int32_t>(RoundToInteger(-mapping.dx));
    correction.dy = static_cast<int32_t>(RoundToInteger(-mapping.dy));
    correction.angle = mapping.angle * kDegreesPerRadian;
    return correction;
}

SubPixelMotion SubPixelRecord(const RigidMotion& motion) {
    return {motion.dx, motion.dy, motion.angle * kDegreesPerRadian, motion.scale};
}

SubPixelMotion SubPixelCorrection(const RigidMotion& mapping) {
    return {-mapping.dx, -mapping.dy, mapping.angle * kDegreesPerRadian};
}

RigidMotion RigidOf(const SubPixelMotion& motion) {
    // Undoes SubPixelRecord, scale included; only the angle needs a change of unit.
    return RigidMotion::FromAngleAndScale(motion.angle / kDegreesPerRadian, motion.scale, motion.dx, motion.dy);
}

bool PreciseStabilizer::Allocate(const EngineSettings& s, int stride, const RECT& renderArea,
                                 const KernelTable& kernels) {
    m_nWidth = s.width;
    m_nHeight = s.height;
    m_nStride = stride;
    m_layout = FrameLayout::Packed(s.format, s.width, s.height);
    m_rcRoi = s.roi;
    m_greyRow = kernels.greyRow;
    m_rcRender = renderArea;
    m_nHalf = s.window / 2;
    m_bAutoZoom = s.autoZoom;
    m_dBaseZoom = StretchZoom(s);
    // Without stretching, the margins are not part of the picture, so the zoom has to hide the
    // border only inside them.
    const RECT visible = s.clipping == EngineSettings::kCropAndStretch
                             ? RECT{0, 0, s.width, s.height}
                             : RECT{s.marginX, s.marginY, s.width - s.marginX, s.height - s.marginY};
    // A configured maximum below the stretch zoom is raised to it, which also keeps the bounds of
    // SetPlanned's clamp in order.
    m_dMaxZoom = std::max(m_dBaseZoom, s.maxZoomPercent / 100.0);
    m_zoom.Configure(s.width, s.height, visible, m_dBaseZoom, s.autoZoom ? m_dMaxZoom : m_dBaseZoom);
    m_zoom.SetMaxFall(s.mode == EngineSettings::kPrecise ? ZoomPlanner::kSteadyFall : ZoomPlanner::kMaxFall);
    m_renderer.Configure(s.width, s.height, stride, s.fillColor, kernels.warpRow,
                         s.interpolation == EngineSettings::kNearest   ? PreciseRenderer::Sampling::kNearest
                         : s.interpolation == EngineSettings::kBicubic ? PreciseRenderer::Sampling::kBicubic
                                                                       : PreciseRenderer::Sampling::kBilinear,
                         kernels.bicubicRow);
    unsigned char fill[4];
    FillComponents(s.format, s.fillColor, fill);
    m_renderer.ConfigurePlanes(
        m_layout, fill, {kernels.planeWarpRow, kernels.pairWarpRow, kernels.planeBicubicRow, kernels.pairBicubicRow});
    m_nLookAhead = s.mode == EngineSettings::kPrecise ? PlannerLookAhead(s) : m_nHalf;
    m_bPathYieldsToZoom = s.autoZoom && !s.plannedPath && m_nLookAhead < m_nHalf;
    // RenderClassic plans over m_nHalf frames ahead and RenderPrecise over m_nLookAhead; the
    // buffer fits the longer run plus the frame being rendered.
    m_pNeeds = NewArray<double>(static_cast<size_t>(std::max(m_nHalf, m_nLookAhead)) + 1);
    if (!m_pNeeds) return false;
    // The classic mode ends here with m_pPath null, so MeasureFrame, AppendEnd and RenderPrecise
    // must not be called in it.
    if (s.mode != EngineSettings::kPrecise) return true;
    m_pPath = NewPathPlanner(s);
    if (!m_pPath) return false;
    if (s.plannedPath) {
        // The cast relies on NewPathPlanner returning a PlannedPath whenever plannedPath is set.
        // The estimator stays unallocated on this branch, which is why MeasureFrame returns before
        // reaching it when m_pPlanned is set.
        m_pPlanned = static_cast<PlannedPath*>(m_pPath.get());
        return m_rolling.Configure(s.width, s.height, s.rollingShutter, m_nLookAhead);
    }
    m_estimator.MeasureBands(s.rollingShutter != 0);
    return m_rolling.Configure(s.width, s.height, s.rollingShutter, m_nLookAhead) &&
           m_estimator.Allocate(s.width, s.height, s.roi, s.motionModel, s.quality, kernels);
}

void PreciseStabilizer::Reset() {
    m_estimator.Reset();
    if (m_pPath) m_pPath->Reset();
    m_zoom.Reset();
    m_rolling.Reset();
    m_lastMotion = RigidMotion{};
    m_bLastCut = false;
    m_bLastTrusted = true;
}

void PreciseStabilizer::SetPlanned(bool measured, const RigidMotion& motion, const RigidMotion& offset, double zoom,
                                   bool startsShot) {
    if (!m_pPlanned) return;
    m_bPlannedMeasured = measured;
    // A shot start counts only with a measured motion; an unmeasured frame gets the identity
    // motion as well.
    m_bPlannedCut = measured && startsShot;
    m_plannedMotion = measured ? motion : RigidMotion{};
    m_pPlanned->Plan(offset);
    // With a base of 1.0 and a maximum of 1.2, a requested 1.5 becomes 1.2 and 0.9 becomes 1.0.
    m_dPlannedZoom = std::clamp(zoom, m_dBaseZoom, m_dMaxZoom);
}

bool PreciseStabilizer::MeasureFrame(const unsigned char* frame) {
    if (m_pPlanned) {
        m_pPath->Append(MotionRecord::Frame(m_plannedMotion));
        if (m_rolling.Enabled()) m_rolling.Append(m_plannedMotion, m_bPlannedMeasured, nullptr);
        m_lastMotion = m_plannedMotion;
        m_bLastCut = m_bPlannedCut;
        return m_bPlannedMeasured;
    }
    RigidMotion motion;
    // The estimator works on a grey view of the region of interest, whatever the frame's format.
    const bool measured = m_estimator.Push(GreyViewOf(m_layout, frame, m_rcRoi, m_greyRow), motion);
    BandFit bands;
    const bool banded = m_estimator.LastBands(bands);
    // The bands' middle row is noisier than the global fit: it replaces the
    // fit only where a rolling shutter's shear biases the fit.
    if (banded && m_rolling.Readout() > 0.0) motion = MiddleRowMotion(motion, bands);
    MotionRecord record = MotionRecord::Frame(measured ? motion : RigidMotion{});
    // A stream's first frame starts its first shot.
    record.cut = !measured || m_estimator.LastIsCut();
    record.trusted = measured && m_estimator.LastIsTrusted();
    // Unlike record.cut, this stays false for a frame that had nothing to be measured against: the
    // path sees a new shot there, the caller sees no scene cut.
    m_bLastCut = measured && m_estimator.LastIsCut();
    m_bLastTrusted = record.trusted;
    m_pPath->Append(record);
    if (m_rolling.Enabled()) m_rolling.Append(motion, record.trusted && !record.cut, banded ? &bands : nullptr);
    m_lastMotion = motion;
    return measured;
}

RigidMotion PreciseStabilizer::Limited(const RigidMotion& render) const {
    // A wild estimate must not push fixed-point positions out of range.
    RigidMotion m = render;
    // For a width of 640 the shift is held to -1280 .. 1280. The angle is left alone.
    m.dx = std::clamp(m.dx, -2.0 * m_nWidth, 2.0 * m_nWidth);
    m.dy = std::clamp(m.dy, -2.0 * m_nHeight, 2.0 * m_nHeight);
    return m;
}

RigidMotion PreciseStabilizer::WithinZoom(const RigidMotion& mapping, double zoom) const {
    // A corner exactly on the edge (the zoom planned to the need, or a
    // shortened mapping) could round outside: a little room keeps it in.
    const double within = zoom / (1.0 + kYieldRoom);
    if (m_zoom.NeededZoom(mapping) <= within) return mapping;
    // The largest share of the correction the zoom covers: no correction
    // needs only the base zoom.
    double covered = 0.0, uncovered = 1.0;
    // Bisection: `covered` is zero or a share that passed the test, `uncovered` is one that
    // failed. If 0.6 is the limit, the shares tried are 0.5 (passes), 0.75 and 0.625 (fail),
    // 0.5625 (passes) and so on. Returning `covered` therefore errs towards less correction, not
    // towards a visible border.
    for (int i = 0; i < kYieldSteps; ++i) {
        const double share = 0.5 * (covered + uncovered);
        const RigidMotion scaled = RigidMotion::FromAngle(share * mapping.angle, share * mapping.dx, share * mapping.dy);
        (m_zoom.NeededZoom(scaled) <= within ? covered : uncovered) = share;
    }
    return RigidMotion::FromAngle(covered * mapping.angle, covered * mapping.dx, covered * mapping.dy);
}

template <typename Mapping>
double PreciseStabilizer::PlanZoom(const Mapping& render, int ahead) {
    if (!m_bAutoZoom) return m_dBaseZoom;
    // Entry 0 is the frame rendered now, so the planner receives ahead + 1 needs in display order.
    for (int d = 0; d <= ahead; ++d) m_pNeeds[d] = m_zoom.NeededZoom(render(d));
    return m_zoom.Next(m_pNeeds.get(), ahead + 1);
}

void PreciseStabilizer::RenderPrecise(const unsigned char* source, unsigned char* dest) {
    RigidMotion mapping;
    m_pPath->Mapping(0, mapping);
    mapping = Limited(mapping);
    // The zoom restarts with each shot; frames past the end of the stream or
    // of the shot need no zoom of their own.
    if (m_pPath->StartsShot(0)) m_zoom.Reset();
    // Finds the first step ahead that belongs to another shot, or m_nLookAhead + 1 if there is
    // none. With a look-ahead of 10 and a cut at step 4, steps 1 to 3 use their own mappings and
    // steps 4 to 10 repeat the current one, so the next shot cannot influence this zoom.
    int shot = 1;
    while (shot <= m_nLookAhead && !m_pPath->StartsShot(shot)) ++shot;
    const double zoom = m_pPlanned ? m_dPlannedZoom : PlanZoom(
        [&](int d) {
            RigidMotion later;
            return d > 0 && d < shot && m_pPath->Mapping(d, later) ? Limited(later) : mapping;
        },
        m_nLookAhead);
    // This has to follow the zoom's choice, and m_lastRender then reports the shortened mapping
    // that was really drawn.
    if (m_bPathYieldsToZoom) mapping = WithinZoom(mapping, zoom);
    // Called once here, before the rows are split into bands that may run on several threads.
    if (m_rolling.Enabled()) m_rolling.StartFrame();
    Render(source, dest, mapping, zoom, m_rolling.Enabled());
    m_lastRender = mapping;
    m_dLastZoom = zoom;
}

void PreciseStabilizer::RenderClassic(const unsigned char* source, unsigned char* dest, const MotionHistory& history,
                                      const int* weights, const MotionEstimate& correction) {
    const RigidMotion mapping = ClassicMapping(correction.dx, correction.dy, correction.angle);
    const int n = history.Size();
    const double zoom = PlanZoom([&](int d) {
        if (d == 0) return mapping;
        // The classic correction of the frame d frames later, no motion beyond the newest.
        const PathSums sums = WeightedPathSums(history, weights, d);
        // Shifts are cut towards zero to whole pixels: a sum of -37 over 10 entries gives -3, not
        // -4. The angle keeps its fraction. It is negated here because ClassicMapping negates only
        // the shifts, so both end up opposing the summed path.
        return ClassicMapping(std::trunc(static_cast<double>(sums.x) / n), std::trunc(static_cast<double>(sums.y) / n),
                              -(sums.angle / n));
    }, m_nHalf);
    Render(source, dest, mapping, zoom);
    m_lastRender = mapping;
    m_dLastZoom = zoom;
}

void PreciseStabilizer::RenderCorrection(const unsigned char* source, unsigned char* dest,
                                         const MotionEstimate& correction) {
    const RigidMotion mapping = ClassicMapping(correction.dx, correction.dy, correction.angle);
    // The planner is not consulted, so m_zoom's state is untouched.
    Render(source, dest, mapping, m_dBaseZoom);
    m_lastRender = mapping;
    m_dLastZoom = m_dBaseZoom;
}

// Each row's samples depend on its own index alone, so bands of rows give
// the bytes of one pass.
void PreciseStabilizer::Render(const unsigned char* source, unsigned char* dest, const RigidMotion& mapping,
                               double zoom, bool rowsApart) {
    constexpr int kMinRenderBandRows = 32;
    if (rowsApart) {
        // Each band works on its own copy of the render area, changing only top and bottom; the
        // band's index is not needed.
        const auto rows = [&](int, int from, int to) {
            RECT area = m_rcRender;
            area.top = from;
            area.bottom = to;
            m_rolling.Render(m_renderer, source, dest, area, mapping, zoom);
        };
        // Band limits are aligned to kRenderRows, the rolling shutter's own row step, so splitting
        // does not change which rows are corrected together.
        if (m_pPool)
            RunAlignedRowBands(*m_pPool, m_rcRender.top, m_rcRender.bottom, kMinRenderBandRows,
                               MaxRowBands(WorkerPool::kMaxThreads), RollingShutter::kRenderRows, rows);
        else
            rows(0, m_rcRender.top, m_rcRender.bottom);
        return;
    }
    if (!m_pPool) {
        m_renderer.Render(source, dest, m_rcRender, mapping, zoom);
        return;
    }
    // Two luma rows share a 4:2:0 chroma row: bands of even rows.
    RunAlignedRowBands(*m_pPool, m_rcRender.top, m_rcRender.bottom, kMinRenderBandRows,
                       MaxRowBands(WorkerPool::kMaxThreads), 2, [&](int, int from, int to) {
                           // The columns stay those of the whole render area; bands share no rows,
                           // so threads write to separate parts of `dest`.
                           RECT rows = m_rcRender;
                           rows.top = from;
                           rows.bottom = to;
                           m_renderer.Render(source, dest, rows, mapping, zoom);
                       });
}

}  // namespace vstab
