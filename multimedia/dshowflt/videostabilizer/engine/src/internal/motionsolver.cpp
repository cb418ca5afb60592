#include "motionsolver.h"

#include "normalsums.h"
#include "rotationkernels.h"
#include "rowbands.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>

namespace vstab {
namespace {

// 64-bit products and differences of the 3x3 inverse wrap around instead of
// overflowing.
inline int64_t WrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t WrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

double FiniteOrZero(double update) { return std::isfinite(update) ? update : 0.0; }

double LimitTranslation(double update) {
    update = FiniteOrZero(update);
    if (update > kMaxTranslationUpdate) return kMaxTranslationUpdate;
    if (update < -kMaxTranslationUpdate) return -kMaxTranslationUpdate;
    return update;
}

// The whole-pixel step: the update rounded away from zero.
int Step(int sign, double update) { return sign * static_cast<int>(std::ceil(std::fabs(update))); }

// The translation result of a level from its last iteration: at level 0 the
// last step rounded to the nearest pixel, higher up the position before the
// last step plus the real last update, truncated and doubled.
int LevelResult(int level, int position, int step, int sign, double update) {
    if (level == 0) return std::fabs(update - step) <= 0.5 ? position : position - sign;
    return 2 * static_cast<int>(std::trunc(static_cast<double>(position - step) + update));
}

// The translation sums of the positions a level has visited: an iteration
// that comes back to a position (the updates swing around the optimum)
// takes its sums from here instead of summing the level again.
class SummedPositions {
public:
    template <typename Sum>
    NormalSums At(int dx, int dy, Sum sum) {
        for (int i = 0; i < m_count; ++i)
            if (m_entries[i].dx == dx && m_entries[i].dy == dy) return m_entries[i].sums;
        const NormalSums sums = sum();
        if (m_count < kMaxIterations) m_entries[m_count++] = {dx, dy, sums};
        return sums;
    }

private:
    struct Entry {
        int dx, dy;
        NormalSums sums;
    };
    Entry m_entries[kMaxIterations];
    int m_count = 0;
};

// Fewest pixels a band of sums is given: a level smaller than this is summed
// on one thread. The sums do not depend on it.
constexpr int kMinTranslationBandPixels = 32768;
constexpr int kMinRotationBandPixels = 8192;

void AddSums(NormalSums& total, const NormalSums& s) {
    total.tt += s.tt, total.tx += s.tx, total.ty += s.ty, total.xx += s.xx, total.xy += s.xy, total.yy += s.yy;
    total.bt += s.bt, total.bx += s.bx, total.by += s.by;
}

void AddSums(CorrelationSums& total, const CorrelationSums& s) {
    total.count += s.count, total.p += s.p, total.c += s.c;
    total.pp += s.pp, total.cc += s.cc, total.pc += s.pc;
}

// The sums of rows first .. end - 1, rows(band, from, to, sums) adding those
// of a band: in bands across work's pool when it has one. The partial sums
// are integers, so the total is the same for every split.
template <typename Sums = NormalSums, typename Rows>
Sums SumInBands(const EstimationWork& work, int first, int end, int minRows, int maxBands, Rows rows) {
    Sums total;
    if (!work.pool) {
        rows(0, first, end, total);
        return total;
    }
    Sums partial[kMostRowBands];
    const int bands = end > first ? RowBandCount(*work.pool, end - first, minRows, maxBands) : 0;
    RunRowBands(*work.pool, first, end, minRows, maxBands, [&](int band, int from, int to) {
        Sums sums;
        rows(band, from, to, sums);
        partial[band] = sums;
    });
    for (int band = 0; band < bands; ++band) AddSums(total, partial[band]);
    return total;
}

}  // namespace

SumRegion RegionOfSums(int dx, int dy, int w, int h) {
    // The conditions of BuildMask on a mask without -1 entries, intersected
    // with the rows 1 .. h - 2 that the sums visit.
    const int64_t sx = dx > 0 ? 1 : -1;
    const int64_t sy = dy > 0 ? 1 : -1;
    const int64_t left = std::max<int64_t>(sx == 1 ? 2 : 0, -int64_t{dx} - sx);
    const int64_t right = std::min<int64_t>(sx == 1 ? w : w - 2, int64_t{w} - 1 - dx - sx);
    const int64_t top = std::max<int64_t>({1, sy == 1 ? 2 : 0, -int64_t{dy} - sy});
    const int64_t bottom = std::min<int64_t>({int64_t{h} - 1, sy == 1 ? h : h - 2, int64_t{h} - 1 - dy - sy});
    if (left >= right || top >= bottom) return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom)};
}

NormalSums AccumulateTranslation(const int* previous, const int* image, int dx, int dy, int w, int h,
                                 TranslationRowFn row) {
    NormalSums sums;
    const SumRegion r = RegionOfSums(dx, dy, w, h);
    const ptrdiff_t displacement = static_cast<ptrdiff_t>(dy) * w + dx;
    for (int y = r.top; y < r.bottom; ++y) {
        const ptrdiff_t i = static_cast<ptrdiff_t>(y) * w + r.left;
        row(previous + i, image + i + displacement, w, r.right - r.left, sums);
    }
    return sums;
}

namespace {

// AccumulateTranslation with its rows split across work's pool.
NormalSums AccumulateTranslationInBands(const int* previous, const int* image, int dx, int dy, int w, int h,
                                        const EstimationWork& work) {
    const SumRegion r = RegionOfSums(dx, dy, w, h);
    const ptrdiff_t displacement = static_cast<ptrdiff_t>(dy) * w + dx;
    const TranslationRowFn row = work.kernels->translationRow;
    const int minRows = std::max(1, kMinTranslationBandPixels / std::max(w, 1));
    return SumInBands(work, r.top, r.bottom, minRows, kMostRowBands, [&](int, int first, int end, NormalSums& sums) {
        for (int y = first; y < end; ++y) {
            const ptrdiff_t i = static_cast<ptrdiff_t>(y) * w + r.left;
            row(previous + i, image + i + displacement, w, r.right - r.left, sums);
        }
    });
}

// The rotation sums of the rows first .. end - 1 of region r. `image`,
// `derivative` and `mask` hold the level's rows from `origin` on.
void AccumulateRotationRows(const int* previous, const int* image, const int* derivative, const int* mask,
                            int origin, int dx, int dy, int w, const SumRegion& r, int first, int end,
                            RotationRowFn row, NormalSums& sums) {
    const ptrdiff_t displacement = static_cast<ptrdiff_t>(dy) * w + dx;
    // BuildMask tests the mask one pixel beyond the displaced one on each axis.
    const ptrdiff_t test = displacement + (dy > 0 ? w : -w) + (dx > 0 ? 1 : -1);
    for (int y = first; y < end; ++y) {
        const ptrdiff_t i = static_cast<ptrdiff_t>(y) * w + r.left;
        const ptrdiff_t inBand = static_cast<ptrdiff_t>(y - origin) * w + r.left;
        row(previous + i, image + (inBand + displacement), derivative + (inBand + displacement),
            mask + (inBand + test), w, r.right - r.left, sums);
    }
}

constexpr int kRowsPerBand = kRotationBandRows - 2;

}  // namespace

NormalSums AccumulateRotation(const int* previous, const int* image, const int* derivative, const int* mask, int dx,
                              int dy, int w, int h, RotationRowFn row) {
    NormalSums sums;
    const SumRegion r = RegionOfSums(dx, dy, w, h);
    AccumulateRotationRows(previous, image, derivative, mask, 0, dx, dy, w, r, r.top, r.bottom, row, sums);
    return sums;
}

namespace {

// Sums of rows first .. end - 1 of region r, rotating the rows they read
// into the work areas `band` (kRotationBandRows rows of w each); add(origin,
// from, to) adds those of rows from .. to - 1, the work areas holding the
// rotated rows from `origin` on.
template <typename AddRows>
void RotateRowsAndAdd(const int* current, double angle, int dy, int w, int h, int first, int end,
                      const EstimationWork& band, AddRows add) {
    // Sum row y reads the rotated rows y + dy - 1 .. y + dy + 1, which the
    // region keeps inside the image; no other row is needed. The band holds
    // rotated rows [origin, ready); the two rows that one band of sums shares
    // with the next move to its start instead of being rotated again.
    int origin = first + dy - 1, ready = origin;
    for (int y = first; y < end; y += kRowsPerBand) {
        const int stop = std::min(y + kRowsPerBand, end);
        const int lowest = y + dy - 1;
        if (lowest > origin) {
            const ptrdiff_t from = static_cast<ptrdiff_t>(lowest - origin) * w;
            const size_t kept = sizeof(int) * static_cast<size_t>(ready - lowest) * w;
            std::memmove(band.rotated, band.rotated + from, kept);
            std::memmove(band.derivative, band.derivative + from, kept);
            std::memmove(band.mask, band.mask + from, kept);
            origin = lowest;
        }
        const ptrdiff_t at = static_cast<ptrdiff_t>(ready - origin) * w;
        band.kernels->rotateAndDifferentiate(current, band.rotated + at, band.derivative + at, band.mask + at, w, h,
                                             angle, ready, stop + dy + 1);
        ready = stop + dy + 1;
        add(origin, y, stop);
    }
}

// The rotation sums of rows first .. end - 1 of region r, with the rotated
// rows in the work areas `band`.
void RotateAndAccumulateRows(const int* previous, const int* current, double angle, int dx, int dy, int w, int h,
                             const SumRegion& r, int first, int end, const EstimationWork& band, NormalSums& sums) {
    RotateRowsAndAdd(current, angle, dy, w, h, first, end, band, [&](int origin, int from, int to) {
        AccumulateRotationRows(previous, band.rotated, band.derivative, band.mask, origin, dx, dy, w, r, from, to,
                               band.kernels->rotationRow, sums);
    });
}

// The work areas of band `band` of a step.
EstimationWork BandAreas(const EstimationWork& work, int band, int w) {
    const ptrdiff_t offset = static_cast<ptrdiff_t>(band) * kRotationBandRows * w;
    EstimationWork areas = work;
    areas.mask += offset;
    areas.rotated += offset;
    areas.derivative += offset;
    return areas;
}

}  // namespace

NormalSums RotateAndAccumulate(const int* previous, const int* current, double angle, int dx, int dy, int w, int h,
                               const EstimationWork& work) {
    const SumRegion r = RegionOfSums(dx, dy, w, h);
    const int minRows = std::max(kRowsPerBand, kMinRotationBandPixels / std::max(w, 1));
    // A band's rows are rotated again where they border the next band's.
    return SumInBands(work, r.top, r.bottom, minRows, work.scratchBands,
                      [&](int band, int first, int end, NormalSums& sums) {
                          RotateAndAccumulateRows(previous, current, angle, dx, dy, w, h, r, first, end,
                                                  BandAreas(work, band, w), sums);
                      });
}

CorrelationSums CorrelateTranslation(const int* previous, const int* current, int dx, int dy, int w, int h,
                                     const EstimationWork& work) {
    const SumRegion r = RegionOfSums(dx, dy, w, h);
    const ptrdiff_t displacement = static_cast<ptrdiff_t>(dy) * w + dx;
    const int minRows = std::max(1, kMinTranslationBandPixels / std::max(w, 1));
    const CorrelationRowFn row = work.kernels->correlationRow;
    return SumInBands<CorrelationSums>(work, r.top, r.bottom, minRows, kMostRowBands,
                                       [&](int, int first, int end, CorrelationSums& sums) {
                                           for (int y = first; y < end; ++y) {
                                               const ptrdiff_t i = static_cast<ptrdiff_t>(y) * w + r.left;
                                               row(previous + i, current + i + displacement, r.right - r.left, sums);
                                           }
                                       });
}

CorrelationSums CorrelateRotation(const int* previous, const int* current, double angle, int dx, int dy, int w, int h,
                                  const EstimationWork& work) {
    const SumRegion r = RegionOfSums(dx, dy, w, h);
    const int groups =
        r.bottom > r.top ? (r.bottom - r.top + kRotationCorrelationPeriod - 1) / kRotationCorrelationPeriod : 0;
    const int minGroups = std::max(1, kMinRotationBandPixels / (kRowsPerBand * std::max(w, 1)));
    const ptrdiff_t displacement = static_cast<ptrdiff_t>(dy) * w + dx;
    // The mask is tested where AccumulateRotationRows tests it.
    const ptrdiff_t test = displacement + (dy > 0 ? w : -w) + (dx > 0 ? 1 : -1);
    // Bands of groups of rows: each group's first rows are rotated and summed.
    return SumInBands<CorrelationSums>(
        work, 0, groups, minGroups, work.scratchBands,
        [&](int band, int firstGroup, int endGroup, CorrelationSums& sums) {
            const EstimationWork areas = BandAreas(work, band, w);
            for (int g = firstGroup; g < endGroup; ++g) {
                const int first = r.top + g * kRotationCorrelationPeriod;
                const int end = std::min(first + kRowsPerBand, r.bottom);
                RotateRowsAndAdd(current, angle, dy, w, h, first, end, areas, [&](int origin, int from, int to) {
                    for (int y = from; y < to; ++y) {
                        const ptrdiff_t i = static_cast<ptrdiff_t>(y) * w + r.left;
                        const ptrdiff_t inBand = static_cast<ptrdiff_t>(y - origin) * w + r.left;
                        MaskedCorrelationRowScalar(previous + i, areas.rotated + (inBand + displacement),
                                                   areas.mask + (inBand + test), r.right - r.left, sums);
                    }
                });
            }
        });
}

bool SharesPicture(const CorrelationSums& s) {
    const double n = static_cast<double>(s.count);
    const double p = static_cast<double>(s.p), c = static_cast<double>(s.c);
    // n^2 times the covariance and the two variances.
    const double covariance = n * static_cast<double>(s.pc) - p * c;
    const double previousVariance = n * static_cast<double>(s.pp) - p * p;
    const double currentVariance = n * static_cast<double>(s.cc) - c * c;
    // correlation > k  <=>  covariance > 0 and covariance^2 > k^2 * both variances
    const double k = kMinPictureCorrelation;
    return covariance > 0.0 && covariance * covariance > ((k * k) * previousVariance) * currentVariance;
}

void Invert2x2(const int64_t sums[4], double out[4]) {
    const int64_t a = sums[0], b = sums[1], d = sums[3];
    out[0] = out[1] = out[2] = out[3] = 0.0;
    const bool row0Zero = a == 0 && b == 0;
    const bool row1Zero = b == 0 && d == 0;
    if (row0Zero && row1Zero) return;
    if (row1Zero) {
        out[0] = 1.0 / static_cast<double>(a);
        return;
    }
    if (row0Zero) {
        out[3] = 1.0 / static_cast<double>(d);
        return;
    }
    const double det = static_cast<double>(a) * static_cast<double>(d) - static_cast<double>(b) * static_cast<double>(b);
    if (det == 0.0) return;
    out[0] = static_cast<double>(d) / det;
    out[1] = out[2] = -static_cast<double>(b) / det;
    out[3] = static_cast<double>(a) / det;
}

namespace {

// Inverse of the symmetric matrix m restricted to the rows (and columns)
// listed in `rows`, divided by `scale`, written into out.
void InvertSubMatrix(const int64_t m[3][3], const int* rows, int count, double scale, double out[9]) {
    if (count == 1) {
        const int r = rows[0];
        out[r * 3 + r] = 1.0 / (static_cast<double>(m[r][r]) * scale);
        return;
    }
    const int i = rows[0], j = rows[1];
    const double p = static_cast<double>(m[i][i]);
    const double q = static_cast<double>(m[i][j]);
    const double r = static_cast<double>(m[j][j]);
    const double det = p * r - q * q;
    if (det == 0.0) return;
    out[i * 3 + i] = r / (det * scale);
    out[i * 3 + j] = out[j * 3 + i] = -q / (det * scale);
    out[j * 3 + j] = p / (det * scale);
}

void InvertFull(int64_t v, int64_t u, int64_t w, int64_t s, int64_t t, int64_t z, double scale, double out[9]) {
    // Matrix [[v, u, w], [u, s, t], [w, t, z]].
    const double det = static_cast<double>(z) * static_cast<double>(WrapMul(s, v)) +
                       static_cast<double>(WrapMul(t, u)) * static_cast<double>(w) +
                       static_cast<double>(WrapMul(w, u)) * static_cast<double>(t) -
                       static_cast<double>(WrapMul(s, w)) * static_cast<double>(w) -
                       static_cast<double>(WrapMul(t, t)) * static_cast<double>(v) -
                       static_cast<double>(WrapMul(z, u)) * static_cast<double>(u);
    if (det == 0.0) return;
    const double divisor = det * scale;
    auto cofactor = [divisor](int64_t a, int64_t b) { return static_cast<double>(WrapSub(a, b)) / divisor; };
    out[0] = cofactor(WrapMul(z, s), WrapMul(t, t));
    out[1] = out[3] = cofactor(WrapMul(t, w), WrapMul(z, u));
    out[2] = out[6] = cofactor(WrapMul(t, u), WrapMul(s, w));
    out[4] = cofactor(WrapMul(z, v), WrapMul(w, w));
    out[5] = out[7] = cofactor(WrapMul(w, u), WrapMul(t, v));
    out[8] = cofactor(WrapMul(s, v), WrapMul(u, u));
}

}  // namespace

void Invert3x3(const int64_t sums[6], double out[9]) {
    constexpr int64_t kScaleLimit = int64_t{1} << 31;
    int64_t values[6];
    std::memcpy(values, sums, sizeof(values));
    double scale = 1.0;
    bool large = false;
    for (int64_t value : values) large = large || value > kScaleLimit;
    if (large) {
        for (int64_t& value : values) value >>= 10;
        scale = 1024.0;
    }
    const int64_t v = values[0], u = values[1], w = values[2], s = values[3], t = values[4], z = values[5];
    const int64_t m[3][3] = {{v, u, w}, {u, s, t}, {w, t, z}};
    for (int k = 0; k < 9; ++k) out[k] = 0.0;

    int rows[3];
    int count = 0;
    for (int r = 0; r < 3; ++r) {
        if (m[r][0] != 0 || m[r][1] != 0 || m[r][2] != 0) rows[count++] = r;
    }
    if (count == 3) {
        InvertFull(v, u, w, s, t, z, scale, out);
    } else if (count > 0) {
        InvertSubMatrix(m, rows, count, scale, out);
    }
}

LevelMotion EstimateTranslation(const int* previous, const int* current, int w, int h, int level,
                                LevelMotion start, const EstimationWork& work) {
    SummedPositions summed;
    int dx = start.dx, dy = start.dy;
    int previousSx = 0, previousSy = 0, flips = 0;
    double ux = 0.0, uy = 0.0;
    int stepx = 0, stepy = 0, sx = 0, sy = 0;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        const NormalSums sums = summed.At(dx, dy, [&] {
            // Without rotation no pixel is masked: the sums cover a rectangle.
            return AccumulateTranslationInBands(previous, current, dx, dy, w, h, work);
        });
        const int64_t matrix[4] = {sums.xx, sums.xy, sums.xy, sums.yy};
        double q[4];
        Invert2x2(matrix, q);
        const double bx = static_cast<double>(sums.bx), by = static_cast<double>(sums.by);
        ux = LimitTranslation(-2.0 * (q[0] * bx + q[1] * by));
        uy = LimitTranslation(-2.0 * (q[2] * bx + q[3] * by));
        sx = (ux > 0) - (ux < 0);
        sy = (uy > 0) - (uy < 0);
        stepx = Step(sx, ux);
        stepy = Step(sy, uy);
        if (sx == -previousSx && sy == -previousSy) ++flips;
        dx += stepx;
        dy += stepy;
        previousSx = sx;
        previousSy = sy;
        if (flips == 2) break;
    }
    LevelMotion result;
    result.dx = LevelResult(level, dx, stepx, sx, ux);
    result.dy = LevelResult(level, dy, stepy, sy, uy);
    return result;
}

LevelMotion EstimateTranslationRotation(const int* previous, const int* current, int w, int h, int level,
                                        LevelMotion start, const EstimationWork& work) {
    int dx = start.dx, dy = start.dy;
    double t = start.angle, tBefore = t;
    int previousSt = 0, previousSx = 0, previousSy = 0, flips = 0;
    double ux = 0.0, uy = 0.0;
    int stepx = 0, stepy = 0, sx = 0, sy = 0;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        const NormalSums sums = RotateAndAccumulate(previous, current, t, dx, dy, w, h, work);
        const int64_t matrix[6] = {sums.tt, sums.tx, sums.ty, sums.xx, sums.xy, sums.yy};
        double q[9];
        Invert3x3(matrix, q);
        const double bt = static_cast<double>(sums.bt), bx = static_cast<double>(sums.bx),
                     by = static_cast<double>(sums.by);
        const double ut = FiniteOrZero(-2.0 * (q[0] * bt + q[1] * bx + q[2] * by));
        ux = LimitTranslation(-2.0 * (q[3] * bt + q[4] * bx + q[5] * by));
        uy = LimitTranslation(-2.0 * (q[6] * bt + q[7] * bx + q[8] * by));
        // In this model a zero update counts as negative.
        const int st = ut > 0 ? 1 : -1;
        sx = ux > 0 ? 1 : -1;
        sy = uy > 0 ? 1 : -1;
        stepx = Step(sx, ux);
        stepy = Step(sy, uy);
        if (st == -previousSt && sx == -previousSx && sy == -previousSy) ++flips;
        dx += stepx;
        dy += stepy;
        tBefore = t;
        t += ut;
        previousSt = st;
        previousSx = sx;
        previousSy = sy;
        if (flips == 2) break;
    }
    LevelMotion result;
    result.dx = LevelResult(level, dx, stepx, sx, ux);
    result.dy = LevelResult(level, dy, stepy, sy, uy);
    result.angle = level >= 2 ? 0.0 : (tBefore + t) / 2;
    return result;
}

}  // namespace vstab
