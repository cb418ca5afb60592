// Helpers of the property page tests: the built DLL's transform, a frame
// window of our own that hosts pages through the same IPropertyPage calls a
// property frame makes, a page site that counts status changes, and the
// messages that drive a page's controls.
#pragma once

#include "qmfvstabilize.h"
#include "testpaths.h"

#include <ocidl.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <string>

namespace pagetest {

using Microsoft::WRL::ComPtr;

// The DLL, loaded once per process and kept.
HMODULE Dll();
HRESULT DllGetClassObjectOf(REFCLSID clsid, REFIID riid, void** ppv);

// A transform of the DLL whose settings are reset to the defaults.
ComPtr<IUnknown> CreateTransform();
ComPtr<IQMFVStabilize> SettingsOf(IUnknown* pTransform);

typedef HRESULT (*PageCreator)(REFCLSID clsid, REFIID riid, void** ppv);
// Pages created by the DLL's class factory.
HRESULT CreatePageFromDll(REFCLSID clsid, REFIID riid, void** ppv);

class PageSite : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_nRef); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&m_nRef); }
    STDMETHODIMP OnStatusChange(DWORD dwFlags) override;
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override;
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override;
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

    int dirtyNotices = 0;
    LONG m_nRef = 1;  // lives on the test's stack
};

// A visible top-level window in the role of the property frame.
class HostFrame {
public:
    HostFrame();
    ~HostFrame();
    HWND Get() const { return m_hwnd; }
    RECT PageRect() const;
    // The page dialog under the frame that has control `id`.
    HWND FindPage(int id) const;

private:
    HWND m_hwnd = nullptr;
};

// One page on a host frame, connected to a transform.
class HostedPage {
public:
    HostedPage(PageCreator create, REFCLSID clsid, IUnknown* pObject, HostFrame& frame);
    ~HostedPage();

    HRESULT Activate();
    HRESULT Deactivate();
    HRESULT Apply() { return m_pPage->Apply(); }
    bool IsDirty() { return m_pPage->IsPageDirty() == S_OK; }
    void Disconnect();

    IPropertyPage* Page() const { return m_pPage.Get(); }
    HWND Dialog() const { return m_hwndDialog; }
    HWND Control(int id) const { return GetDlgItem(m_hwndDialog, id); }
    PageSite& Site() { return m_site; }

    // Driving and reading the controls.
    void Click(int id);
    void Select(int id, int index);
    void SetSpin(int id, int position);
    // WM_SETCURSOR as the control under the cursor sends it to its dialog.
    void SetCursorOver(HWND hwnd, UINT mouseMessage = WM_MOUSEMOVE);
    std::wstring Text(int id) const;
    std::wstring SelectedText(int id) const;
    bool Checked(int id) const;
    bool Enabled(int id) const;

private:
    HostFrame& m_frame;
    int m_probeId;
    PageSite m_site;
    ComPtr<IPropertyPage> m_pPage;
    HWND m_hwndDialog = nullptr;
    bool m_fActive = false;
    bool m_fConnected = false;
};

// COM for the test thread: an apartment of its own, as a frame has.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Colour and brush of a static control as the page answers WM_CTLCOLORSTATIC.
struct StaticColors {
    HBRUSH hBrush;
    COLORREF textColor;
    int bkMode;
};
StaticColors ColorsOf(HWND hwndDialog, HWND hwndStatic);
COLORREF BrushColor(HBRUSH hBrush);

}  // namespace pagetest
