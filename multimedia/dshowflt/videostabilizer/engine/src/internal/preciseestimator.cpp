#include "preciseestimator.h"

#include "engineallocation.h"
#include "precisemath.h"
#include "pyramidkernels.h"
#include "rowbands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace vstab {
namespace {

// Levels after the first stay at least this large in both dimensions, as
// the classic pyramid's.
constexpr int kMinLevelSize = 80;
// Pixels this close to a level's edge are never selected: their central
// differences need both neighbours.
constexpr int kBorder = 2;
// About this many pixels are selected per level, one per grid cell, cells at
// least kMinCell pixels wide.
constexpr int kTargetPoints = 3072;
constexpr int kMinCell = 4;
// A cell whose strongest squared central difference is below this holds no
// usable texture and gives no pixel.
constexpr int kMinSquaredDifference = 16;
// The whole-pixel search of the coarsest level, around the previous
// frame's motion, and the cap of one pixel's absolute residual in it.
constexpr int kSearchRadius = 4;
// Frames too small for a second level are searched at full resolution,
// where the radius above reaches only 4 pixels: there the search also covers
// this many pixels around no motion, since a shake that turns back from one
// frame to the next lies far from the guess.
constexpr int kSingleLevelReach = 16;
// Gauss-Newton: iteration limits, and the step below which it stops (pixels
// at the level's edge).
constexpr int kCoarseIterations = 8;
constexpr int kFinestIterations = 16;
constexpr double kConvergedStep = 0.002;
// Tukey's biweight: residuals beyond kTukey robust standard deviations get
// no weight; the deviation is 1.4826 times the median absolute residual but
// at least kMinSigma grey levels (of 0..1020).
constexpr double kTukey = 4.685;
constexpr double kMinSigma = 1.0;
// The residual of a pixel whose warped position left the image.
constexpr double kOutOfView = std::numeric_limits<double>::infinity();
// Fewer pixels in view than this leave the level's estimate as it came.
constexpr int kMinPointsInView = 8;
// The foreground consensus: kBlocks x kBlocks blocks of the coarsest level (fine enough that an object
// of 40 % of the frame covers fewer blocks than the rest wherever it lies),
// each with at least kMinBlockPoints points, search kBlockReach pixels around
// the whole frame's translation; a block more than kBlockAgreement pixels
// from the translation most blocks share is foreground. A consensus of
// fewer than kMinConsensus blocks changes nothing.
constexpr int kBlocks = 8;
static_assert(kBlocks * kBlocks <= 256, "a block index fits the maps' bytes");
constexpr int kMinBlockPoints = 8;
constexpr int kBlockReach = 3;
constexpr int kBlockAgreement = 1;
constexpr int kMinConsensus = 3;
// A block voting exactly the consensus counts twice, one a pixel off once:
// blocks of a plain wall tie between neighbouring offsets, and their
// scattered votes must not let a moving object's offset, a pixel from the
// wall's, win.
constexpr int kExactVote = 2;
constexpr int kNearVote = 1;
// When the consensus is a camera at rest and at least half of the voting
// blocks agree with it exactly, the blocks next to the foreground are dropped
// as well: an object covering part of a block pulls its vote by less than a
// pixel of this level but its strong texture still drags the fine steps.
// (A moving camera's blocks disagree at the frame's edges wherever the model
// misses a little of the motion, an unmodelled zoom say; dropping their
// neighbours there costs more than it gains.) At least kMinWidenedBlocks
// voting blocks must remain.
constexpr int kMinWidenedBlocks = 8;
// After the fine steps, where the consensus found foreground: a block of the
// finest level whose share of points beyond the robust cutoff exceeds
// kMaxBlockOutlierShare is dropped and the finest level refined again, as
// long as the blocks kept hold more points than those dropped.
constexpr double kMaxBlockOutlierShare = 0.1;
// A point agrees with the motion when its grey level, the pair's gain and
// offset fitted out, is within this many levels (of 0..1020), or within
// kConsistentSpread of the points' own spread in a picture of little
// contrast. A fitted gain below kMinFittedGain: the pictures do not
// correlate, no point agrees.
constexpr double kConsistentGrey = 24.0;
constexpr double kConsistentSpread = 0.5;
constexpr double kMinFittedGain = 0.25;
// A cut: fewer agreeing points than kCutShare and than kCutDrop times the
// shot's typical share (a running mean, rate kTypicalRate), with no jump of
// the mean brightness beyond kFlashGain (a flash or a fade step). A motion is
// doubted (untrusted) when the brightness jumped and fewer than kFlashShare
// points agree, or when the share fell below kDoubtDrop times the typical one.
constexpr double kCutShare = 0.2;
constexpr double kCutDrop = 0.35;
constexpr double kFlashGain = 0.25;
constexpr double kFlashShare = 0.8;
constexpr double kDoubtDrop = 0.3;
constexpr double kTypicalRate = 0.1;
// The fewest rows, cell rows, search rows, blocks and points a band of the
// pool is given: smaller steps stay on one thread, where waking the others
// would cost more than they save. None of them changes a result.
constexpr int kMinGreyBandRows = 32;
constexpr int kMinReduceBandRows = 16;
constexpr int kMinCellBandRows = 4;
constexpr int kMinSearchBandRows = 1;
constexpr int kMinBlockBand = 4;
constexpr int kMinPointBand = 256;
// Passes that do little per point (a subtraction, a comparison) share out
// only sets this large.
constexpr int kMinLightPointBand = 4096;
// The products one point adds to the normal equations: a 4 x 4 lower
// triangle and the right-hand side.
constexpr int kTermsPerPoint = 10 + 4;
// The medians of sets this large are selected from a window around them
// that a sample of the set places, instead of from the whole set.
constexpr int kMinNarrowed = 512;
constexpr int kMaxBands = MaxRowBands(WorkerPool::kMaxThreads);

int FinestForQuality(int quality, int levels) {
    const int wanted = quality == 2 ? 1 : quality == 3 ? 2 : 0;
    return std::min(wanted, levels - 1);
}

int CellSizeFor(int w, int h) {
    int size = kMinCell;
    while (static_cast<long long>((w - 2 * kBorder) / size) * ((h - 2 * kBorder) / size) > kTargetPoints) ++size;
    return size;
}

double Bilinear(const int* image, int w, double x, double y) {
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    const double fx = x - xi, fy = y - yi;
    const int* p = image + static_cast<ptrdiff_t>(yi) * w + xi;
    const double top = p[0] + fx * (p[1] - p[0]);
    const double bottom = p[w] + fx * (p[w + 1] - p[w]);
    return top + fy * (bottom - top);
}

// Solves the symmetric n x n system (n = 2 .. 4) a x = b by Cholesky; false
// when it is not positive definite.
bool SolveSymmetric(int n, double a[4][4], const double b[4], double x[4]) {
    double l[4][4] = {};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = a[i][j];
            for (int k = 0; k < j; ++k) sum = sum - l[i][k] * l[j][k];
            if (i == j) {
                if (!(sum > 0.0)) return false;
                l[i][i] = std::sqrt(sum);
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    }
    double y[4];
    for (int i = 0; i < n; ++i) {
        double sum = b[i];
        for (int k = 0; k < i; ++k) sum = sum - l[i][k] * y[k];
        y[i] = sum / l[i][i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double sum = y[i];
        for (int k = i + 1; k < n; ++k) sum = sum - l[k][i] * x[k];
        x[i] = sum / l[i][i];
    }
    return true;
}

}  // namespace

bool PreciseMotionEstimator::Allocate(int width, int height, const RECT& roi, int model, int quality,
                                      const KernelTable& kernels) {
    Free();
    m_greyRow = kernels.greyRow;
    m_reduceRow = kernels.reduceRow;
    m_searchCost = kernels.searchCost;
    m_nWidth = width;
    m_nHeight = height;
    m_rcRoi = roi;
    m_nModel = model;
    int w = roi.right - roi.left, h = roi.bottom - roi.top;
    // The frame centre in level-0 coordinates of the region (rows bottom-up
    // from memory row height - roi.bottom).
    const double centreX = (width - 1) / 2.0 - roi.left;
    const double centreY = (height - 1) / 2.0 - (height - roi.bottom);
    do {
        Level& level = m_levels[m_nLevels];
        level.images = NewObject<GaussianPyramidCalcParams>(w, h);
        if (!level.images || !level.images->IsAllocated()) return false;
        level.scale = 1 << m_nLevels;
        // Pixel p of level k lies on 6 (2^k - 1) + 2^k p of level 0.
        const double offset = 6.0 * (level.scale - 1);
        level.centreX = (centreX - offset) / level.scale;
        level.centreY = (centreY - offset) / level.scale;
        level.cellSize = CellSizeFor(w, h);
        level.cellsX = std::max(0, (w - 2 * kBorder) / level.cellSize);
        level.cellsY = std::max(0, (h - 2 * kBorder) / level.cellSize);
        const int capacity = level.cellsX * level.cellsY;
        for (Points& set : level.points) {
            set.data = NewArray<int>(4 * static_cast<size_t>(std::max(capacity, 1)));
            if (!set.data) return false;
        }
        m_nMaxPoints = std::max(m_nMaxPoints, capacity);
        ++m_nLevels;
        w = ReducedSize(w);
        h = ReducedSize(h);
    } while (m_nLevels < kMaxLevels && w >= kMinLevelSize && h >= kMinLevelSize);
    m_nFinest = FinestForQuality(quality, m_nLevels);
    if (!MapBlocks()) return false;
    if (m_nFinest > 0) {
        m_pGreyBands = NewArray<int>(static_cast<size_t>(roi.right - roi.left) * kGreyBandRows * kMaxBands);
        if (!m_pGreyBands) return false;
    }
    m_pResiduals = NewArray<double>(static_cast<size_t>(std::max(m_nMaxPoints, 1)));
    m_pScratch = NewArray<double>(static_cast<size_t>(std::max(m_nMaxPoints, 1)));
    m_pTerms = NewArray<double>(kTermsPerPoint * static_cast<size_t>(std::max(m_nMaxPoints, 1)));
    m_pBlockPoints = NewArray<int>(4 * static_cast<size_t>(std::max(m_nMaxPoints, 1)));
    m_pSearchPoints = NewArray<int>(kSearchPointInts * static_cast<size_t>(std::max(m_nMaxPoints, 1)));
    return m_pResiduals && m_pScratch && m_pTerms && m_pBlockPoints && m_pSearchPoints;
}

void PreciseMotionEstimator::Free() {
    for (Level& level : m_levels) level = Level{};
    m_pResiduals.reset();
    m_pScratch.reset();
    m_pTerms.reset();
    m_pBlockPoints.reset();
    m_pSearchPoints.reset();
    m_pGreyBands.reset();
    m_nLevels = 0;
    m_nMaxPoints = 0;
    Reset();
}

void PreciseMotionEstimator::Reset() {
    m_bHavePrevious = false;
    m_bLastCut = false;
    m_bLastTrusted = true;
    m_dTypicalShare = -1.0;
    m_last = RigidMotion{};
}

template <typename Task>
void PreciseMotionEstimator::InBands(int first, int end, int minRows, Task&& task) const {
    if (m_pPool)
        RunRowBands(*m_pPool, first, end, minRows, kMaxBands, task);
    else if (end > first)
        task(0, first, end);
}

struct PreciseMotionEstimator::Warp {
    const int* previous;
    const int* current;
    int w, h;
    double cx, cy;
    double scale, sine, cosine, tx, ty;

    // The newest image's grey level where point p (four ints) lands; false
    // where that lies out of view.
    bool Sample(const int* p, double& grey) const {
        const double X = p[0] - cx, Y = p[1] - cy;
        const double qx = scale * (cosine * X - sine * Y) + cx + tx;
        const double qy = scale * (sine * X + cosine * Y) + cy + ty;
        if (!(qx >= 0.0 && qy >= 0.0 && qx < w - 1 && qy < h - 1)) return false;
        grey = Bilinear(current, w, qx, qy);
        return true;
    }
    int Before(const int* p) const { return previous[static_cast<ptrdiff_t>(p[1]) * w + p[0]]; }
    double Residual(const int* p) const {
        double grey;
        return Sample(p, grey) ? grey - Before(p) : kOutOfView;
    }
};

PreciseMotionEstimator::Warp PreciseMotionEstimator::WarpOf(const Level& level, const Pose& pose) {
    Warp warp = {level.images->m_pPrevious->Data(),
                 level.images->m_pCurrent->Data(),
                 level.images->m_nWidth,
                 level.images->m_nHeight,
                 level.centreX,
                 level.centreY,
                 pose.scale,
                 0.0,
                 1.0,
                 pose.tx,
                 pose.ty};
    SinCos(pose.angle, warp.sine, warp.cosine);
    return warp;
}

void PreciseMotionEstimator::BuildPyramid(const GreyView& view) {
    for (int k = 0; k < m_nLevels; ++k) m_levels[k].images->SwapImages();
    if (m_nLevels >= 2 && m_nFinest > 0)
        ReduceWithoutLevel0(view);
    else
        ExtractAndReduceLevel0(view);
    for (int k = 2; k < m_nLevels; ++k) {
        const GaussianPyramidCalcParams& below = *m_levels[k - 1].images;
        int* const out = m_levels[k].images->m_pCurrent->Data();
        InBands(0, ReducedSize(below.m_nHeight), kMinReduceBandRows, [&](int, int first, int end) {
            ReduceLevelRows(below.m_pCurrent->Data(), below.m_nWidth, out, m_reduceRow, first, end);
        });
    }
}

void PreciseMotionEstimator::ReduceWithoutLevel0(const GreyView& view) {
    const GaussianPyramidCalcParams& base = *m_levels[0].images;
    int* const reduced = m_levels[1].images->m_pCurrent->Data();
    const ptrdiff_t bandSize = static_cast<ptrdiff_t>(base.m_nWidth) * kGreyBandRows;
    InBands(0, ReducedSize(base.m_nHeight), kMinReduceBandRows, [&](int band, int first, int end) {
        ReduceGreyThroughBandRows(view.frame, m_nHeight, view.stride, view.roi, m_pGreyBands.get() + band * bandSize,
                                  reduced, view.greyRow, m_reduceRow, first, end);
    });
}

void PreciseMotionEstimator::ExtractAndReduceLevel0(const GreyView& view) {
    const GaussianPyramidCalcParams& base = *m_levels[0].images;
    const int w = base.m_nWidth, h = base.m_nHeight;
    int* const grey = base.m_pCurrent->Data();
    if (m_nLevels < 2) {
        InBands(0, h, kMinGreyBandRows, [&](int, int first, int end) {
            const RECT rows = {view.roi.left, view.roi.bottom - end, view.roi.right, view.roi.bottom - first};
            ExtractGrey(view.frame, m_nHeight, view.stride, rows, grey + static_cast<ptrdiff_t>(first) * w,
                        view.greyRow);
        });
        return;
    }
    int* const reduced = m_levels[1].images->m_pCurrent->Data();
    InBands(0, h, kMinGreyBandRows, [&](int, int first, int end) {
        ExtractGreyAndReduceRows(view.frame, m_nHeight, view.stride, view.roi, grey, reduced, view.greyRow, m_reduceRow,
                                 first, end);
    });
    // The reduced rows that read grey rows of two bands.
    const int bands = m_pPool ? RowBandCount(*m_pPool, h, kMinGreyBandRows, kMaxBands) : 1;
    for (int band = 1; band < bands; ++band)
        ReduceAcross(grey, w, h, reduced, m_reduceRow, RowBandStart(0, h, bands, band));
}

void PreciseMotionEstimator::SelectPoints(Level& level, Points& points) const {
    // Each band writes the points of its cell rows where they would start
    // with every cell giving one; the bands' runs are then closed up in
    // order, as one pass over the cells would have written them.
    struct Run {
        int firstCell = 0, count = 0;
    } runs[kMaxBands];
    InBands(0, level.cellsY, kMinCellBandRows, [&](int band, int first, int end) {
        runs[band].firstCell = first * level.cellsX;
        runs[band].count = SelectCellRows(level, first, end, points.data.get() + 4 * runs[band].firstCell);
    });
    // Bands that did not run found nothing.
    points.count = 0;
    for (const Run& run : runs) {
        const int* from = points.data.get() + 4 * run.firstCell;
        int* to = points.data.get() + 4 * points.count;
        if (to != from) std::copy(from, from + 4 * run.count, to);
        points.count += run.count;
    }
}

int PreciseMotionEstimator::SelectCellRows(const Level& level, int first, int end, int* out) const {
    const int w = level.images->m_nWidth;
    const int* image = level.images->m_pCurrent->Data();
    const int size = level.cellSize;
    // Large cells are sampled on every second pixel: a quarter of the reads
    // for nearly the same choice.
    const int step = size >= 8 ? 2 : 1;
    int count = 0;
    for (int cy = first; cy < end; ++cy) {
        for (int cx = 0; cx < level.cellsX; ++cx) {
            int best = -1, bestX = 0, bestY = 0, bestGx = 0, bestGy = 0;
            const int x0 = kBorder + cx * size, y0 = kBorder + cy * size;
            for (int y = y0; y < y0 + size; y += step) {
                const int* row = image + static_cast<ptrdiff_t>(y) * w;
                for (int x = x0; x < x0 + size; x += step) {
                    const int gx = row[x + 1] - row[x - 1];
                    const int gy = row[x + w] - row[x - w];
                    const int strength = gx * gx + gy * gy;
                    if (strength > best) best = strength, bestX = x, bestY = y, bestGx = gx, bestGy = gy;
                }
            }
            if (best < kMinSquaredDifference) continue;
            out[0] = bestX, out[1] = bestY, out[2] = bestGx, out[3] = bestGy;
            out += 4;
            ++count;
        }
    }
    return count;
}

bool PreciseMotionEstimator::Push(const unsigned char* frame, int stride, RigidMotion& motion) {
    return Push(GreyView{frame, stride, m_rcRoi, m_greyRow}, motion);
}

bool PreciseMotionEstimator::Push(const GreyView& view, RigidMotion& motion) {
    m_bHaveBands = false;
    BuildPyramid(view);
    m_nCurrentSet ^= 1;
    for (int k = m_nFinest; k < m_nLevels; ++k) SelectPoints(m_levels[k], m_levels[k].points[m_nCurrentSet]);
    if (!m_bHavePrevious) {
        m_bHavePrevious = true;
        return false;
    }
    const int previousSet = m_nCurrentSet ^ 1;
    const int coarsest = m_nLevels - 1;
    const Level& top = m_levels[coarsest];
    // A picture without texture (a flat or black frame) tells nothing: no motion.
    if (top.points[previousSet].count < kMinPointsInView) {
        motion = RigidMotion{};
        m_last = motion;
        m_bLastCut = false;
        m_bLastTrusted = false;
        return true;
    }
    // The search looks for a translation; the angle and the scale start from none.
    Pose pose;
    pose.tx = m_last.dx / top.scale, pose.ty = m_last.dy / top.scale;
    SearchTranslation(top, top.points[previousSet], pose.tx, pose.ty);
    RejectForeground(previousSet, pose.tx, pose.ty);
    for (int k = coarsest; k >= m_nFinest; --k) {
        Refine(m_levels[k], m_levels[k].points[previousSet], k == m_nFinest, pose);
        if (k > m_nFinest) pose.tx = pose.tx * 2.0, pose.ty = pose.ty * 2.0;
    }
    Points& finest = m_levels[m_nFinest].points[previousSet];
    if (m_bForeground && DropDisagreeingBlocks(m_nFinest, finest, pose))
        Refine(m_levels[m_nFinest], finest, true, pose);
    const double toLevel0 = m_levels[m_nFinest].scale;
    motion = RigidMotion::FromAngleAndScale(pose.angle, pose.scale, pose.tx * toLevel0, pose.ty * toLevel0);
    m_last = motion;
    Classify(Agree(m_levels[m_nFinest], m_levels[m_nFinest].points[previousSet], pose));
    if (m_bLastCut) m_last = RigidMotion{};
    if (m_bMeasureBands && !m_bLastCut) m_bHaveBands = FitBandsOf(m_levels[m_nFinest], previousSet, pose);
    return true;
}

bool PreciseMotionEstimator::FitBandsOf(const Level& level, int set, const Pose& pose) {
    const BandLevel bands = {level.images->m_pPrevious->Data(),
                             level.images->m_pCurrent->Data(),
                             level.images->m_nWidth,
                             level.images->m_nHeight,
                             level.centreX,
                             level.centreY,
                             level.scale,
                             m_nHeight,
                             level.points[set].data.get(),
                             level.points[set].count};
    return FitBands(bands, {pose.angle, pose.scale, pose.tx, pose.ty}, m_pResiduals.get(), m_pScratch.get(),
                    m_lastBands);
}

void PreciseMotionEstimator::SearchTranslation(const Level& level, const Points& points, double& tx, double& ty) {
    const int w = level.images->m_nWidth, h = level.images->m_nHeight;
    const long long guessX = RoundToInteger(tx), guessY = RoundToInteger(ty);
    if (std::llabs(guessX) > w || std::llabs(guessY) > h) return;
    // The guess wins ties: others must be strictly better.
    const int bias = BrightnessChange(level, points);
    const int* prepared = PrepareSearch(level, points.data.get(), points.count, bias);
    long long bestCost =
        TranslationCost(level, prepared, points.count, static_cast<int>(guessX), static_cast<int>(guessY));
    int bestX = static_cast<int>(guessX), bestY = static_cast<int>(guessY);
    // The offsets' costs in bands of search rows, then compared in one order.
    long long costs[(2 * kSingleLevelReach + 1) * (2 * kSingleLevelReach + 1)];
    // Offsets of the search around the guess, once it is done: their costs
    // are no lower than the best, so a later search passes over them.
    bool guessSearched = false;
    const auto searchedAlready = [&](int ox, int oy) {
        return guessSearched && std::llabs(ox - guessX) <= kSearchRadius && std::llabs(oy - guessY) <= kSearchRadius;
    };
    const auto searchAround = [&](int centreX, int centreY, int radius) {
        const int side = 2 * radius + 1;
        // An offset whose cost reaches the lowest before it in its band (or
        // the best so far) cannot win: its cost is left partial.
        const long long before = bestCost;
        InBands(0, side, kMinSearchBandRows, [&](int, int first, int end) {
            long long bound = before;
            for (int row = first; row < end; ++row)
                for (int column = 0; column < side; ++column) {
                    long long& cost = costs[row * side + column];
                    const int ox = centreX - radius + column, oy = centreY - radius + row;
                    if (searchedAlready(ox, oy)) {
                        cost = std::numeric_limits<long long>::max();
                        continue;
                    }
                    cost = TranslationCost(level, prepared, points.count, ox, oy, bound);
                    bound = std::min(bound, cost);
                }
        });
        for (int row = 0; row < side; ++row) {
            for (int column = 0; column < side; ++column) {
                if (costs[row * side + column] < bestCost)
                    bestCost = costs[row * side + column], bestX = centreX - radius + column,
                    bestY = centreY - radius + row;
            }
        }
    };
    searchAround(static_cast<int>(guessX), static_cast<int>(guessY), kSearchRadius);
    guessSearched = true;
    if (m_nLevels == 1) searchAround(0, 0, kSingleLevelReach);
    tx = bestX;
    ty = bestY;
}

int PreciseMotionEstimator::BrightnessChange(const Level& level, const Points& points) {
    // The points' mean grey level against the newest frame's at the same
    // places: a shake of a few pixels hardly moves it, a flash does.
    const int w = level.images->m_nWidth;
    const int* previous = level.images->m_pPrevious->Data();
    const int* current = level.images->m_pCurrent->Data();
    long long sum = 0;
    const int* p = points.data.get();
    for (int i = 0; i < points.count; ++i, p += 4) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(p[1]) * w + p[0];
        sum += current[at] - previous[at];
    }
    return points.count > 0 ? static_cast<int>(sum / points.count) : 0;
}

const int* PreciseMotionEstimator::PrepareSearch(const Level& level, const int* points, int count, int bias) {
    PrepareSearchPoints(level.images->m_pPrevious->Data(), level.images->m_nWidth, points, count, bias,
                        m_pSearchPoints.get());
    return m_pSearchPoints.get();
}

long long PreciseMotionEstimator::TranslationCost(const Level& level, const int* prepared, int count, int ox, int oy,
                                                  long long bound) const {
    return m_searchCost(level.images->m_pCurrent->Data(), level.images->m_nWidth, level.images->m_nHeight, prepared,
                        count, ox, oy, bound);
}

void PreciseMotionEstimator::Refine(const Level& level, const Points& points, bool finest, Pose& pose) {
    const int w = level.images->m_nWidth, h = level.images->m_nHeight;
    const double radius = 0.5 * std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
    const int parameters = m_nModel == EngineSettings::kSimilarity           ? 4
                           : m_nModel == EngineSettings::kTranslationRotation ? 3
                                                                              : 2;
    const int iterations = finest ? kFinestIterations : kCoarseIterations;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const double cutoff = ResidualsAt(level, points, pose);
        if (!(cutoff > 0.0)) return;
        double a[4][4] = {}, b[4] = {};
        NormalEquations(level, points, cutoff, parameters, a, b);
        for (int row = 0; row < parameters; ++row)
            for (int col = row + 1; col < parameters; ++col) a[row][col] = a[col][row];
        double delta[4] = {0.0, 0.0, 0.0, 0.0};
        if (!SolveSymmetric(parameters, a, b, delta)) return;
        // Inverse composition: the motion followed by the inverse of the step
        // (a magnification 1 + delta[3]).
        pose.angle = pose.angle - delta[2];
        double sine, cosine;
        SinCos(pose.angle, sine, cosine);
        if (parameters == 4) {
            pose.scale = pose.scale / (1.0 + delta[3]);
            pose.tx = pose.tx - pose.scale * (cosine * delta[0] - sine * delta[1]);
            pose.ty = pose.ty - pose.scale * (sine * delta[0] + cosine * delta[1]);
        } else {
            pose.tx = pose.tx - (cosine * delta[0] - sine * delta[1]);
            pose.ty = pose.ty - (sine * delta[0] + cosine * delta[1]);
        }
        const double step =
            std::fabs(delta[0]) + std::fabs(delta[1]) + (std::fabs(delta[2]) + std::fabs(delta[3])) * radius;
        if (step < kConvergedStep) return;
    }
}

void PreciseMotionEstimator::NormalEquations(const Level& level, const Points& points, double cutoff, int parameters,
                                             double a[4][4], double b[4]) const {
    const double cx = level.centreX, cy = level.centreY;
    const double* residuals = m_pResiduals.get();
    double* terms = m_pTerms.get();
    // Each point's products on the pool; the sums then add them up in point
    // order on the caller, so that they are the same doubles as the serial
    // sums' whatever the thread count. A point that does not count adds
    // zeros, which leave a sum as it is.
    InBands(0, points.count, kMinPointBand, [&](int, int first, int end) {
        const int* p = points.data.get() + 4 * static_cast<ptrdiff_t>(first);
        for (int i = first; i < end; ++i, p += 4) {
            double* t = terms + kTermsPerPoint * static_cast<ptrdiff_t>(i);
            const double r = residuals[i];
            if (!(std::fabs(r) < cutoff)) {  // out of view or an outlier
                std::fill(t, t + kTermsPerPoint, 0.0);
                continue;
            }
            const double u = r / cutoff;
            const double weight = (1.0 - u * u) * (1.0 - u * u);
            const double gx = 0.5 * p[2], gy = 0.5 * p[3];
            const double j[4] = {gx, gy, gy * (p[0] - cx) - gx * (p[1] - cy), gx * (p[0] - cx) + gy * (p[1] - cy)};
            for (int row = 0; row < parameters; ++row) {
                const double wj = weight * j[row];
                for (int col = 0; col <= row; ++col) *t++ = wj * j[col];
                *t++ = wj * r;
            }
        }
    });
    for (int i = 0; i < points.count; ++i) {
        const double* t = terms + kTermsPerPoint * static_cast<ptrdiff_t>(i);
        for (int row = 0; row < parameters; ++row) {
            for (int col = 0; col <= row; ++col) a[row][col] = a[row][col] + *t++;
            b[row] = b[row] + *t++;
        }
    }
}

PreciseMotionEstimator::Agreement PreciseMotionEstimator::Agree(const Level& level, const Points& points,
                                                                const Pose& pose) const {
    const Warp warp = WarpOf(level, pose);
    // Two passes over the points in view: the least-squares gain and offset
    // (current ~ gain previous + offset), then the share within reach of it.
    double* before = m_pResiduals.get();
    double* after = m_pScratch.get();  // kOutOfView for a point out of view
    InBands(0, points.count, kMinPointBand, [&](int, int first, int end) {
        const int* p = points.data.get() + 4 * static_cast<ptrdiff_t>(first);
        for (int i = first; i < end; ++i, p += 4) {
            if (!warp.Sample(p, after[i])) {
                after[i] = kOutOfView;
                continue;
            }
            before[i] = warp.Before(p);
        }
    });
    // The sums in point order, as one thread would take them.
    Agreement agreement;
    double sa = 0, sb = 0, saa = 0, sab = 0;
    for (int i = 0; i < points.count; ++i) {
        if (after[i] == kOutOfView) continue;
        ++agreement.inView;
        sa = sa + before[i];
        sb = sb + after[i];
        saa = saa + before[i] * before[i];
        sab = sab + before[i] * after[i];
    }
    const int n = agreement.inView;
    if (n < kMinPointsInView) return agreement;
    const double meanA = sa / n, meanB = sb / n;
    const double varA = saa / n - meanA * meanA, cov = sab / n - meanA * meanB;
    const double gain = varA > 1.0 ? cov / varA : 1.0;
    const double offset = meanB - gain * meanA;
    const double reach = std::min(kConsistentGrey, kConsistentSpread * std::sqrt(std::max(varA, 0.0)));
    int agreeing[kMaxBands] = {};
    InBands(0, points.count, kMinLightPointBand, [&](int band, int first, int end) {
        int within = 0;
        for (int i = first; i < end; ++i)
            within += after[i] != kOutOfView && std::fabs(after[i] - (gain * before[i] + offset)) <= reach;
        agreeing[band] = within;
    });
    int agreeingTotal = 0;
    for (int count : agreeing) agreeingTotal += count;
    agreement.share = gain < kMinFittedGain ? 0.0 : static_cast<double>(agreeingTotal) / n;
    agreement.gain = meanA > 1.0 ? meanB / meanA : 1.0;
    return agreement;
}

void PreciseMotionEstimator::Classify(const Agreement& agreement) {
    // Measured on clips of each effect (share of agreeing points / gain):
    // a shaken camera 0.89-0.95 / 1.00, rolling shutter, a large object,
    // motion blur and an unmodelled zoom down to 0.29, a fade step 0.92+ /
    // up to 15 %, a flash 0.39-0.44 / 0.57-1.71, a cut 0.08 / 1.06.
    const bool brightnessJump = std::fabs(agreement.gain - 1.0) > kFlashGain;
    const double typical = m_dTypicalShare < 0.0 ? 1.0 : m_dTypicalShare;
    m_bLastCut = agreement.inView >= kMinPointsInView && !brightnessJump && agreement.share < kCutShare &&
                 agreement.share < kCutDrop * typical;
    m_bLastTrusted = !m_bLastCut && agreement.inView >= kMinPointsInView &&
                     !(brightnessJump && agreement.share < kFlashShare) && !(agreement.share < kDoubtDrop * typical);
    if (m_bLastCut)
        m_dTypicalShare = -1.0;
    else if (m_bLastTrusted)
        m_dTypicalShare = m_dTypicalShare < 0.0 ? agreement.share
                                                : m_dTypicalShare + kTypicalRate * (agreement.share - m_dTypicalShare);
}

void PreciseMotionEstimator::WidenForeground(const bool* voting) {
    bool widened[kBlocks * kBlocks] = {};
    int kept = 0;
    for (int b = 0; b < kBlocks * kBlocks; ++b) {
        const int bx = b % kBlocks, by = b / kBlocks;
        for (int ny = std::max(by - 1, 0); ny <= std::min(by + 1, kBlocks - 1); ++ny)
            for (int nx = std::max(bx - 1, 0); nx <= std::min(bx + 1, kBlocks - 1); ++nx)
                widened[b] = widened[b] || m_outlierBlock[ny * kBlocks + nx];
        kept += voting[b] && !widened[b];
    }
    if (kept >= kMinWidenedBlocks) std::copy(widened, widened + kBlocks * kBlocks, m_outlierBlock);
}

double PreciseMotionEstimator::ResidualsAt(const Level& level, const Points& points, const Pose& pose) const {
    const Warp warp = WarpOf(level, pose);
    double* residuals = m_pResiduals.get();
    double* scratch = m_pScratch.get();
    // A sample of the residuals in view places the windows of both medians.
    double sample[kRankSample];
    int sampled = 0;
    if (points.count >= kMinNarrowed)
        for (int s = 0; s < kRankSample; ++s) {
            const double r =
                warp.Residual(points.data.get() + 4 * (static_cast<int64_t>(s) * points.count / kRankSample));
            if (r != kOutOfView) sample[sampled++] = r;
        }
    const RankWindow around = WindowAround(sample, sampled, sampled / 2);
    RankBand found[kMaxBands];
    int inViewOfBand[kMaxBands] = {};
    // Each band counts in locals and stores them once: bands' counters
    // side by side would share cache lines.
    InBands(0, points.count, kMinPointBand, [&](int band, int first, int end) {
        RankBand mine;
        mine.values = scratch + first;
        int n = 0;
        const int* p = points.data.get() + 4 * static_cast<ptrdiff_t>(first);
        for (int i = first; i < end; ++i, p += 4) {
            residuals[i] = warp.Residual(p);
            if (residuals[i] == kOutOfView) continue;
            ++n;
            mine.Add(residuals[i], around);
        }
        found[band] = mine;
        inViewOfBand[band] = n;
    });
    int inView = 0;
    for (int count : inViewOfBand) inView += count;
    if (inView < kMinPointsInView) return 0.0;
    // A change of brightness (a flash, a fade) moves every residual alike:
    // their median is taken out before they weigh the pixels, then Tukey's
    // cutoff follows from the median absolute residual.
    const double brightness = MedianInView(found, points.count, inView, false);
    for (int s = 0; s < sampled; ++s) sample[s] = std::fabs(sample[s] - brightness);
    const RankWindow spread = WindowAround(sample, sampled, sampled / 2);
    RankBand deviations[kMaxBands];
    InBands(0, points.count, kMinLightPointBand, [&](int band, int first, int end) {
        RankBand mine;
        mine.values = scratch + first;
        for (int i = first; i < end; ++i) {
            if (residuals[i] == kOutOfView) continue;
            residuals[i] = residuals[i] - brightness;
            mine.Add(std::fabs(residuals[i]), spread);
        }
        deviations[band] = mine;
    });
    return kTukey * std::max(1.4826 * MedianInView(deviations, points.count, inView, true), kMinSigma);
}

double PreciseMotionEstimator::MedianInView(const RankBand* bands, int count, int inView, bool absolute) const {
    double median = 0.0;
    if (SelectFromBands(bands, kMaxBands, inView / 2, m_pScratch.get(), median)) return median;
    // The sample's window missed the median: every value in view then.
    const double* residuals = m_pResiduals.get();
    double* scratch = m_pScratch.get();
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (residuals[i] != kOutOfView) scratch[n++] = absolute ? std::fabs(residuals[i]) : residuals[i];
    std::nth_element(scratch, scratch + inView / 2, scratch + n);
    return scratch[inView / 2];
}

bool PreciseMotionEstimator::DropDisagreeingBlocks(int k, Points& points, const Pose& pose) {
    const double cutoff = ResidualsAt(m_levels[k], points, pose);
    if (!(cutoff > 0.0)) return false;
    const double* residuals = m_pResiduals.get();
    struct BlockCounts {
        int inBlock[kBlocks * kBlocks] = {};
        int outliers[kBlocks * kBlocks] = {};
    } counts[kMaxBands];
    InBands(0, points.count, kMinPointBand, [&](int band, int first, int end) {
        BlockCounts mine;
        const int* p = points.data.get() + 4 * static_cast<ptrdiff_t>(first);
        for (int i = first; i < end; ++i, p += 4) {
            if (residuals[i] == kOutOfView) continue;
            const int b = BlockOf(k, p[0], p[1]);
            ++mine.inBlock[b];
            mine.outliers[b] += !(std::fabs(residuals[i]) < cutoff);
        }
        counts[band] = mine;
    });
    bool drop[kBlocks * kBlocks] = {};
    int kept = 0, dropped = 0;
    for (int b = 0; b < kBlocks * kBlocks; ++b) {
        int inBlock = 0, outliers = 0;
        for (const BlockCounts& band : counts) inBlock += band.inBlock[b], outliers += band.outliers[b];
        drop[b] = outliers > kMaxBlockOutlierShare * inBlock;
        (drop[b] ? dropped : kept) += inBlock;
    }
    if (dropped == 0 || kept <= dropped) return false;
    DropBlocks(k, points, drop);
    return true;
}

void PreciseMotionEstimator::DropBlocks(int k, Points& points, const bool* drop) const {
    // Each band closes up its own points, then the bands' runs are closed up
    // in order, as one pass over the points would have left them.
    struct Run {
        int first = 0, count = 0;
    } runs[kMaxBands];
    InBands(0, points.count, kMinPointBand, [&](int band, int first, int end) {
        int* out = points.data.get() + 4 * static_cast<ptrdiff_t>(first);
        const int* in = out;
        int n = 0;
        for (int i = first; i < end; ++i, in += 4) {
            if (drop[BlockOf(k, in[0], in[1])]) continue;
            if (out != in) std::copy(in, in + 4, out);
            out += 4;
            ++n;
        }
        runs[band] = {first, n};
    });
    // Bands that did not run kept nothing.
    int count = 0;
    for (const Run& run : runs) {
        const int* from = points.data.get() + 4 * static_cast<ptrdiff_t>(run.first);
        int* to = points.data.get() + 4 * static_cast<ptrdiff_t>(count);
        if (to != from) std::copy(from, from + 4 * run.count, to);
        count += run.count;
    }
    points.count = count;
}

int PreciseMotionEstimator::BlockOf(int k, int x, int y) const {
    return m_levels[k].blockRows[y] + m_levels[k].blockColumns[x];
}

bool PreciseMotionEstimator::MapBlocks() {
    // Pixel p of level k lies on 6 (2^k - 1) + 2^k p of level 0.
    const int top = m_nLevels - 1;
    const GaussianPyramidCalcParams& coarsest = *m_levels[top].images;
    const auto blockOf = [&](int k, int p, int coarsestSize) {
        const int offset = 6 * ((1 << top) - (1 << k));  // level-0 pixels between the two levels' origins
        const int pc = ((p << k) - offset) >> top;
        return std::clamp(pc * kBlocks / std::max(coarsestSize, 1), 0, kBlocks - 1);
    };
    for (int k = 0; k < m_nLevels; ++k) {
        Level& level = m_levels[k];
        const int w = level.images->m_nWidth, h = level.images->m_nHeight;
        level.blockColumns = NewArray<unsigned char>(static_cast<size_t>(w));
        level.blockRows = NewArray<unsigned char>(static_cast<size_t>(h));
        if (!level.blockColumns || !level.blockRows) return false;
        for (int x = 0; x < w; ++x)
            level.blockColumns[x] = static_cast<unsigned char>(blockOf(k, x, coarsest.m_nWidth));
        for (int y = 0; y < h; ++y)
            level.blockRows[y] = static_cast<unsigned char>(kBlocks * blockOf(k, y, coarsest.m_nHeight));
    }
    return true;
}

void PreciseMotionEstimator::RejectForeground(int set, double& tx, double& ty) {
    const int top = m_nLevels - 1;
    const Level& level = m_levels[top];
    const Points& points = level.points[set];
    // The points sorted by block (a counting sort, stable).
    int start[kBlocks * kBlocks + 1] = {};
    const int* p = points.data.get();
    for (int i = 0; i < points.count; ++i, p += 4) ++start[BlockOf(top, p[0], p[1]) + 1];
    for (int b = 0; b < kBlocks * kBlocks; ++b) start[b + 1] += start[b];
    int fill[kBlocks * kBlocks];
    std::copy(start, start + kBlocks * kBlocks, fill);
    p = points.data.get();
    for (int i = 0; i < points.count; ++i, p += 4) std::copy(p, p + 4, m_pBlockPoints.get() + 4 * fill[BlockOf(top, p[0], p[1])]++);
    // Each block's own translation near the frame's.
    const int gx = static_cast<int>(RoundToInteger(tx)), gy = static_cast<int>(RoundToInteger(ty));
    int voteX[kBlocks * kBlocks], voteY[kBlocks * kBlocks];
    bool voting[kBlocks * kBlocks] = {};
    const int bias = BrightnessChange(level, points);
    const int* prepared = PrepareSearch(level, m_pBlockPoints.get(), points.count, bias);
    InBands(0, kBlocks * kBlocks, kMinBlockBand, [&](int, int firstBlock, int endBlock) {
        for (int b = firstBlock; b < endBlock; ++b) {
            const int count = start[b + 1] - start[b];
            if (count < kMinBlockPoints) continue;
            const int* block = prepared + kSearchPointInts * start[b];
            long long best = TranslationCost(level, block, count, gx, gy);
            voteX[b] = gx, voteY[b] = gy;
            for (int oy = gy - kBlockReach; oy <= gy + kBlockReach; ++oy)
                for (int ox = gx - kBlockReach; ox <= gx + kBlockReach; ++ox) {
                    const long long cost = TranslationCost(level, block, count, ox, oy, best);
                    if (cost < best) best = cost, voteX[b] = ox, voteY[b] = oy;
                }
            voting[b] = true;
        }
    });
    // The translation most blocks share (the frame's own wins ties).
    const auto agrees = [&](int b, int x, int y) {
        return voting[b] && std::abs(voteX[b] - x) <= kBlockAgreement && std::abs(voteY[b] - y) <= kBlockAgreement;
    };
    const auto support = [&](int x, int y) {
        int n = 0;
        for (int b = 0; b < kBlocks * kBlocks; ++b)
            if (agrees(b, x, y)) n += voteX[b] == x && voteY[b] == y ? kExactVote : kNearVote;
        return n;
    };
    int bestX = gx, bestY = gy, bestSupport = support(gx, gy);
    for (int b = 0; b < kBlocks * kBlocks; ++b) {
        if (!voting[b]) continue;
        const int n = support(voteX[b], voteY[b]);
        if (n > bestSupport) bestSupport = n, bestX = voteX[b], bestY = voteY[b];
    }
    for (bool& outlier : m_outlierBlock) outlier = false;
    m_bForeground = false;
    int agreeing = 0, exact = 0, voters = 0;
    for (int b = 0; b < kBlocks * kBlocks; ++b) {
        agreeing += agrees(b, bestX, bestY);
        exact += voting[b] && voteX[b] == bestX && voteY[b] == bestY;
        voters += voting[b];
    }
    if (agreeing < kMinConsensus) return;
    for (int b = 0; b < kBlocks * kBlocks; ++b) {
        m_outlierBlock[b] = voting[b] && !agrees(b, bestX, bestY);
        m_bForeground = m_bForeground || m_outlierBlock[b];
    }
    if (bestX == 0 && bestY == 0 && 2 * exact >= voters) WidenForeground(voting);
    tx = bestX;
    ty = bestY;
    // Every level's set without the foreground blocks' points.
    for (int k = m_nFinest; k < m_nLevels; ++k) DropBlocks(k, m_levels[k].points[set], m_outlierBlock);
}

}  // namespace vstab
