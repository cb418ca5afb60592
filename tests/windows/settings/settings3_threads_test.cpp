// IQMFVStabilize3: the thread count beside the settings of IQMFVStabilize2,
// on the same object, in the same store and registry value, range-checked
// wherever a value comes from.
#include "settings_test_support.h"

#include "settingstable.h"
#include "testpaths.h"
#include "uniqueregkey.h"
#include "vstabilizesettings.h"

#include <mfapi.h>
#include <oleauto.h>

#include <vector>

namespace settingstest {
namespace {

constexpr wchar_t kValueName[] = L"Attributes";

long ThreadsOf(IQMFVStabilize3* p) {
    long value = -7;
    EXPECT_HRESULT_SUCCEEDED(p->get_Threads(&value));
    return value;
}

class Settings3ThreadsTest : public Settings3Fixture {
protected:
    // Saves a store holding `items` (key, value) as the registry value.
    void WriteBlob(const std::vector<std::pair<const GUID*, UINT32>>& items) {
        ComPtr<IMFAttributes> spStore;
        ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spStore, 20));
        for (const auto& [key, value] : items) ASSERT_HRESULT_SUCCEEDED(spStore->SetUINT32(*key, value));
        UINT32 size = 0;
        ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlobSize(spStore.Get(), &size));
        std::vector<BYTE> blob(size);
        ASSERT_HRESULT_SUCCEEDED(MFGetAttributesAsBlob(spStore.Get(), blob.data(), size));
        CUniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  key.Put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.Get(), kValueName, 0, REG_BINARY, blob.data(), size), ERROR_SUCCESS);
    }
};

TEST_F(Settings3ThreadsTest, IsTheSameObjectAsTheOlderInterfaces) {
    void* pSelf = static_cast<IQMFVStabilize*>(m_spSettings.Get());
    EXPECT_EQ(static_cast<void*>(static_cast<IQMFVStabilize*>(m_spSettings3.Get())), pSelf);
    for (const IID* pIid : {&IID_IUnknown, &IID_IDispatch, &IID_IQMFVStabilize, &IID_IQMFVStabilize2}) {
        ComPtr<IUnknown> sp;
        ASSERT_EQ(m_spSettings3->QueryInterface(*pIid, reinterpret_cast<void**>(sp.GetAddressOf())), S_OK);
        EXPECT_EQ(static_cast<void*>(sp.Get()), pSelf);
    }
    EXPECT_EQ(ThreadsOf(m_spSettings3.Get()), 0);
    EXPECT_EQ(m_spSettings3->get_Threads(nullptr), E_POINTER);
}

// The setter takes 0 (automatic) and 1 ... 64 and refuses the rest,
// keeping what it held.
TEST_F(Settings3ThreadsTest, TheSetterChecksTheRange) {
    const struct {
        long value;
        HRESULT expected;
    } kCases[] = {{0, S_OK}, {1, S_OK}, {7, S_OK}, {64, S_OK}, {65, E_INVALIDARG}, {-1, E_INVALIDARG},
                  {1000, E_INVALIDARG}};
    for (const auto& c : kCases) {
        ASSERT_EQ(m_spSettings3->put_Threads(5), S_OK);
        EXPECT_EQ(m_spSettings3->put_Threads(c.value), c.expected) << c.value;
        EXPECT_EQ(ThreadsOf(m_spSettings3.Get()), c.expected == S_OK ? c.value : 5) << c.value;
    }
    ASSERT_EQ(m_spSettings->ResetToDefaults(), S_OK);
    EXPECT_EQ(ThreadsOf(m_spSettings3.Get()), 0);
}

// Saved and loaded with the other settings; saved data without the key (an
// older version's) or with a value out of range (a later version's) loads
// as automatic, whatever the object held.
TEST_F(Settings3ThreadsTest, SavedDataLoadsRangeChecked) {
    ASSERT_EQ(m_spSettings3->put_Threads(3), S_OK);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    ASSERT_EQ(m_spSettings3->put_Threads(9), S_OK);
    ASSERT_EQ(m_spSettings->LoadAttributes(), S_OK);
    EXPECT_EQ(ThreadsOf(m_spSettings3.Get()), 3);

    const struct {
        const char* name;
        std::vector<std::pair<const GUID*, UINT32>> items;
        long threads;
    } kCases[] = {
        {"without the key", {{&VSTAB_SMOOTHING_LEVEL, 12}, {&VSTAB_MAX_ZOOM, 150}}, 0},
        {"64", {{&VSTAB_THREADS, 64}}, 64},
        {"65", {{&VSTAB_THREADS, 65}}, 0},
        {"-1", {{&VSTAB_THREADS, 0xFFFFFFFFu}}, 0},
    };
    for (const auto& c : kCases) {
        WriteBlob(c.items);
        ASSERT_EQ(m_spSettings3->put_Threads(9), S_OK);
        ASSERT_EQ(m_spSettings->LoadAttributes(), S_OK) << c.name;
        EXPECT_EQ(ThreadsOf(m_spSettings3.Get()), c.threads) << c.name;
    }
}

// Saved with the thread count, read by code that knows only the older keys:
// the platform loads the value and the older keys are there as saved.
TEST_F(Settings3ThreadsTest, ANewValueLoadsInAReaderOfTheOlderKeys) {
    ASSERT_EQ(m_spSettings3->put_Threads(4), S_OK);
    ASSERT_EQ(m_spSettings3->put_MaxZoom(170), S_OK);
    ASSERT_EQ(m_spSettings->SaveAttributes(), S_OK);
    CUniqueRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, m_key.Path().c_str(), 0, KEY_READ, key.Put()), ERROR_SUCCESS);
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    std::vector<BYTE> data(size);
    ASSERT_EQ(RegQueryValueExW(key.Get(), kValueName, nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
    ComPtr<IMFAttributes> spPlain;
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(&spPlain, 16));
    ASSERT_HRESULT_SUCCEEDED(MFInitAttributesFromBlob(spPlain.Get(), data.data(), size));
    UINT32 value = 0;
    EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_MAX_ZOOM, &value));
    EXPECT_EQ(value, 170u);
    EXPECT_HRESULT_SUCCEEDED(spPlain->GetUINT32(VSTAB_THREADS, &value));
    EXPECT_EQ(value, 4u);
}

// The record carries the count to the engine configuration.
TEST_F(Settings3ThreadsTest, TheRecordBindsTheThreadCount) {
    VStabilizeSettings record;
    record.SetDefaults();
    EXPECT_EQ(record.nThreads, 0);
    ASSERT_EQ(m_spSettings3->put_Threads(2), S_OK);
    record.ReadFrom(m_spSettings.Get());
    EXPECT_EQ(record.ToEngineSettings(640, 480).threads, 2);
    record.nThreads = 0;
    const long before = StoreNotices();
    ASSERT_EQ(record.WriteTo(m_spSettings.Get()), S_OK);
    // AutoReconnect off, the thread count, AutoReconnect on.
    EXPECT_EQ(StoreNotices(), before + 3);
    EXPECT_EQ(ThreadsOf(m_spSettings3.Get()), 0);
}

// By name through IDispatch and the registered type library (1.2).
TEST_F(Settings3ThreadsTest, ThreadsByNameThroughTheTypeLibrary) {
    ComPtr<ITypeLib> spTypeLib;
    ASSERT_HRESULT_SUCCEEDED(LoadTypeLibEx(qmvstab_test::BuiltDllPath().c_str(), REGKIND_REGISTER, &spTypeLib));
    TLIBATTR* pAttr = nullptr;
    ASSERT_HRESULT_SUCCEEDED(spTypeLib->GetLibAttr(&pAttr));
    EXPECT_EQ(pAttr->wMajorVerNum, 1);
    EXPECT_EQ(pAttr->wMinorVerNum, 2);
    spTypeLib->ReleaseTLibAttr(pAttr);
    ComPtr<IDispatch> spDispatch;
    ASSERT_HRESULT_SUCCEEDED(m_spSettings.As(&spDispatch));
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Threads")};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_HRESULT_SUCCEEDED(spDispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(id, 25);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 6;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put = {&value, &named, 1, 1};
    EXPECT_EQ(spDispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr,
                                 nullptr),
              S_OK);
    EXPECT_EQ(ThreadsOf(m_spSettings3.Get()), 6);
}

}  // namespace
}  // namespace settingstest
