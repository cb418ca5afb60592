// What a configured engine owns: its kernels and every buffer. Kept out of
// the engine's public header so that clients see none of the kernels, the
// solver or the buffer types.
#pragma once

#include "framedelayline.h"
#include "gaussianpyramidcalcparams.h"
#include "kerneltable.h"
#include "motionhistory.h"
#include "workerpool.h"
#include "precisestabilizer.h"

#include <cstdint>
#include <memory>

namespace vstab {

struct EngineState {
    static constexpr int kMaxLevels = 5;

    KernelTable kernels;
    // The threads that share each step of a frame, started at Initialize.
    WorkerPool pool;
    // Bands of scratch each per-band work area below holds: one per band of
    // a step (MaxRowBands), so that the bands of a step never share one.
    int scratchBands = 1;
    // The byte offset of pixel (x, y), y * stride + 3 * x, is computed where
    // it is used: a table of W x H offsets would cost more to read.
    std::unique_ptr<unsigned char[]> m_pFillRow;
    // The fill colour in the components of a format other than RGB24.
    unsigned char m_planeFill[4] = {0, 0, 0, 0};
    FrameDelayLine m_frameQueue;
    std::unique_ptr<GaussianPyramidCalcParams> m_pyramid[kMaxLevels];
    MotionHistory m_motionHistory;
    // The renderer's rotation tables (the warp path).
    std::unique_ptr<int64_t[]> m_pRotCos, m_pRotSin;
    // The second pair of tables and the second mask of the plain (table and
    // BuildMask) form of the rotation estimation; the engine's kernels walk
    // the positions instead and test the first mask directly, so no path
    // allocates these.
    std::unique_ptr<int64_t[]> m_pRotCos2, m_pRotSin2;
    std::unique_ptr<int[]> m_pWorkMask2;
    // The rotation model's work areas, scratchBands bands of kRotationBandRows
    // rows of level 0 each.
    std::unique_ptr<int[]> m_pWorkMask, m_pWorkRotated, m_pWorkDerivative;
    // scratchBands bands of kGreyBandRows grey rows of level 0 on their way
    // to level 1, where level 0 stores no images.
    std::unique_ptr<int[]> m_pGreyBand;
    // The precise mode and the automatic zoom; null when neither is on.
    std::unique_ptr<PreciseStabilizer> m_pPrecise;
};

}  // namespace vstab
