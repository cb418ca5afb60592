// How the stored settings configure the engine, and when.
#include "settings_test_support.h"

#include "debugassert.h"

namespace settingstest {
namespace {

// Drives settings through their put_ methods and then reads back from m_pKernel what the engine
// received. Configuration happens lazily: a setter only makes the engine out of date, and the next
// frame applies the change, or ConfigureKernel does when a test needs no picture. IsKernelCurrent
// shows which side of that step the object is on, and AutoReconnect decides whether a change
// counts at once. Tables of cases cover the normalizing of regions and margins on their way to the
// engine. The last tests compare the size GetOutputSize announces with the size the engine
// produces.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Every test gets a new fixture, so settings, engine and seed start afresh. AutoReconnect is on
// unless a test turns it off, which is why a put_ call is followed by a reconfiguration at the
// next frame.
class SettingsBindingTest : public SettingsFixture {
protected:
    // Runs one frame through m_spSettings and thereby triggers any configuration that is due. The
    // seed is raised before use, so the first frame has seed 1 and no two frames of a test share
    // one. Passing another size matters only where the engine is to be configured for it.
    FrameResult Frame(int width = kWidth, int height = kHeight) {
        TestFrame frame(width, height, ++m_nSeed);
        return Stabilize(m_spSettings.Get(), frame);
    }

    unsigned m_nSeed = 0;
};

TEST_F(SettingsBindingTest, TheFirstFrameConfiguresTheEngineOnce) {
    EXPECT_FALSE(m_spSettings->IsKernelCurrent());
    const FrameResult first = Frame();
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(m_pKernel->IsInitialized());
    EXPECT_EQ(m_pKernel->Width(), kWidth);
    EXPECT_EQ(m_pKernel->Height(), kHeight);
    EXPECT_TRUE(m_spSettings->IsKernelCurrent());
    Frame();
    EXPECT_TRUE(m_spSettings->IsKernelCurrent());
}

// No setter is called before the frame, so these are the values of an untouched store. The region
// is expected to be exactly the frame, 64 x 48, and both margins 0.
TEST_F(SettingsBindingTest, TheDefaultsReachTheEngine) {
    Frame();
    EXPECT_EQ(m_pKernel->Window(), 32);
    EXPECT_EQ(m_pKernel->Coefficients(), 0);
    EXPECT_EQ(m_pKernel->Quality(), 2);
    EXPECT_EQ(m_pKernel->Interpolation(), CStabilizeVideoKernel::kBilinear);
    EXPECT_EQ(m_pKernel->Clipping(), CStabilizeVideoKernel::kOutline);
    const RECT roi = m_pKernel->Roi();
    EXPECT_EQ(roi.right, kWidth);
    EXPECT_EQ(roi.bottom, kHeight);
    EXPECT_EQ(m_pKernel->MarginX(), 0);
    EXPECT_EQ(m_pKernel->MarginY(), 0);
}

TEST_F(SettingsBindingTest, WithAutoReconnectTheNextFrameReconfigures) {
    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_1);
    // Window 4 holds 4 / 2 + 1 frames: output from the third frame on.
    EXPECT_TRUE(Frame().noOutput);
    EXPECT_TRUE(Frame().noOutput);
    EXPECT_FALSE(Frame().noOutput);

    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_2);
    EXPECT_FALSE(m_spSettings->IsKernelCurrent());
    // The reconfigured engine starts its delay line again.
    EXPECT_TRUE(Frame().noOutput);
    // Level 2 gives a window of 8, which by the same rule holds 8 / 2 + 1 = 5 frames. The window
    // is read after the frame because the setter alone leaves the engine as it was.
    EXPECT_EQ(m_pKernel->Window(), 8);
    EXPECT_TRUE(m_spSettings->IsKernelCurrent());
}

TEST_F(SettingsBindingTest, WithoutAutoReconnectChangesWaitUntilItIsTurnedOn) {
    Frame();
    m_spSettings->put_AutoReconnect(VARIANT_FALSE);
    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_2);
    m_spSettings->put_BkFillColor(RGB(200, 100, 50));
    // Current here does not mean equal to the store: with AutoReconnect off, the two changes above
    // are held back and the engine keeps its window of 32.
    EXPECT_TRUE(m_spSettings->IsKernelCurrent());
    Frame();
    EXPECT_EQ(m_pKernel->Window(), 32);

    m_spSettings->put_AutoReconnect(VARIANT_TRUE);
    // Turning the flag on is itself enough to make the engine out of date; no setting has to be
    // put again. The next frame then applies both held-back changes together.
    EXPECT_FALSE(m_spSettings->IsKernelCurrent());
    Frame();
    EXPECT_EQ(m_pKernel->Window(), 8);
    EXPECT_EQ(m_pKernel->FillColorRef(), RGB(200, 100, 50));
    EXPECT_TRUE(m_spSettings->IsKernelCurrent());
}

TEST_F(SettingsBindingTest, ResetKernelUnconfiguresAndTheNextFrameConfiguresAfresh) {
    EXPECT_TRUE(m_spSettings->ResetKernel());  // harmless while unconfigured
    Frame();
    m_spSettings->put_AutoReconnect(VARIANT_FALSE);
    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_4);
    // The reset overrides the switched-off AutoReconnect: an unconfigured engine must be
    // configured by the next frame, and that reads the store as it is now. So the held-back level
    // 4 arrives as window 16, together with the new frame size.
    EXPECT_TRUE(m_spSettings->ResetKernel());
    EXPECT_FALSE(m_pKernel->IsInitialized());
    Frame(32, 16);
    EXPECT_EQ(m_pKernel->Window(), 16);
    EXPECT_EQ(m_pKernel->Width(), 32);
}

// The store accepts numbers outside the enumerations, and the engine falls back instead of
// failing: level 5 gives window 4, interpolation 7 gives bilinear. The clipping option is treated
// differently, as the next test shows.
TEST_F(SettingsBindingTest, UnsupportedValuesAreSettledByTheEngine) {
    m_spSettings->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(5));
    m_spSettings->put_InterpolationType(static_cast<qmvstab_InterpolationType>(7));
    EXPECT_TRUE(Frame().ok);
    EXPECT_EQ(m_pKernel->Window(), 4);
    EXPECT_EQ(m_pKernel->Interpolation(), CStabilizeVideoKernel::kBilinear);
}

TEST_F(SettingsBindingTest, AnUnknownClippingOptionFailsEveryFrameUntilCorrected) {
    // The report count is shared state, so it is cleared first; otherwise reports from earlier
    // code would spoil the exact count below.
    qdebug::ResetAssertionReports();
    m_spSettings->put_ClippingOption(static_cast<qmvstab_enumClippingOption>(3));
    for (int i = 0; i < 3; ++i) {
        const FrameResult result = Frame();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.noOutput);
        // A failed configuration leaves the engine out of date, so each further frame tries again.
        // That is what lets the corrected option below take effect without a ResetKernel.
        EXPECT_FALSE(m_spSettings->IsKernelCurrent());
    }
#ifndef NDEBUG
    // Each frame: the failed configuration, then the unconfigured engine.
    EXPECT_EQ(qdebug::AssertionReportCount(), 6);
    // The engine's report comes second in each frame, so it is the last one after three frames of
    // two reports. The comparison is exact, spaces included, so rewording or reformatting that
    // assertion breaks this test.
    EXPECT_STREQ(qdebug::LastAssertionExpression(), "m_pStabilizeVideoKernel->IsInitialized ( )");
#endif
    m_spSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    EXPECT_TRUE(Frame().ok);
    EXPECT_EQ(m_pKernel->Clipping(), CStabilizeVideoKernel::kCrop);
}

TEST_F(SettingsBindingTest, WithoutAStoreFramesReachAnUnconfiguredEngine) {
    ComPtr<CQMVStabilizeImpl> spBare = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr));
    TestFrame frame(kWidth, kHeight);
    const FrameResult result = Stabilize(spBare.Get(), frame);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.noOutput);
    EXPECT_FALSE(spBare->IsKernelCurrent());
}

TEST_F(SettingsBindingTest, ANullNoOutputPointerIsRefused) {
    TestFrame frame(kWidth, kHeight);
    // StabilizeFrame is called directly because Frame offers no way to pass a null pointer.
    EXPECT_FALSE(m_spSettings->StabilizeFrame(frame.Data(), kWidth, kHeight, nullptr));
}

// The region change is applied by the next frame without this flag taking part, so code must not
// wait for it to learn of a change; IsKernelCurrent answers that.
TEST_F(SettingsBindingTest, TheReconnectFlagIsNeverRaised) {
    m_spSettings->put_ROILeft(3);
    Frame();
    EXPECT_FALSE(m_spSettings->IsReconnectPending());
    m_spSettings->ClearReconnectPending();
    EXPECT_FALSE(m_spSettings->IsReconnectPending());
}

// The region of interest as the engine receives it.
struct RoiCase {
    const char* name;
    bool enabled;
    RECT stored;
    int width, height;
    // Right and bottom are exclusive, so {0, 0, 640, 480} is the whole frame. Not compared when
    // passThrough is set.
    RECT expected;
    bool passThrough;
};

// An empty region is widened to one pixel by moving its left or top edge back: 30 to 30 becomes 29
// to 30. At 0 there is no room to go back, so the right edge moves and 0 to 0 becomes 0 to 1.
// Edges beyond the frame are cut, 10000 to 640, but a region starting at 700 has nothing left and
// turns into pass-through.
const RoiCase kRoiCases[] = {
    {"DisabledIsTheWholeFrame", false, {10, 10, 20, 20}, 640, 480, {0, 0, 640, 480}, false},
    {"DefaultsAreTheWholeFrame", true, {0, 0, 10000, 10000}, 640, 480, {0, 0, 640, 480}, false},
    {"ReversedEdgesAreSwapped", true, {50, 0, 20, 480}, 640, 480, {20, 0, 50, 480}, false},
    {"ZeroWidthAtZeroGrowsRight", true, {0, 0, 0, 480}, 640, 480, {0, 0, 1, 480}, false},
    {"ZeroWidthInsideGrowsLeft", true, {30, 0, 30, 480}, 640, 480, {29, 0, 30, 480}, false},
    {"NegativeValuesBecomeZero", true, {-5, -7, 100, 90}, 640, 480, {0, 0, 100, 90}, false},
    {"ZeroHeightInsideGrowsUp", true, {0, 40, 640, 40}, 640, 480, {0, 39, 640, 40}, false},
    {"WhollyOutsideIsPassThrough", true, {700, 0, 800, 480}, 640, 480, {0, 0, 0, 0}, true},
};

// GoogleTest finds this overload through the namespace of RoiCase and prints the name for a
// failing case instead of the raw bytes.
void PrintTo(const RoiCase& c, std::ostream* os) { *os << c.name; }

class RoiBindingTest : public SettingsBindingTest, public testing::WithParamInterface<RoiCase> {};

TEST_P(RoiBindingTest, ReachesTheEngineNormalized) {
    const RoiCase& c = GetParam();
    m_spSettings->put_ROIEnabled(c.enabled ? VARIANT_TRUE : VARIANT_FALSE);
    m_spSettings->put_ROILeft(c.stored.left);
    m_spSettings->put_ROITop(c.stored.top);
    m_spSettings->put_ROIRight(c.stored.right);
    m_spSettings->put_ROIBottom(c.stored.bottom);
    // Configures for 640 x 480 directly, so no frame of that size has to be made.
    ASSERT_TRUE(m_spSettings->ConfigureKernel(c.width, c.height));
    ASSERT_TRUE(m_pKernel->IsInitialized());
    EXPECT_EQ(m_pKernel->IsPassThrough(), c.passThrough);
    if (c.passThrough) return;  // a pass-through engine keeps no region
    const RECT roi = m_pKernel->Roi();
    EXPECT_EQ(roi.left, c.expected.left);
    EXPECT_EQ(roi.top, c.expected.top);
    EXPECT_EQ(roi.right, c.expected.right);
    EXPECT_EQ(roi.bottom, c.expected.bottom);
}

// The case name becomes part of the test name, so it must be unique within the table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Regions, RoiBindingTest, testing::ValuesIn(kRoiCases),
                         [](const testing::TestParamInfo<RoiCase>& info) { return std::string(info.param.name); });

// The crop margins as the engine receives them.
struct MarginCase {
    const char* name;
    bool cropEnabled;
    long lr, tb;
    int expectedX, expectedY;
};

// The limits are 0 and half the size less one: 640 / 2 - 1 = 319 and 480 / 2 - 1 = 239. Thus 400
// becomes 319 and -5 becomes 0, and at least two pixels remain between the margins.
const MarginCase kMarginCases[] = {
    {"TooLargeAndNegativeAreClamped", true, 400, -5, 319, 0},
    {"InRangeAreKept", true, 10, 20, 10, 20},
    {"HalfTheSizeIsOneLess", true, 320, 240, 319, 239},
    {"CropOffGivesZero", false, 10, 20, 0, 0},
};

void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }

class MarginBindingTest : public SettingsBindingTest, public testing::WithParamInterface<MarginCase> {};

TEST_P(MarginBindingTest, ReachesTheEngineClamped) {
    const MarginCase& c = GetParam();
    m_spSettings->put_CropEnabled(c.cropEnabled ? VARIANT_TRUE : VARIANT_FALSE);
    m_spSettings->put_LeftRightCropMargin(c.lr);
    m_spSettings->put_TopBottomCropMargin(c.tb);
    ASSERT_TRUE(m_spSettings->ConfigureKernel(640, 480));
    ASSERT_TRUE(m_pKernel->IsInitialized());
    EXPECT_EQ(m_pKernel->MarginX(), c.expectedX);
    EXPECT_EQ(m_pKernel->MarginY(), c.expectedY);
    // Stored values stay as they were put.
    long lr = 0;
    // In the first case this reads 400 although the engine was given 319: clamping happens on the
    // way to the engine, not in the setter.
    m_spSettings->get_LeftRightCropMargin(&lr);
    EXPECT_EQ(lr, c.lr);
}

INSTANTIATE_TEST_SUITE_P(Margins, MarginBindingTest, testing::ValuesIn(kMarginCases),
                         [](const testing::TestParamInfo<MarginCase>& info) {
                             return std::string(info.param.name);
                         });

// IsOutputCropped and GetOutputSize for 640 x 480 input.
struct CropCase {
    const char* name;
    bool enabled;
    bool cropEnabled;
    qmvstab_enumClippingOption clipping;
    long lr, tb;
    // The answer of IsOutputCropped; width and height below are those of GetOutputSize.
    bool cropped;
    LONG width, height;
};

// A margin is cut from both sides, so 16 and 8 give 640 - 32 = 608 by 480 - 16 = 464, and the
// clamped 400 gives 640 - 2 * 319 = 2. Negative margins clamp to 0 and do not count as cropping.
// Only the plain crop option changes the size.
const CropCase kCropCases[] = {
    {"CropMarginsZero", true, true, qmvstab_CLIPPINGOPTIONS_CROP, 0, 0, false, 640, 480},
    {"CropOneMargin", true, true, qmvstab_CLIPPINGOPTIONS_CROP, 0, 1, true, 640, 478},
    {"CropClamped", true, true, qmvstab_CLIPPINGOPTIONS_CROP, 400, -5, true, 2, 480},
    {"CropBothMargins", true, true, qmvstab_CLIPPINGOPTIONS_CROP, 16, 8, true, 608, 464},
    {"StretchKeepsTheSize", true, true, qmvstab_CLIPPINGOPTIONS_CROPANDSTRETCH, 16, 8, false, 640, 480},
    {"OutlineKeepsTheSize", true, true, qmvstab_CLIPPINGOPTIONS_OUTLINE, 16, 8, false, 640, 480},
    {"CropDisabled", true, false, qmvstab_CLIPPINGOPTIONS_CROP, 16, 8, false, 640, 480},
    // The size ignores Enabled; the transform asks IsOutputCropped first.
    {"StabilizerDisabled", false, true, qmvstab_CLIPPINGOPTIONS_CROP, 16, 8, false, 608, 464},
    {"NegativeMarginsOnly", true, true, qmvstab_CLIPPINGOPTIONS_CROP, -3, -4, false, 640, 480},
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class CropQueryTest : public SettingsBindingTest, public testing::WithParamInterface<CropCase> {};

TEST_P(CropQueryTest, AnswersFromTheStoredSettings) {
    const CropCase& c = GetParam();
    m_spSettings->put_Enabled(c.enabled ? VARIANT_TRUE : VARIANT_FALSE);
    m_spSettings->put_CropEnabled(c.cropEnabled ? VARIANT_TRUE : VARIANT_FALSE);
    m_spSettings->put_ClippingOption(c.clipping);
    m_spSettings->put_LeftRightCropMargin(c.lr);
    m_spSettings->put_TopBottomCropMargin(c.tb);
    EXPECT_EQ(m_spSettings->IsOutputCropped(), c.cropped);
    // Holds the input size going in and the output size coming out.
    SIZE size = {640, 480};
    m_spSettings->GetOutputSize(size);
    EXPECT_EQ(size.cx, c.width);
    EXPECT_EQ(size.cy, c.height);
}

INSTANTIATE_TEST_SUITE_P(Modes, CropQueryTest, testing::ValuesIn(kCropCases),
                         [](const testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsBindingTest, ACroppedSizeBelowOnePixelIsReported) {
    m_spSettings->put_CropEnabled(VARIANT_TRUE);
    m_spSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    m_spSettings->put_LeftRightCropMargin(5);
    qdebug::ResetAssertionReports();
    SIZE size = {1, 10};  // width / 2 - 1 = -1 clamps to 0: no pixel is cut, but none is left either
    // A width of 0 stays 0 whatever the margin, so the condition on sz.cx cannot hold. The result
    // is still handed back as 0, not raised to 1.
    size.cx = 0;
    m_spSettings->GetOutputSize(size);
    EXPECT_EQ(size.cx, 0);
#ifndef NDEBUG
    EXPECT_EQ(qdebug::AssertionReportCount(), 1);
    EXPECT_STREQ(qdebug::LastAssertionExpression(), "( sz.cx > 0 ) && ( sz.cy > 0 )");
#endif
}

TEST_F(SettingsBindingTest, TheCroppedEngineOutputHasTheAnnouncedSize) {
    m_spSettings->put_CropEnabled(VARIANT_TRUE);
    m_spSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    m_spSettings->put_LeftRightCropMargin(4);
    m_spSettings->put_TopBottomCropMargin(2);
    Frame();
    SIZE size = {kWidth, kHeight};
    m_spSettings->GetOutputSize(size);
    EXPECT_EQ(m_pKernel->OutputWidth(), size.cx);
    EXPECT_EQ(m_pKernel->OutputHeight(), size.cy);
}

struct RoiSizeCase {
    const char* what;
    bool roiEnabled;
    RECT roi;
    // Selects the literal width expected at the end of the loop: 56 when true, 64 when false.
    bool cropped;
};

// Crop mode announces the size the engine hands back: with a region of
// interest wholly outside the frame the engine passes whole frames through.
TEST_F(SettingsBindingTest, TheAnnouncedSizeIsTheEngineOutputWhateverTheRegion) {
    // Rows run from 0 to 47, so a region whose top is kHeight already lies wholly outside. The
    // third region, from 32 to 114 across, still overlaps the frame and is cropped as usual.
    const RoiSizeCase cases[] = {
        {"region outside the frame", true, {200, 200, 300, 300}, false},
        {"region below the frame", true, {0, kHeight, kWidth, kHeight + 50}, false},
        {"region partly outside", true, {kWidth / 2, kHeight / 2, kWidth + 50, kHeight + 50}, true},
        {"region outside but not enabled", false, {200, 200, 300, 300}, true},
    };
    for (const RoiSizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One settings object serves all cases, so the reset keeps a region from leaking into the
        // next case. It must come before the setters, or it would wipe them.
        ASSERT_EQ(S_OK, m_spSettings->ResetToDefaults());
        m_spSettings->put_CropEnabled(VARIANT_TRUE);
        m_spSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
        m_spSettings->put_LeftRightCropMargin(4);
        m_spSettings->put_TopBottomCropMargin(2);
        m_spSettings->put_ROIEnabled(c.roiEnabled ? VARIANT_TRUE : VARIANT_FALSE);
        m_spSettings->put_ROILeft(c.roi.left);
        m_spSettings->put_ROITop(c.roi.top);
        m_spSettings->put_ROIRight(c.roi.right);
        m_spSettings->put_ROIBottom(c.roi.bottom);
        // Must run before the engine is asked for its size: until this frame the engine still has
        // the configuration of the previous case.
        Frame();
        SIZE size = {kWidth, kHeight};
        m_spSettings->GetOutputSize(size);
        EXPECT_EQ(m_pKernel->OutputWidth(), size.cx);
        EXPECT_EQ(m_pKernel->OutputHeight(), size.cy);
        // Checks against a fixed number as well, 64 - 2 * 4 = 56 or the full 64, since the two
        // sizes above could agree and both be wrong.
        EXPECT_EQ(c.cropped ? kWidth - 8 : kWidth, size.cx);
    }
}

}  // namespace
}  // namespace settingstest
