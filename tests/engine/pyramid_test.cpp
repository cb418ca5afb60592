// The grey-level pyramid: level sizes, grey extraction, the 5x5 reduction,
// the centre cut, and how the engine updates the levels per frame.
#include "engine_test_support.h"
#include "internal/gaussianpyramidcalcparams.h"
#include "internal/kerneltable.h"
#include "internal/pyramidkernels.h"

#include <string>
#include <vector>

namespace enginetest {
namespace {

// The kernels an engine initialized now would run.
const vstab::KernelTable kKernels = vstab::KernelTableFor(vstab::ActiveKernelTier());

// Lies far above 1020, the largest grey value, so a result written past the end of an output can't
// be mistaken for it.
constexpr int kSentinel = 0x7BADF00D;

// Grey image of `roi` (picture rows, top-down) of a bottom-up frame, computed
// straight from the bytes.
std::vector<int> GreyOf(const Frame& f, const RECT& roi) {
    // The rows keep their order in memory, so the result is bottom-up like the frame.
    std::vector<int> out;
    // Picture row y lies in memory row h - 1 - y, so the region's last picture row comes first.
    // For picture rows 10 to 49 of 480, m runs from 430 to 469.
    for (int m = f.h - roi.bottom; m < f.h - roi.top; ++m)
        for (int x = roi.left; x < roi.right; ++x) {
            const uint8_t* p = f.Px(x, m);
            // The bytes lie in the order blue, green, red. The sum isn't divided by 4, so greys
            // range from 0 to 4 * 255 = 1020.
            out.push_back(p[0] + p[1] + 2 * p[2]);
        }
    return out;
}

// Direct evaluation of the reduction: 5x5 weights around (6 + 2r, 6 + 2c).
std::vector<int> ReduceReference(const std::vector<int>& in, int w, int h) {
    // The weights add up to 1024 (52 + 256 + 408 + 256 + 52), which the shift by 10 below divides
    // out again.
    static const int K[5][5] = {{3, 13, 20, 13, 3},
                                {13, 64, 102, 64, 13},
                                {20, 102, 164, 102, 20},
                                {13, 64, 102, 64, 13},
                                {3, 13, 20, 13, 3}};
    // For w = 13 this gives 10 / 2 - 4 = 1 column, centred at 6 and reading 4 to 8. For w = 640 it
    // gives 314 columns, the last centred at 632 and reading up to 634. The size is worked out
    // without ReducedSize, so a disagreement between the two shows when the vectors are compared.
    const int ow = (w - 3) / 2 - 4, oh = (h - 3) / 2 - 4;
    std::vector<int> out(static_cast<size_t>(ow) * oh);
    for (int r = 0; r < oh; ++r)
        for (int c = 0; c < ow; ++c) {
            int sum = 0;
            for (int a = -2; a <= 2; ++a)
                for (int b = -2; b <= 2; ++b) sum += K[a + 2][b + 2] * in[(6 + 2 * r + a) * w + 6 + 2 * c + b];
            // The shift rounds down for negative sums too: a sum of -1 gives -1, where a division
            // by 1024 would give 0. A kernel must round the same way to match.
            out[r * ow + c] = sum >> 10;
        }
    return out;
}

// Runs ReduceLevel on an exactly sized input (so that a read beyond it is
// caught by the address sanitizer) into an output with sentinels behind it.
std::vector<int> Reduce(const std::vector<int>& in, int w, int h) {
    const size_t n = static_cast<size_t>(vstab::ReducedSize(w)) * vstab::ReducedSize(h);
    // The 16 extra elements are real storage, so a small overrun lands in them and can be reported
    // by index.
    std::vector<int> out(n + 16, kSentinel);
    vstab::ReduceLevel(in.data(), w, h, out.data(), kKernels.reduceRow);
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], kSentinel) << "write past the output at " << i;
    // Drops the sentinels so that callers can compare the whole vector, size included, with the
    // reference.
    out.resize(n);
    return out;
}

// 640, 314 and 151 are successive levels of one chain. 171 and 170 sit on both sides of the limit
// for a further level: (171 - 3) / 2 - 4 = 80, but 167 / 2 - 4 = 79. 13 is the smallest side that
// still gives one output pixel.
TEST(PyramidLevels, ReducedSize) {
    EXPECT_EQ(vstab::ReducedSize(640), 314);
    EXPECT_EQ(vstab::ReducedSize(314), 151);
    EXPECT_EQ(vstab::ReducedSize(171), 80);
    EXPECT_EQ(vstab::ReducedSize(170), 79);
    EXPECT_EQ(vstab::ReducedSize(13), 1);
}

// One region of interest with the width and height expected on each level. The number of pairs is
// also the expected level count.
struct LevelCase {
    const char* name;
    int frameW, frameH;
    RECT roi;
    std::vector<std::pair<int, int>> levels;
};

class PyramidLevels : public ::testing::TestWithParam<LevelCase> {};

// Level 0 has the size of the region, not of the frame: roi100 lies in a 300x250 frame but expects
// 100x100.
TEST_P(PyramidLevels, SizesFollowTheRegionOfInterest) {
    const LevelCase& c = GetParam();
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.w = c.frameW;
    cfg.h = c.frameH;
    cfg.fullRoi = false;
    cfg.roi = c.roi;
    ASSERT_TRUE(Init(k, cfg));
    // Has to stop the test on a mismatch, because the loop below asks the engine for as many
    // levels as the table lists.
    ASSERT_EQ(k.LevelCount(), static_cast<int>(c.levels.size()));
    for (size_t i = 0; i < c.levels.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(k.Level(i), nullptr);
        EXPECT_EQ(k.Level(i)->m_nWidth, c.levels[i].first);
        EXPECT_EQ(k.Level(i)->m_nHeight, c.levels[i].second);
    }
}

// Each further size follows from the one before by the reduction formula, for example 1080, 534,
// 261, 125. The chain ends when either side would fall below 80: 151x111 would give 74x50, so
// 640x480 stops at three levels. In roi_narrow_tall the width of 100 alone prevents a second
// level.
INSTANTIATE_TEST_SUITE_P(
    Table, PyramidLevels,
    ::testing::Values(
        LevelCase{"roi100", 300, 250, {10, 20, 110, 120}, {{100, 100}}},
        LevelCase{"roi200", 200, 200, {0, 0, 200, 200}, {{200, 200}, {94, 94}}},
        LevelCase{"roi640x480", 640, 480, {0, 0, 640, 480}, {{640, 480}, {314, 234}, {151, 111}}},
        LevelCase{"roi1920x1080", 1920, 1080, {0, 0, 1920, 1080},
                  {{1920, 1080}, {954, 534}, {471, 261}, {230, 125}}},
        LevelCase{"roi3840x2160", 3840, 2160, {0, 0, 3840, 2160},
                  {{3840, 2160}, {1914, 1074}, {951, 531}, {470, 260}, {229, 124}}},
        // the second level needs both sides of at least 171
        LevelCase{"roi171", 200, 200, {0, 0, 171, 171}, {{171, 171}, {80, 80}}},
        LevelCase{"roi170", 200, 200, {0, 0, 170, 170}, {{170, 170}}},
        LevelCase{"roi171x170", 200, 200, {0, 0, 171, 170}, {{171, 170}}},
        LevelCase{"roi_narrow_tall", 120, 2000, {0, 0, 100, 2000}, {{100, 2000}}}),
    [](const ::testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

// The last pixel has three different bytes, so swapped channels show up: 1 + 2 + 2 * 3 = 9, while
// the reverse order would give 3 + 2 + 2 * 1 = 7. With a single row, the vertical flip plays no
// part here.
TEST(ExtractGrey, BlueGreenPlusTwiceRed) {
    Frame f(6, 1);
    f.Set(0, 0, 255, 255, 255);  // white
    f.Set(1, 0, 0, 0, 255);      // red
    f.Set(2, 0, 0, 255, 0);      // green
    f.Set(3, 0, 255, 0, 0);      // blue
    f.Set(4, 0, 0, 0, 0);
    f.Set(5, 0, 1, 2, 3);
    std::vector<int> out(6 + 4, kSentinel);
    vstab::ExtractGrey(f.data(), 1, f.stride, RECT{0, 0, 6, 1}, out.data(), kKernels.greyRow);
    const int expected[] = {1020, 510, 255, 255, 0, 9};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    for (int i = 6; i < 10; ++i) EXPECT_EQ(out[i], kSentinel);
}

// firstMemoryRow is the memory row expected in output row 0. It equals h - roi.bottom, as in 480 -
// 50 = 430, and is written out in the table so that the test doesn't repeat the formula.
struct GreyCase {
    const char* name;
    int w, h;
    RECT roi;
    int firstMemoryRow;
};

class ExtractGreyRows : public ::testing::TestWithParam<GreyCase> {};

// Output rows follow memory order, so row j must match memory row firstMemoryRow + j. Random
// pixels make a shift by one row or column visible.
TEST_P(ExtractGreyRows, PictureRowsMapToMemoryRows) {
    const GreyCase& c = GetParam();
    Frame f(c.w, c.h);
    FillRandom(f, 11);
    const int rw = c.roi.right - c.roi.left, rh = c.roi.bottom - c.roi.top;
    std::vector<int> out(static_cast<size_t>(rw) * rh + 8, kSentinel);
    vstab::ExtractGrey(f.data(), c.h, f.stride, c.roi, out.data(), kKernels.greyRow);
    for (int j = 0; j < rh; ++j) {
        const int m = c.firstMemoryRow + j;
        for (int x = 0; x < rw; ++x) {
            const uint8_t* p = f.Px(c.roi.left + x, m);
            ASSERT_EQ(out[j * rw + x], p[0] + p[1] + 2 * p[2]) << "row " << j << " col " << x;
        }
    }
    for (size_t i = static_cast<size_t>(rw) * rh; i < out.size(); ++i) EXPECT_EQ(out[i], kSentinel);
}

// A region touching the top of the picture ends at the last memory row (36 to 39 of 40), and one
// touching the bottom starts at memory row 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractGreyRows,
    ::testing::Values(GreyCase{"band_10_50_of_480", 64, 480, {5, 10, 60, 50}, 430},
                      GreyCase{"whole_frame", 33, 21, {0, 0, 33, 21}, 0},
                      GreyCase{"top_rows", 17, 40, {3, 0, 9, 4}, 36},
                      GreyCase{"bottom_rows", 17, 40, {0, 37, 17, 40}, 0}),
    [](const ::testing::TestParamInfo<GreyCase>& i) { return std::string(i.param.name); });

TEST(ReduceLevel, MatchesTheFiveByFiveSum) {
    // 13x13 gives a single output pixel and 14x15 a 1x2 image, the smallest shapes. The last case
    // has negative inputs, so it also checks that negative sums are rounded down.
    struct Case {
        int w, h, lo, hi;
    } cases[] = {{13, 13, 0, 1020},   {14, 15, 0, 1020},  {27, 19, 0, 1020},
                 {100, 81, 0, 1020},  {171, 94, 0, 1020}, {40, 33, -1020, 1020}};
    // The fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        std::uniform_int_distribution<int> dist(c.lo, c.hi);
        std::vector<int> in(static_cast<size_t>(c.w) * c.h);
        for (int& v : in) v = dist(rng);
        EXPECT_EQ(Reduce(in, c.w, c.h), ReduceReference(in, c.w, c.h));
    }
}

TEST(ReduceLevel, ExtremeAndCheckerInputs) {
    // Worst cases for the sum: all 1020 with single zeros, and a checkerboard.
    const int w = 31, h = 29;
    // Every centre (6 + 2r, 6 + 2c) falls on a zero. The neighbours holding 1020 have weights 8 *
    // 13 + 4 * 102 = 512, so each output is 512 * 1020 >> 10 = 510.
    std::vector<int> in(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) in[y * w + x] = ((x + y) % 2) ? 1020 : 0;
    EXPECT_EQ(Reduce(in, w, h), ReduceReference(in, w, h));
    // The width of 31 is not a multiple of 7, so the zeros move sideways from row to row and meet
    // different weights.
    for (int i = 0; i < w * h; ++i) in[i] = (i % 7 == 0) ? 0 : 1020;
    EXPECT_EQ(Reduce(in, w, h), ReduceReference(in, w, h));
}

// Holds exactly because the weights add up to 1024: -7 * 1024 >> 10 is -7 again. A wrong weight
// would shift the level's brightness.
TEST(ReduceLevel, ConstantImageStaysConstant) {
    for (int value : {0, 1, 509, 1020, -7}) {
        SCOPED_TRACE(value);
        const int w = 40, h = 30;
        std::vector<int> in(w * h, value);
        std::vector<int> out = Reduce(in, w, h);
        // (40 - 3) / 2 - 4 = 14 columns and (30 - 3) / 2 - 4 = 9 rows.
        ASSERT_EQ(out.size(), 14u * 9u);
        for (int v : out) EXPECT_EQ(v, value);
    }
}

struct CutCase {
    int w, h;
};

class CentreCut : public ::testing::TestWithParam<CutCase> {};

// Each element holds its own index, so its value tells where it came from. The result must be
// packed with the new width as its row length. For 7x5 the cut is 3x2 with top = 1 and left = 2,
// so the first element must be 1 * 7 + 2 = 9.
TEST_P(CentreCut, MovesTheMiddleQuarterToTheStart) {
    const int w = GetParam().w, h = GetParam().h;
    Matrix<int> image(w, h);
    for (int i = 0; i < w * h; ++i) image.Data()[i] = i;
    vstab::CentreCut(image, w, h);
    const int w2 = w / 2, h2 = h / 2, top = (h - h2) / 2, left = (w - w2) / 2;
    EXPECT_EQ(image.m_nCols, w2);
    EXPECT_EQ(image.m_nRows, h2);
    for (int r = 0; r < h2; ++r)
        for (int c = 0; c < w2; ++c)
            ASSERT_EQ(image.Data()[r * w2 + c], (top + r) * w + left + c) << r << "," << c;
}

// Odd sides check the rounding of both the half size and the margins. 2x2 is the smallest case,
// where only element 0 remains.
INSTANTIATE_TEST_SUITE_P(Table, CentreCut,
                         ::testing::Values(CutCase{640, 480}, CutCase{7, 5}, CutCase{171, 201}, CutCase{13, 14},
                                           CutCase{2, 2}),
                         [](const ::testing::TestParamInfo<CutCase>& i) {
                             return CaseName(Field("w", i.param.w), Field("h", i.param.h));
                         });

TEST(CentreCut, Roi640x480TakesRows120To359Columns160To479) {
    Matrix<int> image(640, 480);
    // x stays below 1000, so each value can be read as row and column: 120160 is row 120, column
    // 160.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) image.Data()[y * 640 + x] = y * 1000 + x;
    vstab::CentreCut(image, 640, 480);
    EXPECT_EQ(image.Data()[0], 120 * 1000 + 160);
    EXPECT_EQ(image.Data()[319], 120 * 1000 + 479);
    EXPECT_EQ(image.Data()[239 * 320], 359 * 1000 + 160);
    EXPECT_EQ(image.Data()[239 * 320 + 319], 359 * 1000 + 479);
}

// The engine's per-frame update, seen through its levels.
TEST(UpdatePyramid, WhiteFrameIs1020OnEveryLevel) {
    // A white pixel has grey 1020, and weights that add up to 1024 carry this value unchanged
    // through the reductions.
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.w = 640;
    cfg.h = 480;
    ASSERT_TRUE(Init(k, cfg));
    Frame f(640, 480, 255);
    bool noOutput = false;
    ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
    ASSERT_EQ(k.LevelCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const Matrix<int>& cur = *k.Level(i)->m_pCurrent;
        const int n = k.Level(i)->m_nWidth * k.Level(i)->m_nHeight;
        int bad = 0;
        // Counts the wrong pixels so that a broken level gives one message instead of one for each
        // pixel.
        for (int j = 0; j < n; ++j) bad += cur.Data()[j] != 1020;
        EXPECT_EQ(bad, 0) << "level " << i;
    }
}

TEST(UpdatePyramid, LevelsHoldNewestAndPreviousFrame) {
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.w = 220;
    cfg.h = 260;
    cfg.fullRoi = false;
    // The 180x200 region reduces to 84x94, and a third level would be only 36 wide, so two levels
    // are expected. The offset within the frame also checks that the region's position is
    // respected.
    cfg.roi = RECT{8, 10, 8 + 180, 10 + 200};
    ASSERT_TRUE(Init(k, cfg));
    ASSERT_EQ(k.LevelCount(), 2);
    Frame a(220, 260), b(220, 260);
    FillRandom(a, 1);
    FillRandom(b, 2);
    const std::vector<int> greyA = GreyOf(a, cfg.roi), greyB = GreyOf(b, cfg.roi);
    bool noOutput;
    Frame f(220, 260);
    f.CopyFrom(a);
    ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
    // Overwrites the buffer of the first frame, so the previous image checked below can only come
    // from what the engine stored itself.
    f.CopyFrom(b);
    ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));

    const auto& level0 = *k.Level(0);
    std::vector<int> prev(level0.m_pPrevious->Data(), level0.m_pPrevious->Data() + greyA.size());
    std::vector<int> cur(level0.m_pCurrent->Data(), level0.m_pCurrent->Data() + greyB.size());
    EXPECT_EQ(prev, greyA);
    EXPECT_EQ(cur, greyB);

    const auto& level1 = *k.Level(1);
    // Level 1 is compared with the reduction of each frame's own grey image, so current and
    // previous have to change places on this level as well.
    std::vector<int> reducedB = ReduceReference(greyB, 180, 200);
    std::vector<int> reducedA = ReduceReference(greyA, 180, 200);
    EXPECT_EQ(std::vector<int>(level1.m_pCurrent->Data(), level1.m_pCurrent->Data() + reducedB.size()), reducedB);
    EXPECT_EQ(std::vector<int>(level1.m_pPrevious->Data(), level1.m_pPrevious->Data() + reducedA.size()),
              reducedA);
}

// Level 1 needs the full 640x480 image. If level 0 were cut first, level 1 would be built from the
// middle 320x240 pixels only and differ from the reference.
TEST(UpdatePyramid, QualityOneCutsLevelZeroAfterReducingTheWholeImage) {
    CStabilizeVideoKernel k;
    Config cfg;
    cfg.w = 640;
    cfg.h = 480;
    cfg.quality = 1;
    ASSERT_TRUE(Init(k, cfg));
    Frame f(640, 480);
    FillRandom(f, 5);
    const std::vector<int> grey = GreyOf(f, RECT{0, 0, 640, 480});
    bool noOutput;
    Frame work(640, 480);
    work.CopyFrom(f);
    ASSERT_TRUE(k.ProcessFrame(work.data(), &noOutput));

    const auto& level0 = *k.Level(0);
    EXPECT_EQ(level0.m_nWidth, 640);  // the nominal size stays
    EXPECT_EQ(level0.m_nHeight, 480);
    ASSERT_EQ(level0.m_pCurrent->m_nCols, 320);
    ASSERT_EQ(level0.m_pCurrent->m_nRows, 240);
    int bad = 0;
    // The cut starts at row (480 - 240) / 2 = 120 and column (640 - 320) / 2 = 160 of the full
    // grey image.
    for (int r = 0; r < 240; ++r)
        for (int c = 0; c < 320; ++c) bad += level0.m_pCurrent->Data()[r * 320 + c] != grey[(120 + r) * 640 + 160 + c];
    EXPECT_EQ(bad, 0);

    const std::vector<int> level1 = ReduceReference(grey, 640, 480);
    const auto& l1 = *k.Level(1);
    EXPECT_EQ(std::vector<int>(l1.m_pCurrent->Data(), l1.m_pCurrent->Data() + level1.size()), level1);

    // From the second frame on both images of level 0 are cut.
    work.CopyFrom(f);
    // level0 refers to the level and not to one of its images, so the checks below see the images
    // as they are after this call.
    ASSERT_TRUE(k.ProcessFrame(work.data(), &noOutput));
    EXPECT_EQ(level0.m_pPrevious->m_nCols, 320);
    EXPECT_EQ(level0.m_pPrevious->m_nRows, 240);
    EXPECT_EQ(level0.m_pCurrent->m_nCols, 320);
}

// Quality 2 and 3 with two levels or more estimate on level 1 and above:
// level 0 keeps no images, its grey rows pass through a band into level 1.
TEST(UpdatePyramid, QualityTwoAndThreeReduceLevelZeroWithoutStoringIt) {
    for (const int quality : {2, 3}) {
        SCOPED_TRACE(quality);
        CStabilizeVideoKernel k;
        Config cfg;
        // Odd sides make the reduction round: 643x481 gives 316x235, then 152x112, which makes
        // three levels.
        cfg.w = 643;
        cfg.h = 481;
        cfg.quality = quality;
        ASSERT_TRUE(Init(k, cfg));
        ASSERT_EQ(k.LevelCount(), 3);
        Frame f(643, 481);
        FillRandom(f, 13);
        const std::vector<int> grey = GreyOf(f, RECT{0, 0, 643, 481});
        bool noOutput;
        // The same picture goes in twice, so both the current and the previous image of level 1
        // must equal one reference.
        for (int t = 0; t < 2; ++t) {
            Frame work(643, 481);
            work.CopyFrom(f);
            ASSERT_TRUE(k.ProcessFrame(work.data(), &noOutput));
        }
        EXPECT_EQ(k.Level(0)->m_pCurrent, nullptr);
        EXPECT_EQ(k.Level(0)->m_pPrevious, nullptr);
        const std::vector<int> level1 = ReduceReference(grey, 643, 481);
        for (const Matrix<int>* image : {k.Level(1)->m_pCurrent.get(), k.Level(1)->m_pPrevious.get()})
            EXPECT_EQ(std::vector<int>(image->Data(), image->Data() + level1.size()), level1);
    }
}

// 640x480 has three levels, but quality 0 doesn't cut. The other cases have a side below 171 and
// so a single level, which must keep its full images at qualities 1 to 3. 170x300 shows that one
// short side is enough.
TEST(UpdatePyramid, NoCutOnOtherQualitiesOrASingleLevel) {
    struct Case {
        int w, h, quality;
    } cases[] = {{640, 480, 0}, {160, 160, 2}, {160, 160, 3}, {160, 160, 1}, {170, 300, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " q" << c.quality);
        CStabilizeVideoKernel k;
        Config cfg;
        cfg.w = c.w;
        cfg.h = c.h;
        cfg.quality = c.quality;
        ASSERT_TRUE(Init(k, cfg));
        Frame f(c.w, c.h);
        FillRandom(f, 9);
        bool noOutput;
        // Two frames are needed before the previous image can be checked. Only sizes are compared,
        // so the content of the second frame doesn't matter.
        for (int t = 0; t < 2; ++t) ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        EXPECT_EQ(k.Level(0)->m_pCurrent->m_nCols, c.w);
        EXPECT_EQ(k.Level(0)->m_pCurrent->m_nRows, c.h);
        EXPECT_EQ(k.Level(0)->m_pPrevious->m_nCols, c.w);
    }
}

}  // namespace
}  // namespace enginetest
