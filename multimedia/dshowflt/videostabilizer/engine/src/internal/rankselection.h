// The k-th smallest of a set of doubles whose values bands of the worker
// pool compute, each band a part of the set. A window of values where rank k
// is expected is drawn beforehand from a sample of the set; each band counts
// its values below the window and keeps those inside it, in its own order.
// The kept values, gathered in band order, then hold rank k at a known place
// unless the window missed it. The gathered values are the set's own in its
// own order whatever the split, so the selection gives the same value (bits
// included) for every thread count.
#pragma once

#include <limits>

namespace vstab {

// The most values a window's sample holds.
constexpr int kRankSample = 64;

// The values v with low <= v <= high (as operator< orders them).
struct RankWindow {
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();

    bool Below(double v) const { return v < low; }
    bool Holds(double v) const { return !(v < low) && !(v > high); }
};

// The window around the sample's `at`-th smallest, a few sample values to
// either side: rank k of a set whose sample is `sample` lies in it when
// `at` is about k * count / n. The sample (count values, none NaN) is
// reordered; an empty one gives every value.
RankWindow WindowAround(double* sample, int count, int at);

// What one band found of a set: how many of its values lay below the
// window, and those inside it, written from `values` on (which must have
// room for every value the band adds).
struct RankBand {
    int below = 0;
    int kept = 0;
    double* values = nullptr;

    // Without branches: about half of a set lies below a median's window,
    // in no order a branch predictor could follow. The value is written
    // whether kept or not, at most at the band's own next index.
    void Add(double v, const RankWindow& window) {
        below += window.Below(v);
        values[kept] = v;
        kept += window.Holds(v);
    }
};

// The k-th smallest (0-based, as std::nth_element puts at position k) of
// the set that bands[0 .. count - 1] found, in that order: their kept values
// are moved to the front of `gathered` (each band's values must lie at or
// after the front's end by then, as when every band writes from the index of
// its first element on) and reordered. False when rank k lies outside the
// window: then the whole set must be selected from.
bool SelectFromBands(const RankBand* bands, int count, int k, double* gathered, double& value);

}  // namespace vstab
