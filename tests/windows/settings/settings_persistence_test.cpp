// Saving and loading the settings in the registry (a private key per test).
#include "settings_test_support.h"

#include "uniqueregkey.h"

#include <mfapi.h>

namespace settingstest {
namespace {

constexpr wchar_t kValueName[] = L"Attributes";

// NewLoadedSettings plays the part of a later session that reads the registry afresh, and
// WriteValue plants raw data that SaveAttributes would not produce. Both work on the test's
// private key.
class SettingsPersistenceTest : public SettingsFixture {
protected:
    // A newly constructed object has no store until LoadAttributes gives it one. The object is
    // returned whatever the load reported, so a test that cares about the result must pass
    // pLoadResult.
    ComPtr<CQMVStabilizeImpl> NewLoadedSettings(HRESULT* pLoadResult = nullptr) {
        ComPtr<CQMVStabilizeImpl> sp = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr));
        const HRESULT hr = sp->LoadAttributes();
        if (pLoadResult) *pLoadResult = hr;
        return sp;
    }
    void WriteValue(DWORD type, const void* data, DWORD size) {
        CUniqueRegKey key;
        // RegCreateKeyExW opens the key if it exists and creates it otherwise, so a value can be
        // planted before anything has been saved.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  key.Put(), nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes, and for a string it has to include the terminating null.
        ASSERT_EQ(RegSetValueExW(key.Get(), kValueName, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    static long SmoothingLevelOf(IQMFVStabilize* p) {
        qmvstab_PathSmoothingLevel level{};
        p->get_PathSmoothingLevel(&level);
        return level;
    }
};

TEST_F(SettingsPersistenceTest, WithoutAKeyLoadingSucceedsWithTheDefaults) {
    // Starts as a failure so that S_OK can only come from the load.
    HRESULT hr = E_FAIL;
    ComPtr<CQMVStabilizeImpl> sp = NewLoadedSettings(&hr);
    EXPECT_EQ(hr, S_OK);
    long right = 0;
    ASSERT_HRESULT_SUCCEEDED(sp->get_ROIRight(&right));
    // 10000 is the loaded default; an object without a store would answer 0, so this also shows
    // that the load created a store although there was no key.
    EXPECT_EQ(right, 10000);
    EXPECT_EQ(SmoothingLevelOf(sp.Get()), qmvstab_PATHSMOOTHINGLEVEL_6);
}

TEST_F(SettingsPersistenceTest, LoadingBringsBackWhatWasSaved) {
    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_3);
    m_spSettings->put_BkFillColor(RGB(1, 2, 3));
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);

    // The value in memory now differs from the saved one, so level 3 after the load can only come
    // from the registry.
    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_8);
    const long before = StoreNotices();
    ASSERT_EQ(m_spSettings->LoadAttributes(), S_OK);
    EXPECT_GT(StoreNotices(), before);  // the platform's writes went through the store
    EXPECT_EQ(SmoothingLevelOf(m_spSettings.Get()), qmvstab_PATHSMOOTHINGLEVEL_3);
    OLE_COLOR color = 0;
    m_spSettings->get_BkFillColor(&color);
    EXPECT_EQ(color, static_cast<OLE_COLOR>(RGB(1, 2, 3)));
}

TEST_F(SettingsPersistenceTest, SavedSettingsReachEveryNewObjectButLaterChangesDoNot) {
    m_spSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROPANDSTRETCH);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);

    ComPtr<CQMVStabilizeImpl> spFirst = NewLoadedSettings();
    ComPtr<CQMVStabilizeImpl> spSecond = NewLoadedSettings();
    for (CQMVStabilizeImpl* p : {spFirst.Get(), spSecond.Get()}) {
        qmvstab_enumClippingOption clipping{};
        p->get_ClippingOption(&clipping);
        EXPECT_EQ(clipping, qmvstab_CLIPPINGOPTIONS_CROPANDSTRETCH);
    }
    // Each object has a store of its own: the registry is read at load time and isn't a live link,
    // so the second object must still show the default 0.
    spFirst->put_ROILeft(44);
    long left = -1;
    spSecond->get_ROILeft(&left);
    EXPECT_EQ(left, 0);
}

TEST_F(SettingsPersistenceTest, TheValueIsTheStoreSerialisedByThePlatform) {
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    CUniqueRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, KEY_READ, key.Put()), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and gets only the type and the size; the second fills a
    // buffer of exactly that size.
    ASSERT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    std::vector<BYTE> data(size);
    ASSERT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, &type, data.data(), &size), ERROR_SUCCESS);

    ComPtr<IMFAttributes> spPlain;
    // The 16 is only the initial capacity. The store grows as needed, which is why it can take the
    // 23 items counted below.
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, 16));
    // A plain platform store has to accept the bytes without any help from the settings object.
    ASSERT_HRESULT_SUCCEEDED(MFInitAttributesFromBlob(spPlain.Get(), data.data(), size));
    // The sixteen settings of IQMFVStabilize, the three of IQMFVStabilize2
    // and the four of IQMFVStabilize3.
    UINT32 count = 0;
    spPlain->GetCount(&count);
    EXPECT_EQ(count, 23u);
    UINT32 level = 0;
    ASSERT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_SMOOTHING_LEVEL, &level));
    // 32 is the number stored for qmvstab_PATHSMOOTHINGLEVEL_6, the default, as the test changed
    // nothing before saving.
    EXPECT_EQ(level, 32u);
}

TEST_F(SettingsPersistenceTest, AStringValueIsIgnored) {
    const wchar_t text[] = L"not settings";
    // sizeof counts the terminator: 12 characters and the null make 13 wide characters, or 26
    // bytes.
    WriteValue(REG_SZ, text, sizeof(text));
    // Level 2 is not the default, so finding it after the load shows that a value of the wrong
    // type leaves an existing store untouched instead of resetting it. A new object, which has
    // nothing to keep, gets the defaults.
    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_2);
    EXPECT_EQ(m_spSettings->LoadAttributes(), S_OK);
    EXPECT_EQ(SmoothingLevelOf(m_spSettings.Get()), qmvstab_PATHSMOOTHINGLEVEL_2);

    HRESULT hr = E_FAIL;
    ComPtr<CQMVStabilizeImpl> spNew = NewLoadedSettings(&hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(SmoothingLevelOf(spNew.Get()), qmvstab_PATHSMOOTHINGLEVEL_6);
}

TEST_F(SettingsPersistenceTest, DataThePlatformRefusesGivesTheDefaultsAndItsFailure) {
    const BYTE garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03};
    WriteValue(REG_BINARY, garbage, sizeof(garbage));
    ComPtr<IMFAttributes> spPlain;
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, 1));
    // The platform is asked for its own failure code, so the test compares against that and not
    // against a fixed HRESULT.
    const HRESULT hrPlatform = MFInitAttributesFromBlob(spPlain.Get(), garbage, sizeof(garbage));
    ASSERT_TRUE(FAILED(hrPlatform));

    // Both properties are moved off their defaults so that the checks below can see the reset.
    // Unlike a value of the wrong type, binary data that can't be read discards what the object
    // held.
    m_spSettings->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_2);
    m_spSettings->put_CropEnabled(VARIANT_TRUE);
    EXPECT_EQ(m_spSettings->LoadAttributes(), hrPlatform);
    EXPECT_EQ(SmoothingLevelOf(m_spSettings.Get()), qmvstab_PATHSMOOTHINGLEVEL_6);
    VARIANT_BOOL crop = VARIANT_TRUE;
    m_spSettings->get_CropEnabled(&crop);
    EXPECT_EQ(crop, VARIANT_FALSE);
}

TEST_F(SettingsPersistenceTest, ResetToDefaultsLeavesTheSavedSettingsAlone) {
    m_spSettings->put_ROIEnabled(VARIANT_TRUE);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    // The reset changes only the store in memory. The new object below loads the registry value
    // and must still see the saved VARIANT_TRUE.
    ASSERT_EQ(m_spSettings->ResetToDefaults(), S_OK);
    VARIANT_BOOL roi = VARIANT_TRUE;
    m_spSettings->get_ROIEnabled(&roi);
    EXPECT_EQ(roi, VARIANT_FALSE);

    ComPtr<CQMVStabilizeImpl> spNew = NewLoadedSettings();
    spNew->get_ROIEnabled(&roi);
    EXPECT_EQ(roi, VARIANT_TRUE);
}

// The product's own key, saved and restored around the test.
class ProductKeyTest : public testing::Test {
protected:
    static constexpr wchar_t kProductKey[] = L"SOFTWARE\\Quorin Systems, Inc.\\MF\\Transforms\\VStabilize";

    // Each early return leaves m_bHadValue false, which tells TearDown to delete the value the
    // test creates. The first query asks only for type and size so that the buffer can be sized
    // before the second one reads the data.
    void SetUp() override {
        CUniqueRegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return;
        DWORD size = 0;
        if (RegQueryValueExW(key.Get(), kValueName, nullptr, &m_savedType, nullptr, &size) != ERROR_SUCCESS) return;
        m_saved.resize(size);
        m_bHadValue = RegQueryValueExW(key.Get(), kValueName, nullptr, &m_savedType, m_saved.data(), &size) ==
                      ERROR_SUCCESS;
    }
    // Puts the value back with its former type and bytes, or deletes it if there was none. If the
    // key doesn't exist, there is nothing to undo. A key created by the test stays, without the
    // value.
    void TearDown() override {
        CUniqueRegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_WRITE, key.Put()) != ERROR_SUCCESS) return;
        if (m_bHadValue)
            RegSetValueExW(key.Get(), kValueName, 0, m_savedType, m_saved.data(), static_cast<DWORD>(m_saved.size()));
        else
            RegDeleteValueW(key.Get(), kValueName);
    }

    bool m_bHadValue = false;
    DWORD m_savedType = 0;
    std::vector<BYTE> m_saved;
};

TEST_F(ProductKeyTest, ByDefaultTheSettingsLiveUnderTheProductsKey) {
    // This must be a fatal check and come first: SetUp and TearDown protect only kProductKey, so
    // with another path the save below would change a key that nothing restores.
    ASSERT_STREQ(CQMVStabilizeImpl::SettingsKeyPath(), kProductKey);
    ComPtr<CQMVStabilizeImpl> sp = Adopt(new CQMVStabilizeImpl(GUID_NULL, nullptr));
    // Loading comes before saving because SaveAttributes fails with E_UNEXPECTED on an object
    // without a store.
    ASSERT_HRESULT_SUCCEEDED(sp->LoadAttributes());
    ASSERT_EQ(sp->SaveAttributes(), S_OK);

    CUniqueRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, key.Put()), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_GT(size, 0u);
}

}  // namespace
}  // namespace settingstest
