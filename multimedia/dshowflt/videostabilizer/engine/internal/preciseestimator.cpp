#include "preciseestimator.h"

#include "engineallocation.h"
#include "precisemath.h"
#include "pyramidkernels.h"
#include "rowbands.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
constexpr int kSearchResidualCap = 64;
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
// Fewest rows, points or points per offset a band is given: below these a
// hand-off to another thread costs more than the work it takes.
constexpr int kMinPyramidBandRows = 16;
constexpr int kMinResidualBandPoints = 256;
constexpr int kMinSearchPoints = 256;
constexpr int kMinSelectBandCellRows = 4;
// Steps without scratch of their own take as many bands as the pool gives.
constexpr int kAnyBands = MaxRowBands(WorkerPool::kMaxThreads);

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

// Solves the symmetric n x n system (n = 2 or 3) a x = b by Cholesky; false
// when it is not positive definite.
bool SolveSymmetric(int n, double a[3][3], const double b[3], double x[3]) {
    double l[3][3] = {};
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
    double y[3];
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

bool PreciseMotionEstimator::Allocate(int width, int height, const RECT& roi, bool rotation, int quality,
                                      const KernelTable& kernels) {
    Free();
    m_greyRow = kernels.greyRow;
    m_reduceRow = kernels.reduceRow;
    m_nWidth = width;
    m_nHeight = height;
    m_rcRoi = roi;
    m_bRotation = rotation;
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
    m_pResiduals = NewArray<double>(static_cast<size_t>(std::max(m_nMaxPoints, 1)));
    m_pScratch = NewArray<double>(static_cast<size_t>(std::max(m_nMaxPoints, 1)));
    return m_pResiduals && m_pScratch;
}

void PreciseMotionEstimator::Free() {
    for (Level& level : m_levels) level = Level{};
    m_pResiduals.reset();
    m_pScratch.reset();
    m_nLevels = 0;
    m_nMaxPoints = 0;
    Reset();
}

void PreciseMotionEstimator::Reset() {
    m_bHavePrevious = false;
    m_last = RigidMotion{};
}

// The rows of each level in bands, as the classic pyramid: a reduced row
// that reads grey rows of two bands is done once both are.
void PreciseMotionEstimator::BuildPyramid(const unsigned char* frame, int stride) {
    for (int k = 0; k < m_nLevels; ++k) m_levels[k].images->SwapImages();
    int* base = m_levels[0].images->m_pCurrent->Data();
    WorkerPool& pool = Pool();
    const int w = m_rcRoi.right - m_rcRoi.left, h = m_rcRoi.bottom - m_rcRoi.top;
    if (m_nLevels >= 2) {
        int* const reduced = m_levels[1].images->m_pCurrent->Data();
        const int bands = RowBandCount(pool, h, 2 * kMinPyramidBandRows, kAnyBands);
        RunRowBands(pool, 0, h, 2 * kMinPyramidBandRows, kAnyBands, [&](int, int first, int end) {
            ExtractGreyAndReduceRows(frame, m_nHeight, stride, m_rcRoi, base, reduced, m_greyRow, m_reduceRow, first,
                                     end);
        });
        for (int band = 1; band < bands; ++band)
            ReduceAcross(base, w, h, reduced, m_reduceRow, RowBandStart(0, h, bands, band));
    } else {
        RunRowBands(pool, 0, h, 2 * kMinPyramidBandRows, kAnyBands, [&](int, int first, int end) {
            const RECT rows = {m_rcRoi.left, m_rcRoi.bottom - end, m_rcRoi.right, m_rcRoi.bottom - first};
            ExtractGrey(frame, m_nHeight, stride, rows, base + static_cast<ptrdiff_t>(first) * w, m_greyRow);
        });
    }
    for (int k = 2; k < m_nLevels; ++k) {
        const GaussianPyramidCalcParams& below = *m_levels[k - 1].images;
        int* const out = m_levels[k].images->m_pCurrent->Data();
        RunRowBands(pool, 0, ReducedSize(below.m_nHeight), kMinPyramidBandRows, kAnyBands,
                    [&](int, int first, int end) {
                        ReduceLevelRows(below.m_pCurrent->Data(), below.m_nWidth, out, m_reduceRow, first, end);
                    });
    }
}

// Rows of cells in bands: each band writes its points from its first cell's
// place on, then the bands' points are moved together in band order, the
// order of one pass.
void PreciseMotionEstimator::SelectPoints(Level& level, Points& points) {
    int found[kAnyBands] = {};
    const int bands = RowBandCount(Pool(), level.cellsY, kMinSelectBandCellRows, kAnyBands);
    RunRowBands(Pool(), 0, level.cellsY, kMinSelectBandCellRows, kAnyBands, [&](int band, int first, int end) {
        found[band] = SelectPointsOfRows(level, points.data.get() + 4 * static_cast<ptrdiff_t>(first) * level.cellsX,
                                         first, end);
    });
    points.count = 0;
    for (int band = 0; band < bands; ++band) {
        const int first = RowBandStart(0, level.cellsY, bands, band);
        int* from = points.data.get() + 4 * static_cast<ptrdiff_t>(first) * level.cellsX;
        int* to = points.data.get() + 4 * static_cast<ptrdiff_t>(points.count);
        if (from != to) std::memmove(to, from, sizeof(int) * 4 * static_cast<size_t>(found[band]));
        points.count += found[band];
    }
}

int PreciseMotionEstimator::SelectPointsOfRows(const Level& level, int* out, int firstRow, int endRow) {
    const int w = level.images->m_nWidth;
    const int* image = level.images->m_pCurrent->Data();
    const int size = level.cellSize;
    // Large cells are sampled on every second pixel: a quarter of the reads
    // for nearly the same choice.
    const int step = size >= 8 ? 2 : 1;
    int count = 0;
    for (int cy = firstRow; cy < endRow; ++cy) {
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
    BuildPyramid(frame, stride);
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
        return true;
    }
    // The search looks for a translation; the angle starts from none.
    double angle = 0.0;
    double tx = m_last.dx / top.scale, ty = m_last.dy / top.scale;
    SearchTranslation(top, top.points[previousSet], tx, ty);
    for (int k = coarsest; k >= m_nFinest; --k) {
        Refine(m_levels[k], m_levels[k].points[previousSet], k == m_nFinest, angle, tx, ty);
        if (k > m_nFinest) tx = tx * 2.0, ty = ty * 2.0;
    }
    const double scale = m_levels[m_nFinest].scale;
    motion = RigidMotion::FromAngle(angle, tx * scale, ty * scale);
    m_last = motion;
    return true;
}

void PreciseMotionEstimator::SearchTranslation(const Level& level, const Points& points, double& tx,
                                               double& ty) const {
    const int w = level.images->m_nWidth, h = level.images->m_nHeight;
    const long long guessX = RoundToInteger(tx), guessY = RoundToInteger(ty);
    if (std::llabs(guessX) > w || std::llabs(guessY) > h) return;
    // The guess wins ties: others must be strictly better.
    long long bestCost = TranslationCost(level, points, static_cast<int>(guessX), static_cast<int>(guessY));
    int bestX = static_cast<int>(guessX), bestY = static_cast<int>(guessY);
    // The costs of a square's offsets, one row of offsets per band, then the
    // best in the order of the rows: the choice of one pass.
    long long costs[(2 * kSingleLevelReach + 1) * (2 * kSingleLevelReach + 1)];
    WorkerPool& pool = const_cast<PreciseMotionEstimator*>(this)->Pool();
    const auto searchAround = [&](int centreX, int centreY, int radius) {
        const int side = 2 * radius + 1;
        const int bands = points.count >= kMinSearchPoints ? side : 1;
        pool.Run(bands, [&](int band) {
            for (int row = band; row < side; row += bands)
                for (int col = 0; col < side; ++col)
                    costs[row * side + col] =
                        TranslationCost(level, points, centreX - radius + col, centreY - radius + row);
        });
        for (int row = 0; row < side; ++row) {
            for (int col = 0; col < side; ++col) {
                const long long cost = costs[row * side + col];
                if (cost < bestCost) bestCost = cost, bestX = centreX - radius + col, bestY = centreY - radius + row;
            }
        }
    };
    searchAround(static_cast<int>(guessX), static_cast<int>(guessY), kSearchRadius);
    if (m_nLevels == 1) searchAround(0, 0, kSingleLevelReach);
    tx = bestX;
    ty = bestY;
}

long long PreciseMotionEstimator::TranslationCost(const Level& level, const Points& points, int ox, int oy) {
    const int w = level.images->m_nWidth, h = level.images->m_nHeight;
    const int* previous = level.images->m_pPrevious->Data();
    const int* current = level.images->m_pCurrent->Data();
    long long cost = 0;
    const int* p = points.data.get();
    for (int i = 0; i < points.count; ++i, p += 4) {
        const int x = p[0] + ox, y = p[1] + oy;
        if (x < 0 || y < 0 || x >= w || y >= h) {
            cost += kSearchResidualCap;
            continue;
        }
        const int residual =
            std::abs(current[static_cast<ptrdiff_t>(y) * w + x] - previous[static_cast<ptrdiff_t>(p[1]) * w + p[0]]);
        cost += std::min(residual, kSearchResidualCap);
    }
    return cost;
}

void PreciseMotionEstimator::Residuals(const Level& level, const Points& points, double sine, double cosine,
                                       double tx, double ty, double* residuals, int first, int end) {
    const int w = level.images->m_nWidth, h = level.images->m_nHeight;
    const int* previous = level.images->m_pPrevious->Data();
    const int* current = level.images->m_pCurrent->Data();
    const double cx = level.centreX, cy = level.centreY;
    const int* p = points.data.get() + 4 * static_cast<ptrdiff_t>(first);
    for (int i = first; i < end; ++i, p += 4) {
        const double X = p[0] - cx, Y = p[1] - cy;
        const double qx = (cosine * X - sine * Y) + cx + tx;
        const double qy = (sine * X + cosine * Y) + cy + ty;
        if (!(qx >= 0.0 && qy >= 0.0 && qx < w - 1 && qy < h - 1)) {
            residuals[i] = kOutOfView;
            continue;
        }
        residuals[i] = Bilinear(current, w, qx, qy) - previous[static_cast<ptrdiff_t>(p[1]) * w + p[0]];
    }
}

void PreciseMotionEstimator::Refine(const Level& level, const Points& points, bool finest, double& angle, double& tx,
                                    double& ty) {
    const int w = level.images->m_nWidth, h = level.images->m_nHeight;
    const double cx = level.centreX, cy = level.centreY;
    const double radius = 0.5 * std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
    const int parameters = m_bRotation ? 3 : 2;
    const int iterations = finest ? kFinestIterations : kCoarseIterations;
    double* residuals = m_pResiduals.get();
    for (int iteration = 0; iteration < iterations; ++iteration) {
        double sine, cosine;
        SinCos(angle, sine, cosine);
        // Residuals of the pixels whose warped position lies in the image:
        // each depends on its pixel alone, so bands of pixels give the same.
        RunRowBands(Pool(), 0, points.count, kMinResidualBandPoints, kAnyBands, [&](int, int first, int end) {
            Residuals(level, points, sine, cosine, tx, ty, residuals, first, end);
        });
        int inView = 0;
        for (int i = 0; i < points.count; ++i)
            if (residuals[i] != kOutOfView) m_pScratch[inView++] = std::fabs(residuals[i]);
        if (inView < kMinPointsInView) return;
        std::nth_element(m_pScratch.get(), m_pScratch.get() + inView / 2, m_pScratch.get() + inView);
        const double sigma = std::max(1.4826 * m_pScratch[inView / 2], kMinSigma);
        const double cutoff = kTukey * sigma;

        double a[3][3] = {}, b[3] = {};
        const int* p = points.data.get();
        for (int i = 0; i < points.count; ++i, p += 4) {
            const double r = residuals[i];
            if (!(std::fabs(r) < cutoff)) continue;  // out of view or an outlier
            const double u = r / cutoff;
            const double weight = (1.0 - u * u) * (1.0 - u * u);
            const double gx = 0.5 * p[2], gy = 0.5 * p[3];
            const double j[3] = {gx, gy, gy * (p[0] - cx) - gx * (p[1] - cy)};
            for (int row = 0; row < parameters; ++row) {
                const double wj = weight * j[row];
                for (int col = 0; col <= row; ++col) a[row][col] = a[row][col] + wj * j[col];
                b[row] = b[row] + wj * r;
            }
        }
        for (int row = 0; row < parameters; ++row)
            for (int col = row + 1; col < parameters; ++col) a[row][col] = a[col][row];
        double delta[3] = {0.0, 0.0, 0.0};
        if (!SolveSymmetric(parameters, a, b, delta)) return;
        // Inverse composition: the motion followed by the inverse of the step.
        angle = angle - delta[2];
        SinCos(angle, sine, cosine);
        tx = tx - (cosine * delta[0] - sine * delta[1]);
        ty = ty - (sine * delta[0] + cosine * delta[1]);
        const double step = std::fabs(delta[0]) + std::fabs(delta[1]) + std::fabs(delta[2]) * radius;
        if (step < kConvergedStep) return;
    }
}

}  // namespace vstab
