// IQMFVStabilize3: the path planner's latency beside the older settings, on
// the same object, in the same store and the same registry value; saved data
// of either version loads in either.
#include "settings_test_support.h"

#include "settingstable.h"
#include "uniqueregkey.h"
#include "vstabilizesettings.h"

#include <mfapi.h>

#include <string>
#include <vector>

namespace settingstest {
namespace {

constexpr wchar_t kValueName[] = L"Attributes";

long LatencyOf(IQMFVStabilize3* p) {
    long value = -99;
    EXPECT_HRESULT_SUCCEEDED(p->get_Latency(&value));
    return value;
}

class Settings3Test : public Settings3Fixture {
protected:
    std::vector<BYTE> SavedValue() {
        CUniqueRegKey key;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, KEY_READ, key.Put()), ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
        return data;
    }
    void WriteValue(const std::vector<BYTE>& data) {
        CUniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  key.Put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.Get(), kValueName, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    static ComPtr<CQMVStabilizeImpl> NewLoadedSettings() {
        ComPtr<CQMVStabilizeImpl> sp = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr));
        EXPECT_EQ(sp->LoadAttributes(), S_OK);
        return sp;
    }
};

TEST_F(Settings3Test, TheLatencyStartsAtHalfTheWindowAndIsReachedFromEveryInterface) {
    EXPECT_EQ(LatencyOf(m_spSettings3.Get()), -1);
    EXPECT_EQ(m_spSettings3->get_Latency(nullptr), E_POINTER);
    ComPtr<IQMFVStabilize2> sp2;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings3.As(&sp2));
    ComPtr<IQMFVStabilize3> back;
    ASSERT_HRESULT_SUCCEEDED(sp2.As(&back));
    EXPECT_EQ(back.Get(), m_spSettings3.Get());
    ASSERT_HRESULT_SUCCEEDED(m_spSettings3->put_Latency(3));
    EXPECT_EQ(LatencyOf(back.Get()), 3);
    ASSERT_EQ(m_spSettings->ResetToDefaults(), S_OK);
    EXPECT_EQ(LatencyOf(m_spSettings3.Get()), -1);
}

struct RangeCase {
    const char* name;
    LONG value;
    HRESULT expected;
};

const RangeCase kRangeCases[] = {
    {"BelowHalfTheWindowsMark", -2, E_INVALIDARG}, {"HalfTheWindow", -1, S_OK}, {"None", 0, S_OK},
    {"Largest", 64, S_OK},                          {"AboveTheLargest", 65, E_INVALIDARG},
    {"FarBelow", -1000, E_INVALIDARG},
};

class Settings3RangeTest : public Settings3Test, public testing::WithParamInterface<RangeCase> {};

TEST_P(Settings3RangeTest, OnlyValuesInRangeAreStored) {
    ASSERT_EQ(m_spSettings3->put_Latency(5), S_OK);
    EXPECT_EQ(m_spSettings3->put_Latency(GetParam().value), GetParam().expected);
    EXPECT_EQ(LatencyOf(m_spSettings3.Get()), GetParam().expected == S_OK ? GetParam().value : 5);
}

INSTANTIATE_TEST_SUITE_P(Values, Settings3RangeTest, testing::ValuesIn(kRangeCases),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// The record carries the latency to the engine; saved data out of range
// configures as its nearest end.
TEST_F(Settings3Test, TheRecordBindsTheLatency) {
    ASSERT_EQ(m_spSettings3->put_Latency(2), S_OK);
    VStabilizeSettings record;
    record.SetDefaults();
    EXPECT_EQ(record.nLatency, -1);
    EXPECT_EQ(record.ToEngineSettings(640, 480).latency, vstab::EngineSettings::kHalfWindow);
    record.ReadFrom(m_spSettings.Get());
    EXPECT_EQ(record.ToEngineSettings(640, 480).latency, 2);
    record.nLatency = 900;
    EXPECT_EQ(record.ToEngineSettings(640, 480).latency, vstab::EngineSettings::kMaxLatency);
    record.nLatency = -7;
    EXPECT_EQ(record.ToEngineSettings(640, 480).latency, vstab::EngineSettings::kHalfWindow);
}

// Saved with the latency, read by code that knows only the older keys: the
// platform loads the value and the older settings are there as saved.
TEST_F(Settings3Test, ANewValueLoadsInAReaderOfTheOlderKeys) {
    ComPtr<IQMFVStabilize2> sp2;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings3.As(&sp2));
    sp2->put_MaxZoom(150);
    m_spSettings3->put_Latency(4);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    const std::vector<BYTE> saved = SavedValue();
    ComPtr<IMFAttributes> spPlain;
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, 19));
    ASSERT_HRESULT_SUCCEEDED(MFInitAttributesFromBlob(spPlain.Get(), saved.data(), static_cast<UINT32>(saved.size())));
    UINT32 maxZoom = 0, latency = 0;
    EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_MAX_ZOOM, &maxZoom));
    EXPECT_EQ(maxZoom, 150u);
    EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_LATENCY, &latency));
    EXPECT_EQ(latency, 4u);

    ComPtr<CQMVStabilizeImpl> spLoaded = NewLoadedSettings();
    EXPECT_EQ(LatencyOf(Settings3Of(spLoaded.Get()).Get()), 4);
}

// Saved before the latency existed: the older settings load, the latency
// takes its default (half the window), also in an object that held another
// value; -1 is in the store as its 32-bit pattern.
TEST_F(Settings3Test, AnOlderValueLoadsWithHalfTheWindow) {
    ComPtr<IMFAttributes> spOld;
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spOld, 19));
    for (const SettingDescriptor& setting : AllSettings()) {
        if (setting.itf != SettingInterface::kIQMFVStabilize3) {
            ASSERT_HRESULT_SUCCEEDED(spOld->SetUINT32(*setting.key, setting.defaultValue));
        }
    }
    spOld->SetUINT32(VSTAB_MAX_ZOOM, 170);
    UINT32 size = 0;
    ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlobSize(spOld.Get(), &size));
    std::vector<BYTE> blob(size);
    ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlob(spOld.Get(), blob.data(), size));
    WriteValue(blob);

    m_spSettings3->put_Latency(2);
    ASSERT_EQ(m_spSettings->LoadAttributes(), S_OK);
    EXPECT_EQ(LatencyOf(m_spSettings3.Get()), -1);
    long maxZoom = 0;
    m_spSettings3->get_MaxZoom(&maxZoom);
    EXPECT_EQ(maxZoom, 170);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    const std::vector<BYTE> resaved = SavedValue();
    ComPtr<IMFAttributes> spPlain;
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, 20));
    ASSERT_HRESULT_SUCCEEDED(
        MFInitAttributesFromBlob(spPlain.Get(), resaved.data(), static_cast<UINT32>(resaved.size())));
    UINT32 latency = 0;
    EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_LATENCY, &latency));
    EXPECT_EQ(latency, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace settingstest
