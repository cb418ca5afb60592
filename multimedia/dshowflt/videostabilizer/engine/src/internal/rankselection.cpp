#include "rankselection.h"

#include <algorithm>

namespace vstab {
namespace {

// Sample values on either side of `at` that the window takes in. The
// sample's rank of a median varies by sqrt(kRankSample) / 2 = 4 values: at
// 4 the window missed the median in about 30 % of the estimator's
// selections (each miss a selection from the whole set), at 8 in about 5 %,
// for a window of a quarter of the set.
constexpr int kWindowMargin = 8;

}  // namespace

RankWindow WindowAround(double* sample, int count, int at) {
    if (count <= 0) return RankWindow{};
    std::sort(sample, sample + count);
    at = std::clamp(at, 0, count - 1);
    return {sample[std::max(0, at - kWindowMargin)], sample[std::min(count - 1, at + kWindowMargin)]};
}

bool SelectFromBands(const RankBand* bands, int count, int k, double* gathered, double& value) {
    int below = 0, kept = 0;
    for (int band = 0; band < count; ++band) {
        below += bands[band].below;
        if (bands[band].kept == 0) continue;
        const double* from = bands[band].values;
        if (from != gathered + kept) std::copy(from, from + bands[band].kept, gathered + kept);
        kept += bands[band].kept;
    }
    if (k < below || k >= below + kept) return false;
    std::nth_element(gathered, gathered + (k - below), gathered + kept);
    value = gathered[k - below];
    return true;
}

}  // namespace vstab
