// A rolling shutter in the precise mode. The rows of a frame are exposed one
// after another over the readout (a share r of the frame interval, top row
// first), so a row at picture height sigma (-1/2 at the top .. 1/2 at the
// bottom, in frame heights) shows the scene r sigma frames after the
// frame's middle row. With the camera moving at v pixels and w radians a
// frame, that row is the middle row's picture moved by r sigma (v, w): a
// pan leans the picture, a shake makes it wobble.
//
// Measuring: after the pair's global fit, each of kBands bands of rows
// fits its own angle and translation; how the bands' motion changes down
// the frame is r times the change of the camera's velocity between the two
// frames, which gives the readout (kReadoutAuto) by least squares over the
// stream; the bands' motion at the middle row is the pair's motion, free of
// what the shear makes of the global fit. Rendering: each band of kRenderRows output rows takes the
// camera's motion from the frame's middle to its rows' time (the camera
// interpolated through the frames around it), composed after the frame's
// mapping.
//
// The arithmetic is strictly ordered double, as the rest of the precise
// mode's.
#pragma once

#include "enginerect.h"
#include "rigidmotion.h"

#include <memory>

namespace vstab {

class PreciseRenderer;

// How the bands' motion of one pair changes per frame height down the
// picture: pixels (x, y along memory rows) and radians.
struct InFrameSlope {
    double x = 0.0, y = 0.0, angle = 0.0;
};

// One pyramid level's images and the selected points of the frame before
// (x, y, twice the gradient: four ints per point), as the estimator holds
// them; `scale` level-0 pixels a pixel, `centreX/Y` the frame centre in
// the level's pixels, `frameHeight` in level-0 pixels.
struct BandLevel {
    const int* previous = nullptr;
    const int* current = nullptr;
    int width = 0, height = 0;
    double centreX = 0.0, centreY = 0.0;
    int scale = 1;
    int frameHeight = 0;
    const int* points = nullptr;
    int count = 0;
};

// The pair's global fit on that level (angle, scale, translation in the
// level's pixels), from which the bands start.
struct BandStart {
    double angle = 0.0, scale = 1.0, tx = 0.0, ty = 0.0;
};

// The parabola through the bands' motions against their height: at the
// middle row (the frame centre's translation and the angle, free of the
// shear a rolling shutter adds, which the global fit takes partly for a
// turn) and its slope there.
struct BandFit {
    InFrameSlope middle, slope;
};

// Fits the bands of rows and the line through their motions; `residuals`
// and `spread` hold level.count doubles each. False when too few bands
// have texture.
bool FitBands(const BandLevel& level, const BandStart& start, double* residuals, double* spread, BandFit& fit);

// `global` (the pair's fit, its scale kept) with the middle row's motion.
RigidMotion MiddleRowMotion(const RigidMotion& global, const BandFit& fit);

class RollingShutter {
public:
    static constexpr int kBands = 8;
    // Output rows rendered with one correction: even, so that a 4:2:0
    // chroma row keeps the correction of both its luma rows.
    static constexpr int kRenderRows = 4;

    // `readout` is EngineSettings::rollingShutter (0 leaves every frame as
    // it is); `lookAhead` the frames the renderer is behind the newest.
    bool Configure(int width, int height, int readout, int lookAhead);
    bool Enabled() const { return m_nSetting != 0; }
    bool Measures() const { return m_nSetting < 0; }
    void Reset();

    // Each step of the stream, in order: the motion from the frame before
    // (usable false for none, a cut or a doubted one) and, when measured,
    // its bands (whose middle row's motion then replaces `motion`).
    void Append(const RigidMotion& motion, bool usable, const BandFit* bands);
    void AppendEnd() { Append(RigidMotion{}, false, nullptr); }

    // The readout in use, a share of the frame interval (0 .. 1); 0 until
    // measured, and for a measured one too small to tell from none.
    double Readout() const;

    // The camera of the frames around the one rendered now (lookAhead steps
    // before the newest), relative to it: k = first .. last, first <= 0 <=
    // last, as far as the shot and the steps held reach (at most kReach: on
    // the effect clip's shake, up to 8 Hz at 30 frames a second, the wobble
    // left falls from 4 to 6 frames a side, not beyond).
    static constexpr int kReach = 6;
    struct Neighbours {
        int first = 0, last = 0;
        RigidMotion at[2 * kReach + 1];  // index k + kReach: the motion from the frame to frame k
    };
    Neighbours RenderedNeighbours() const;
    // The camera at `time` frames from the rendered frame, interpolated
    // through its neighbours (a polynomial through them).
    static RigidMotion CameraAt(const Neighbours& around, double time);

    // Once per rendered frame, before its rows: takes its neighbours. (The
    // bands' slopes, followed from frame to frame towards the path's lean,
    // left more wobble than the path alone.)
    void StartFrame();

    // The mapping (PreciseRenderer's terms) of the output rows top ..
    // bottom - 1 of the frame StartFrame took, whose middle row takes
    // `mapping` and `zoom`.
    RigidMotion RowsMapping(const RigidMotion& mapping, double zoom, int top, int bottom) const;
    // Renders `area` band by band with RowsMapping.
    void Render(const PreciseRenderer& renderer, const unsigned char* source, unsigned char* dest, const RECT& area,
                const RigidMotion& mapping, double zoom) const;

private:
    struct Step {
        RigidMotion motion;
        bool usable = false;
        bool measured = false;
        InFrameSlope slope;
    };
    const Step& Back(int stepsBack) const;
    void Learn();
    // The neighbours of the frame `stepsBack` before the newest, of which
    // at most `ahead` steps are held after it.
    Neighbours NeighboursOf(int stepsBack, int ahead) const;
    // The camera's velocity at the frame `stepsBack` before the newest;
    // false without kReach usable motions on both sides.
    bool VelocityAt(int stepsBack, InFrameSlope& velocity) const;

    int m_nWidth = 0, m_nHeight = 0;
    int m_nSetting = 0;
    int m_nLookAhead = 0;
    std::unique_ptr<Step[]> m_pSteps;  // a ring of the last m_nCapacity steps
    int m_nCapacity = 0;
    long long m_nAppended = 0;
    // The least-squares sums of the readout: slope . velocity change, and
    // velocity change squared.
    double m_dSlopeByChange = 0.0;
    double m_dChangeSquared = 0.0;
    // The rendered frame's (StartFrame).
    Neighbours m_around;
};

}  // namespace vstab
