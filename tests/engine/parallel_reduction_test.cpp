// What the precise estimator reduces across the pool without depending on
// the thread count. The k-th smallest of a set that bands find in pieces
// (its medians): for every split of the set into bands, and for a window
// placed by a sample as the estimator places it, the whole range and
// windows that miss rank k, the selection either says it missed or gives
// std::nth_element's value, with the same bits for every split.
#include "engine_test_support.h"

#include "internal/rankselection.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace enginetest {
namespace {

enum class Fill { kRandom, kFewDistinct, kAllEqual, kSignedZeros, kAscending, kDescending };

struct RankCase {
    const char* name;
    Fill fill;
    int count;
    // Rank k as a share of the count (k = share * (count - 1)).
    double share;
};

void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

const RankCase kCases[] = {
    {"RandomMedian3000", Fill::kRandom, 3000, 0.5},
    {"RandomLowest3000", Fill::kRandom, 3000, 0.0},
    {"RandomHighest3000", Fill::kRandom, 3000, 1.0},
    {"FewDistinctMedian1000", Fill::kFewDistinct, 1000, 0.5},
    {"AllEqualMedian777", Fill::kAllEqual, 777, 0.5},
    {"SignedZerosMedian600", Fill::kSignedZeros, 600, 0.5},
    {"AscendingMedian513", Fill::kAscending, 513, 0.5},
    {"DescendingMedian512", Fill::kDescending, 512, 0.5},
    {"One", Fill::kRandom, 1, 0.0},
    {"TwoHighest", Fill::kRandom, 2, 1.0},
    {"EightMedian", Fill::kFewDistinct, 8, 0.5},
    {"RandomMedian100000", Fill::kRandom, 100000, 0.5},
};

std::vector<double> Values(const RankCase& c) {
    std::mt19937 random(12345u + static_cast<unsigned>(c.count));
    std::uniform_real_distribution<double> uniform(-500.0, 500.0);
    const double fewDistinct[] = {-2.0, 0.0, 1.0, 1.0, 1.0, 5.0, 1e300, -1e-300};
    std::vector<double> values(c.count);
    for (int i = 0; i < c.count; ++i) {
        switch (c.fill) {
            case Fill::kRandom:
                values[i] = uniform(random);
                break;
            case Fill::kFewDistinct:
                values[i] = fewDistinct[random() % 8];
                break;
            case Fill::kAllEqual:
                values[i] = 3.25;
                break;
            case Fill::kSignedZeros:
                values[i] = random() % 3 == 0 ? 0.0 : random() % 2 ? -0.0 : 1.0 - 2.0 * (i % 2);
                break;
            case Fill::kAscending:
                values[i] = i * 0.5;
                break;
            case Fill::kDescending:
                values[i] = -i * 0.5;
                break;
        }
    }
    return values;
}

// The windows a selection may be given: the sample's around rank k (as
// the estimator draws it), every value, and two that miss low and high.
std::vector<vstab::RankWindow> WindowsFor(const std::vector<double>& values, int k) {
    double sample[vstab::kRankSample];
    const int n = static_cast<int>(values.size());
    const int sampled = std::min(n, vstab::kRankSample);
    for (int s = 0; s < sampled; ++s) sample[s] = values[static_cast<size_t>(s) * n / sampled];
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const vstab::RankWindow low = {sorted.front(), sorted.front()}, high = {sorted.back(), sorted.back()};
    return {vstab::WindowAround(sample, sampled, static_cast<int>(static_cast<int64_t>(k) * sampled / n)),
            vstab::RankWindow{}, low, high};
}

// Band boundaries: one band, even splits, uneven ones with empty bands.
std::vector<std::vector<int>> SplitsOf(int n) {
    std::vector<std::vector<int>> splits = {{0, n}, {0, n / 2, n}, {0, n / 3, 2 * n / 3, n}, {0, 0, n, n}};
    std::vector<int> sixteen;
    for (int b = 0; b <= 16; ++b) sixteen.push_back(static_cast<int>(static_cast<int64_t>(n) * b / 16));
    splits.push_back(sixteen);
    splits.push_back({0, std::min(n, 1), std::min(n, 1), n});
    return splits;
}

class RankSelection : public testing::TestWithParam<RankCase> {};

TEST_P(RankSelection, GivesTheKthSmallestForEverySplitOrSaysTheWindowMissedIt) {
    const RankCase& c = GetParam();
    const std::vector<double> values = Values(c);
    const int k = static_cast<int>(c.share * (c.count - 1));
    std::vector<double> reference = values;
    std::nth_element(reference.begin(), reference.begin() + k, reference.end());
    const double expected = reference[k];
    for (const vstab::RankWindow& window : WindowsFor(values, k)) {
        SCOPED_TRACE(testing::Message() << "window " << window.low << " .. " << window.high);
        int below = 0, inside = 0;
        for (double v : values) below += v < window.low, inside += window.Holds(v);
        const bool holdsRank = below <= k && k < below + inside;
        bool first = true;
        double firstValue = 0.0;
        for (const std::vector<int>& split : SplitsOf(c.count)) {
            std::vector<double> gathered(values.size());
            std::vector<vstab::RankBand> bands(split.size() - 1);
            for (size_t b = 0; b + 1 < split.size(); ++b) {
                bands[b].values = gathered.data() + split[b];
                for (int i = split[b]; i < split[b + 1]; ++i) bands[b].Add(values[i], window);
            }
            double value = 0.0;
            const bool selected =
                vstab::SelectFromBands(bands.data(), static_cast<int>(bands.size()), k, gathered.data(), value);
            ASSERT_EQ(selected, holdsRank) << split.size() - 1 << " bands";
            if (!selected) continue;
            EXPECT_EQ(value, expected) << split.size() - 1 << " bands";
            if (first) firstValue = value, first = false;
            EXPECT_EQ(std::memcmp(&value, &firstValue, sizeof value), 0) << split.size() - 1 << " bands";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, RankSelection, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RankCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace enginetest
