// The about page (class QMFVStabilizeAbout): names the component, shows the
// maker's copyright notice and links to the maker's web site. F1 and the
// frame's Help button open the component's help.
#pragma once

#include "basepropertypage.h"

class CAboutProperties : public CBasePropertyPage {
public:
    // The class factory's creator.
    static HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);

    // IPropertyPage
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;

protected:
    HRESULT ConnectObject(IUnknown* pUnknown) override;
    HRESULT PageActivated() override;
    HRESULT PageDeactivated() override;
    LRESULT HandleMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    CAboutProperties();
    ~CAboutProperties() override = default;

    void FillInCopyrightYear();
    LRESULT OnSetCursor(HWND hwndUnder, UINT uMouseMsg);
    void OnLinkCursor(UINT uMouseMsg);
    bool IsLink(HWND hwnd) const;

    HCURSOR m_hPrevCursor;
    BOOL m_fHandCursor;
    BOOL m_fLinkPressed;
    wchar_t m_szName[MAX_PATH];
    wchar_t m_szTitle[MAX_PATH];
    wchar_t m_szLink[MAX_PATH];
};
