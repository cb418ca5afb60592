// A property page without a dialog, served for the stabilizer's property
// page and about page classes until those pages exist: it accepts a site
// and objects and applies nothing, and it has no window to show.
#pragma once

#include "../../../common/mf/baseobject.h"

#include <ocidl.h>
#include <wrl/client.h>

#include <atomic>

class CPlaceholderPage : public MediaFoundationSamples::BaseObject, public IPropertyPage {
public:
    static HRESULT CreatePropertyPage(IUnknown* pUnkOuter, REFIID riid, void** ppv);
    static HRESULT CreateAboutPage(IUnknown* pUnkOuter, REFIID riid, void** ppv);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT pRect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

private:
    explicit CPlaceholderPage(const wchar_t* pszTitle) : m_pszTitle(pszTitle) {}
    virtual ~CPlaceholderPage() = default;
    static HRESULT Create(const wchar_t* pszTitle, IUnknown* pUnkOuter, REFIID riid, void** ppv);

    std::atomic<LONG> m_nRefCount{1};
    const wchar_t* m_pszTitle;
    Microsoft::WRL::ComPtr<IPropertyPageSite> m_pSite;
};
