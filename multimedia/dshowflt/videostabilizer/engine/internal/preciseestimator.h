// Global motion between consecutive frames to a fraction of a pixel, for the
// precise mode. Each frame's region of interest is reduced to the engine's
// grey pyramid; on every level a grid of strong-gradient pixels of the frame
// before is aligned with the newest frame, coarse to fine: an exhaustive
// whole-pixel search on the coarsest level, then inverse-compositional
// Gauss-Newton steps on bilinearly interpolated images, each step weighting
// the pixels by Tukey's biweight of their residual so that pixels that do not
// follow the global motion (moving objects, the picture's border) drop out.
//
// All arithmetic is integer or strictly ordered scalar double: the result is
// the same on every build and CPU.
#pragma once

#include "enginerect.h"
#include "gaussianpyramidcalcparams.h"
#include "kerneltable.h"
#include "rigidmotion.h"
#include "workerpool.h"

#include <memory>

namespace vstab {

class PreciseMotionEstimator {
public:
    static constexpr int kMaxLevels = 5;

    PreciseMotionEstimator() = default;
    PreciseMotionEstimator(const PreciseMotionEstimator&) = delete;
    PreciseMotionEstimator& operator=(const PreciseMotionEstimator&) = delete;

    // For width x height frames measured on `roi` (picture coordinates, valid
    // and non-empty). `rotation` adds the angle to the model; the quality
    // index 0..3 picks the finest level refined (0 and 1: full resolution,
    // 2: half, 3: quarter, as far as the pyramid reaches); the grey and
    // reduction row kernels are taken from `kernels`. False when memory ran
    // out.
    bool Allocate(int width, int height, const RECT& roi, bool rotation, int quality, const KernelTable& kernels);
    // The threads that share the pyramid, the search and the residuals
    // (null: the caller alone); the results are the same.
    void SharePool(WorkerPool* pool) { m_pPool = pool; }
    void Free();
    // The next frame starts a new stream.
    void Reset();

    // Reduces the newest frame (the engine's frame format) into the pyramid.
    // With a frame before it, sets `motion` to the motion from that frame to
    // this one (previous(p) ~ newest(motion(p)), about the frame centre) and
    // returns true.
    bool Push(const unsigned char* frame, int stride, RigidMotion& motion);

    int LevelCount() const { return m_nLevels; }
    int FinestLevel() const { return m_nFinest; }

private:
    // Selected pixels of one level's image: x, y and the central differences
    // (twice the gradient), four ints per pixel.
    struct Points {
        std::unique_ptr<int[]> data;
        int count = 0;
    };
    struct Level {
        std::unique_ptr<GaussianPyramidCalcParams> images;
        Points points[2];   // [m_nCurrentSet] belongs to the current image
        int cellSize = 0;
        int cellsX = 0, cellsY = 0;
        double centreX = 0, centreY = 0;  // the frame centre in this level's pixels
        int scale = 1;                    // level-0 pixels per pixel of this level
    };

    void BuildPyramid(const unsigned char* frame, int stride);
    WorkerPool& Pool() { return m_pPool ? *m_pPool : m_noPool; }
    // Residuals of points i = first .. end - 1 at the motion (sine, cosine,
    // tx, ty); out of view: kOutOfView.
    static void Residuals(const Level& level, const Points& points, double sine, double cosine, double tx,
                          double ty, double* residuals, int first, int end);
    void SelectPoints(Level& level, Points& points);
    // The points of cell rows firstRow .. endRow - 1 written from `out` on;
    // returns their count.
    static int SelectPointsOfRows(const Level& level, int* out, int firstRow, int endRow);
    // Translation of the coarsest level found by whole-pixel search around `guess`.
    void SearchTranslation(const Level& level, const Points& points, double& tx, double& ty) const;
    // Sum of the capped absolute residuals of `points` at the whole-pixel offset (ox, oy).
    static long long TranslationCost(const Level& level, const Points& points, int ox, int oy);
    // Gauss-Newton refinement of (angle, tx, ty) on one level, tx and ty in its pixels.
    void Refine(const Level& level, const Points& points, bool finest, double& angle, double& tx, double& ty);

    int m_nWidth = 0, m_nHeight = 0;
    RECT m_rcRoi = {0, 0, 0, 0};
    bool m_bRotation = false;
    GreyRowFn m_greyRow = nullptr;
    ReduceRowFn m_reduceRow = nullptr;
    int m_nLevels = 0;
    int m_nFinest = 0;
    Level m_levels[kMaxLevels];
    int m_nCurrentSet = 0;
    bool m_bHavePrevious = false;
    RigidMotion m_last;                      // the previous frame's motion: the next one's guess
    std::unique_ptr<double[]> m_pResiduals;  // per selected pixel; NaN out of view
    std::unique_ptr<double[]> m_pScratch;    // for the median
    int m_nMaxPoints = 0;
    WorkerPool* m_pPool = nullptr;
    WorkerPool m_noPool;  // never started: runs every band on the caller
};

}  // namespace vstab
