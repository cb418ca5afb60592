// The automatic zoom: the smallest magnification about the frame centre that
// keeps the uncovered border out of the visible area, planned over the frames
// the engine already holds so that it changes by at most 0.15 % a frame,
// rises early enough for the frames ahead and falls back slowly.
#pragma once

#include "enginerect.h"
#include "rigidmotion.h"

namespace vstab {

class ZoomPlanner {
public:
    // The largest rise and fall from one frame to the next: a rise of 0.15 %
    // keeps under the 0.2 % a frame that no viewer sees as pumping, with room
    // for the steadiness meter's own noise.
    static constexpr double kMaxRise = 1.0015;
    static constexpr double kMaxFall = 1.0002;
    // The precise mode's fall: each fall is followed by a rise again when the
    // shake needs room, and those swings are what is left of the picture's
    // scale jitter; a quarter of kMaxFall keeps them rare.
    static constexpr double kSteadyFall = 1.00005;
    // A stream's first zoom exceeds the base by this many times what the
    // frames held then need.
    static constexpr double kStartHeadroom = 1.5;
    // The same for the needs predicted for the frames after the one rendered.
    static constexpr double kPredictionHeadroom = 1.2;

    // `visible`: the part of the width x height output that is shown;
    // `baseZoom`: the zoom without the automatic one (at least 1); `maxZoom`:
    // the automatic zoom's cap (below baseZoom it is baseZoom).
    void Configure(int width, int height, const RECT& visible, double baseZoom, double maxZoom);
    // The largest fall from one frame to the next (kMaxFall unless set).
    void SetMaxFall(double fall) { m_dMaxFall = fall; }
    // The next frame starts a new stream.
    void Reset() { m_bStarted = false; }

    // The smallest zoom >= baseZoom at which every visible pixel rendered
    // through `motion` (PreciseRenderer's mapping) has its source inside the
    // frame; a huge value when none does.
    double NeededZoom(const RigidMotion& motion) const;

    // The zoom of the frame rendered now, from the needed zooms of it
    // (needs[0]) and of the `count` - 1 frames after it, as far as known.
    double Next(const double* needs, int count);

    double Current() const { return m_dZoom; }

private:
    int m_nWidth = 0, m_nHeight = 0;
    RECT m_rcVisible = {0, 0, 0, 0};
    double m_dBase = 1.0;
    double m_dCap = 1.0;
    double m_dZoom = 1.0;
    double m_dMaxFall = kMaxFall;
    bool m_bStarted = false;
};

}  // namespace vstab
