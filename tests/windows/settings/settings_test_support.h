// Helpers shared by the settings tests: a private registry key per test, a
// counting transform callback, an engine subclass that shows what reached
// Initialize, and small RGB24 frames.
#pragma once

#include "qmvstabilizeimpl.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace settingstest {

using Microsoft::WRL::ComPtr;

// Takes over the creator's reference of a new object. mingw-w64's
// ComPtr::Attach adds a reference of its own (unlike WRL's), so it is not used.
template <typename T>
ComPtr<T> Adopt(T* p) {
    ComPtr<T> sp;
    *sp.GetAddressOf() = p;
    return sp;
}

// Parent of every test's private settings key under HKEY_CURRENT_USER.
inline constexpr wchar_t kTestKeyRoot[] = L"Software\\QMFVStabilizeTests";

// The current test's own settings key: "<root>\<suite>.<test>".
inline std::wstring PrivateKeyPathForCurrentTest() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return std::wstring(kTestKeyRoot) + L"\\" + std::wstring(name.begin(), name.end());
}

inline void DeleteKeyTree(const std::wstring& path) { RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); }

// Points every settings object at a fresh key of the current test and
// restores the product's key afterwards.
class PrivateSettingsKey {
public:
    PrivateSettingsKey() : m_path(PrivateKeyPathForCurrentTest()) {
        DeleteKeyTree(m_path);
        CQMVStabilizeImpl::SetSettingsKeyPath(m_path.c_str());
    }
    ~PrivateSettingsKey() {
        CQMVStabilizeImpl::SetSettingsKeyPath(nullptr);
        DeleteKeyTree(m_path);
    }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
};

// Stands in for the transform: counts the notices and, as the transform does,
// reads settings through the interface while it handles one.
class CountingCallback : public QMVStabilizeImplCB {
public:
    void OnSettingsChanged() override {
        if (m_pSettings) {
            VARIANT_BOOL crop = VARIANT_FALSE;
            m_pSettings->get_CropEnabled(&crop);
        }
        ++m_nNotices;
    }
    void ReadBackFrom(IQMFVStabilize* pSettings) { m_pSettings = pSettings; }
    long Notices() const { return m_nNotices; }

private:
    std::atomic<long> m_nNotices{0};
    IQMFVStabilize* m_pSettings = nullptr;
};

// What the engine keeps from its last Initialize, through its accessors.
class ObservedKernel : public CStabilizeVideoKernel {
public:
    int Coefficients() const { return MotionModel(); }
    COLORREF FillColorRef() const { return RGB(FillColor()[2], FillColor()[1], FillColor()[0]); }
};

// The settings object with its store notices counted (every AttributesChanged
// raises the settings-changed flag through SetSettingsChanged).
class CountingSettings : public CQMVStabilizeImpl {
public:
    using CQMVStabilizeImpl::CQMVStabilizeImpl;
    void SetSettingsChanged() override {
        ++m_nStoreNotices;
        CQMVStabilizeImpl::SetSettingsChanged();
    }
    long StoreNotices() const { return m_nStoreNotices; }

private:
    std::atomic<long> m_nStoreNotices{0};
};

// A settings object after LoadAttributes, with a counting callback and an
// observed engine, released (callback detached first) at the end.
class SettingsFixture : public testing::Test {
protected:
    void SetUp() override {
        m_pKernel = new ObservedKernel();
        m_spSettings = Adopt(new CountingSettings(GUID_NULL, &m_callback, m_pKernel));
        m_callback.ReadBackFrom(m_spSettings.Get());
        ASSERT_HRESULT_SUCCEEDED(m_spSettings->LoadAttributes());
    }
    void TearDown() override {
        if (m_spSettings) m_spSettings->DetachCallback();
    }

    long StoreNotices() const { return m_spSettings->StoreNotices(); }
    long TransformNotices() const { return m_callback.Notices(); }

    PrivateSettingsKey m_key;
    CountingCallback m_callback;
    ObservedKernel* m_pKernel = nullptr;  // owned by m_spSettings
    ComPtr<CountingSettings> m_spSettings;
};

// An object's IQMFVStabilize3, the interface of the newest settings.
inline ComPtr<IQMFVStabilize3> Settings3Of(IUnknown* pObject) {
    ComPtr<IQMFVStabilize3> sp;
    EXPECT_HRESULT_SUCCEEDED(pObject->QueryInterface(IID_PPV_ARGS(&sp)));
    return sp;
}

// The settings object through IQMFVStabilize3 as well.
class Settings3Fixture : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_spSettings3 = Settings3Of(m_spSettings.Get());
        ASSERT_TRUE(m_spSettings3);
    }

    ComPtr<IQMFVStabilize3> m_spSettings3;
};

// A W x H RGB24 frame (row pitch a multiple of 4) of deterministic noise.
class TestFrame {
public:
    TestFrame(int width, int height, unsigned seed = 1)
        : m_width(width), m_height(height), m_bytes(static_cast<size_t>(Stride(width)) * height) {
        std::mt19937 random(seed);
        for (uint8_t& b : m_bytes) b = static_cast<uint8_t>(random());
    }
    static int Stride(int width) { return ((24 * width + 31) / 32) * 4; }
    BYTE* Data() { return m_bytes.data(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    int m_width;
    int m_height;
    std::vector<uint8_t> m_bytes;
};

// Runs one frame through StabilizeFrame as the transform does.
struct FrameResult {
    bool ok;
    bool noOutput;
};

inline FrameResult Stabilize(CQMVStabilizeImpl* pSettings, TestFrame& frame) {
    bool noOutput = false;
    const bool ok = pSettings->StabilizeFrame(frame.Data(), frame.Width(), frame.Height(), &noOutput);
    return {ok, noOutput};
}

}  // namespace settingstest
