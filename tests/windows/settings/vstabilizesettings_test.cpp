// The settings record: defaults, and reading and writing a settings object.
#include "settings_test_support.h"

#include "debugassert.h"
#include "vstabilizesettings.h"

#include <cstring>

namespace settingstest {
namespace {

// Checks that a VStabilizeSettings record and a settings object carry the same values in both
// directions. The fixture tests pass a record through ReadFrom and WriteTo against the object that
// SettingsFixture loaded from its private key, then compare field by field so that a failure names
// the field. The last two tests need no object: they cover the colour's byte order and a null
// pointer.
void ExpectSameSettings(const VStabilizeSettings& a, const VStabilizeSettings& b) {
    EXPECT_EQ(a.bEnabled, b.bEnabled);
    EXPECT_EQ(a.rcRoi.left, b.rcRoi.left);
    EXPECT_EQ(a.rcRoi.top, b.rcRoi.top);
    EXPECT_EQ(a.rcRoi.right, b.rcRoi.right);
    EXPECT_EQ(a.rcRoi.bottom, b.rcRoi.bottom);
    EXPECT_EQ(a.bROIEnabled, b.bROIEnabled);
    EXPECT_EQ(a.nCoefficients, b.nCoefficients);
    EXPECT_EQ(a.nQuality, b.nQuality);
    EXPECT_EQ(a.nSmoothingLevel, b.nSmoothingLevel);
    EXPECT_EQ(0, std::memcmp(a.fillColor, b.fillColor, sizeof(a.fillColor)));
    EXPECT_EQ(a.nLRCropMargin, b.nLRCropMargin);
    EXPECT_EQ(a.nTBCropMargin, b.nTBCropMargin);
    EXPECT_EQ(a.bCropEnabled, b.bCropEnabled);
    EXPECT_EQ(a.nInterpolation, b.nInterpolation);
    EXPECT_EQ(a.nClippingOption, b.nClippingOption);
    EXPECT_EQ(a.MotionModel(), b.MotionModel());
    EXPECT_EQ(a.nRollingShutter, b.nRollingShutter);
}

// A field that equals its default here would let a read or write that skips it pass unnoticed, so
// a new field needs a distinct value here and a comparison above.
VStabilizeSettings NonDefaultSettings() {
    VStabilizeSettings s;
    s.bEnabled = 0;
    s.rcRoi = RECT{3, 4, 50, 60};
    s.bROIEnabled = 1;
    s.nCoefficients = 1;
    s.nQuality = 0;
    s.nSmoothingLevel = 128;
    s.SetFillColorRef(RGB(0x11, 0x22, 0x33));
    s.nLRCropMargin = 7;
    s.nTBCropMargin = -2;
    s.bCropEnabled = 1;
    s.nInterpolation = 0;
    s.nClippingOption = 2;
    s.nMotionModel = qmvstab_MOTIONMODEL_SIMILARITY;
    s.nRollingShutter = 40;
    return s;
}

using VStabilizeSettingsTest = SettingsFixture;

TEST_F(VStabilizeSettingsTest, TheRecordsDefaultsAreTheObjectsDefaults) {
    VStabilizeSettings defaults;
    defaults.SetDefaults();
    // Starts from other values so that a field ReadFrom leaves untouched shows up as a difference.
    VStabilizeSettings read = NonDefaultSettings();
    read.ReadFrom(m_spSettings.Get());
    ExpectSameSettings(read, defaults);
}

TEST_F(VStabilizeSettingsTest, WhatIsWrittenIsReadBack) {
    const VStabilizeSettings written = NonDefaultSettings();
    EXPECT_EQ(written.WriteTo(m_spSettings.Get()), S_OK);
    VStabilizeSettings read;
    read.SetDefaults();
    read.ReadFrom(m_spSettings.Get());
    ExpectSameSettings(read, written);
}

TEST_F(VStabilizeSettingsTest, WritingIsOneBatchWithAutoReconnectOnAtTheEnd) {
    TestFrame frame(64, 48);
    // Configures the engine first; otherwise the IsKernelCurrent check at the end could pass
    // without the write having any effect.
    Stabilize(m_spSettings.Get(), frame);
    const long before = StoreNotices();
    VStabilizeSettings changed;
    changed.SetDefaults();
    // The object still holds its defaults, so this is the only value that differs, and the
    // unchanged ones must add no notice to the count.
    changed.nSmoothingLevel = 16;
    ASSERT_EQ(changed.WriteTo(m_spSettings.Get()), S_OK);
    // AutoReconnect off, the one changed setting, AutoReconnect on.
    EXPECT_EQ(StoreNotices(), before + 3);
    VARIANT_BOOL autoReconnect = VARIANT_FALSE;
    m_spSettings->get_AutoReconnect(&autoReconnect);
    EXPECT_EQ(autoReconnect, VARIANT_TRUE);
    EXPECT_FALSE(m_spSettings->IsKernelCurrent());
}

TEST(VStabilizeSettings, TheFillColourIsHeldInPixelOrder) {
    VStabilizeSettings s;
    // RGB puts red in the lowest byte, giving 0x00302010, while the record stores blue first:
    // 0x30, 0x20, 0x10.
    s.SetFillColorRef(RGB(0x10, 0x20, 0x30));  // red 0x10, green 0x20, blue 0x30
    EXPECT_EQ(s.fillColor[0], 0x30);
    EXPECT_EQ(s.fillColor[1], 0x20);
    EXPECT_EQ(s.fillColor[2], 0x10);
    EXPECT_EQ(s.FillColorRef(), RGB(0x10, 0x20, 0x30));
}

TEST(VStabilizeSettings, ANullObjectLeavesTheRecordAndIsReportedOnWriting) {
    VStabilizeSettings s = NonDefaultSettings();
    s.ReadFrom(nullptr);
    ExpectSameSettings(s, NonDefaultSettings());

    // Clears the count after ReadFrom, so the single report expected below belongs to WriteTo.
    qdebug::ResetAssertionReports();
    EXPECT_EQ(s.WriteTo(nullptr), E_POINTER);
#ifndef NDEBUG
    EXPECT_EQ(qdebug::AssertionReportCount(), 1);
    EXPECT_STREQ(qdebug::LastAssertionExpression(), "FALSE");
#endif
}

}  // namespace
}  // namespace settingstest
