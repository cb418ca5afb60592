// The IPropertyPage protocol, implemented once for dialog-based pages: the
// page site, the modeless dialog that forms the page, its size and title,
// the connection to the object whose properties are shown, the dirty flag
// and the apply step. A derived page supplies its dialog template, its title
// string and the hooks below. IUnknown answers IID_IPropertyPage, and a page
// counts as a live object of the module.
#pragma once

#include "comobject.h"

#include <windows.h>

#include <ocidl.h>
#include <wrl/client.h>

class CBasePropertyPage
    : public MediaFoundationSamples::ComObject<MediaFoundationSamples::ModuleCount::kCounted, IPropertyPage> {
public:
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

    ~CBasePropertyPage() override;

    CBasePropertyPage(const CBasePropertyPage&) = delete;
    CBasePropertyPage& operator=(const CBasePropertyPage&) = delete;

protected:
    CBasePropertyPage(UINT idDialog, UINT idTitle);

    // Hooks, S_OK in the base.
    virtual HRESULT ConnectObject(IUnknown* pUnknown);
    virtual HRESULT DisconnectObject();
    virtual HRESULT PageActivated();
    virtual HRESULT PageDeactivated();
    virtual HRESULT ApplyToObject();
    // The page dialog's messages; the base keeps the dialog a control parent
    // while the page is active and leaves the rest to the default procedure.
    virtual LRESULT HandleMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    Microsoft::WRL::ComPtr<IPropertyPageSite> m_pSite;
    HWND m_hwndPage;
    HWND m_hwndDialog;
    BOOL m_fDirty;
    UINT m_idTitle;
    UINT m_idDialog;
    BOOL m_fConnected;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The page dialog under `hwndParent`; `pPage` null only measures.
    HWND CreatePageDialog(HWND hwndParent, CBasePropertyPage* pPage) const;
    SIZE MeasureDialog() const;
    HRESULT LoadTitle(LPOLESTR* ppszTitle) const;
};
