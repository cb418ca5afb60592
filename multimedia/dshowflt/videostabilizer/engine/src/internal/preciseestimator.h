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
#include "enginesettings.h"
#include "frameplanes.h"
#include "gaussianpyramidcalcparams.h"
#include "kerneltable.h"
#include "rankselection.h"
#include "rigidmotion.h"
#include "rollingshutter.h"

#include <limits>
#include <memory>

namespace vstab {

class WorkerPool;

class PreciseMotionEstimator {
public:
    static constexpr int kMaxLevels = 5;

    PreciseMotionEstimator() = default;
    PreciseMotionEstimator(const PreciseMotionEstimator&) = delete;
    PreciseMotionEstimator& operator=(const PreciseMotionEstimator&) = delete;

    // For width x height frames measured on `roi` (picture coordinates, valid
    // and non-empty). `model` is EngineSettings' motion model: translation,
    // with the angle, or with the angle and the scale; the quality
    // index 0..3 picks the finest level refined (0 and 1: full resolution,
    // 2: half, 3: quarter, as far as the pyramid reaches); the grey and
    // reduction row kernels are taken from `kernels`. False when memory ran
    // out.
    bool Allocate(int width, int height, const RECT& roi, int model, int quality, const KernelTable& kernels);
    void Free();
    // The engine's threads, which share the pyramid, the point selection,
    // the searches, the residuals with their medians and the normal sums
    // (without a pool the caller does them alone); the result is the same
    // for every thread count.
    void SharePool(WorkerPool* pool) { m_pPool = pool; }
    // The next frame starts a new stream.
    void Reset();

    // Reduces the newest frame (the engine's frame format) into the pyramid.
    // With a frame before it, sets `motion` to the motion from that frame to
    // this one (previous(p) ~ newest(motion(p)), about the frame centre) and
    // returns true.
    bool Push(const unsigned char* frame, int stride, RigidMotion& motion);
    // The same for a frame of any layout, read through `view` (GreyViewOf
    // with this estimator's region of interest).
    bool Push(const GreyView& view, RigidMotion& motion);

    // What Push found of the pair besides the motion: the newest frame does
    // not show the scene of the one before (a cut), and whether the motion
    // can be trusted.
    bool LastIsCut() const { return m_bLastCut; }
    bool LastIsTrusted() const { return m_bLastTrusted; }
    // Each pair also fits its bands of rows (a rolling shutter's measure);
    // LastBands is false for a pair without it.
    void MeasureBands(bool on) { m_bMeasureBands = on; }
    bool LastBands(BandFit& bands) const {
        bands = m_lastBands;
        return m_bHaveBands;
    }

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
        // The column and row (times kBlocks) of the coarsest level's blocks
        // that each column and row of this level lie in: BlockOf without
        // its divisions.
        std::unique_ptr<unsigned char[]> blockColumns, blockRows;
    };

    void BuildPyramid(const GreyView& view);
    // Runs task(band, from, to) over first .. end - 1 in bands of at least
    // minRows across the pool: bands write only their own entries.
    template <typename Task>
    void InBands(int first, int end, int minRows, Task&& task) const;
    // The rows of level 1 reduced from the grey rows passing through
    // m_pGreyBands, for a level 0 that no step reads.
    void ReduceWithoutLevel0(const GreyView& view);
    void ExtractAndReduceLevel0(const GreyView& view);
    void SelectPoints(Level& level, Points& points) const;
    // The points of cell rows first .. end - 1, written from `out` on; their count.
    int SelectCellRows(const Level& level, int first, int end, int* out) const;
    // Translation of the coarsest level found by whole-pixel search around `guess`.
    void SearchTranslation(const Level& level, const Points& points, double& tx, double& ty);
    // `count` points of `level` (four ints each) as TranslationCost reads
    // them, `bias` the frames' change of brightness; valid until the next call.
    const int* PrepareSearch(const Level& level, const int* points, int count, int bias);
    // Sum of the capped absolute residuals of `prepared` points at the
    // whole-pixel offset (ox, oy), the change of brightness taken out. Stops
    // early once the sum reaches `bound` (an offset that cannot beat a cost
    // found before it) and returns a partial sum of at least `bound` then.
    long long TranslationCost(const Level& level, const int* prepared, int count, int ox, int oy,
                              long long bound = std::numeric_limits<long long>::max()) const;
    // The mean change of grey level at `points` from the frame before to the newest.
    static int BrightnessChange(const Level& level, const Points& points);
    // Consensus over blocks of the coarsest level: each block of the frame
    // finds its own whole-pixel translation near (tx, ty); the translation
    // most blocks share replaces (tx, ty), and the points of the blocks that
    // disagree (a moving object) are dropped from every level's set
    // `set` before the fine steps.
    void RejectForeground(int set, double& tx, double& ty);
    // Marks also the blocks next to a foreground block (as m_outlierBlock).
    void WidenForeground(const bool* voting);
    // The block of the coarsest level's grid that pixel (x, y) of level k lies in.
    int BlockOf(int k, int x, int y) const;
    // Each level's blockColumns and blockRows; false when memory ran out.
    bool MapBlocks();
    // A level's estimate: tx and ty in its pixels.
    struct Pose {
        double angle = 0.0, tx = 0.0, ty = 0.0, scale = 1.0;
    };
    // Gauss-Newton refinement of `pose` on one level.
    void Refine(const Level& level, const Points& points, bool finest, Pose& pose);
    // Where `pose` carries a level's points into the newest image.
    struct Warp;
    static Warp WarpOf(const Level& level, const Pose& pose);
    // The residual of each of `points` at `pose` into m_pResiduals (the
    // median change of brightness taken out; kOutOfView where the warped
    // position left the image) and Tukey's cutoff for them; 0 when too few
    // are in view.
    double ResidualsAt(const Level& level, const Points& points, const Pose& pose) const;
    // The median of the `inView` residuals of m_pResiduals[0 .. count - 1]
    // not kOutOfView (of their absolute values with `absolute`) from what
    // the bands of a pass over them found.
    double MedianInView(const RankBand* bands, int count, int inView, bool absolute) const;
    // The Gauss-Newton normal equations of the residuals within `cutoff`,
    // Tukey-weighted, over the first `parameters` unknowns: sums of fixed
    // chunks of points, added up in chunk order.
    void NormalEquations(const Level& level, const Points& points, double cutoff, int parameters, double a[4][4],
                         double b[4]) const;
    // Drops from `points` those in a block that `drop` marks (level k's
    // pixels), keeping the others in order.
    void DropBlocks(int k, Points& points, const bool* drop) const;
    // Drops from level k's `points` the blocks where the pose leaves too many
    // outliers (a moving object the consensus did not catch whole); true if
    // any were dropped.
    bool DropDisagreeingBlocks(int k, Points& points, const Pose& pose);
    // How the pair agrees at `pose`: the share of the points in view whose
    // grey level, once the newest frame's gain and offset against the one
    // before are fitted out, is within kConsistentGrey; and that gain.
    struct Agreement {
        double share = 0.0;
        double gain = 1.0;
        int inView = 0;
    };
    Agreement Agree(const Level& level, const Points& points, const Pose& pose) const;
    void Classify(const Agreement& agreement);
    bool FitBandsOf(const Level& level, int set, const Pose& pose);

    int m_nWidth = 0, m_nHeight = 0;
    RECT m_rcRoi = {0, 0, 0, 0};
    int m_nModel = EngineSettings::kTranslation;
    GreyRowFn m_greyRow = nullptr;
    ReduceRowFn m_reduceRow = nullptr;
    SearchCostFn m_searchCost = SearchCostScalar;
    int m_nLevels = 0;
    int m_nFinest = 0;
    Level m_levels[kMaxLevels];
    int m_nCurrentSet = 0;
    bool m_bHavePrevious = false;
    RigidMotion m_last;                      // the previous frame's motion: the next one's guess
    bool m_bLastCut = false;
    bool m_bLastTrusted = true;
    double m_dTypicalShare = -1.0;  // negative: none yet in this shot
    std::unique_ptr<double[]> m_pResiduals;  // per selected pixel; kOutOfView out of view
    std::unique_ptr<double[]> m_pScratch;    // per selected pixel: the medians' kept values, other passes' scratch
    std::unique_ptr<double[]> m_pTerms;      // per selected pixel: its products in the normal equations
    std::unique_ptr<int[]> m_pBlockPoints;   // the coarsest level's points sorted by block
    std::unique_ptr<int[]> m_pSearchPoints;  // the points of the search running, prepared
    bool m_outlierBlock[64] = {};  // kBlocks x kBlocks
    bool m_bForeground = false;    // the consensus of the last pair found some
    int m_nMaxPoints = 0;
    bool m_bMeasureBands = false;
    bool m_bHaveBands = false;
    BandFit m_lastBands;
    WorkerPool* m_pPool = nullptr;
    std::unique_ptr<int[]> m_pGreyBands;  // kGreyBandRows rows of level 0 per band
};

}  // namespace vstab
