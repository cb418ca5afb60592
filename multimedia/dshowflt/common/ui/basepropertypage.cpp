/*
 * Runs a property page through the calls a property frame makes on it. The frame hands over a site
 * and one object, then activates the page, which creates the modeless dialog, lets the derived
 * page fill it through a hook, and places and shows it. The dialog carries the page's pointer in
 * its user data, and the static procedure passes messages on to the virtual handler. m_hwndPage
 * marks the active state: while it is null, Show, Move and Deactivate refuse to work and the base
 * handler ignores messages.
 */
#include "basepropertypage.h"

#include "pagemodule.h"

#include <commctrl.h>

#include <cstring>
#include <cwchar>

namespace {

constexpr int kMaxTitle = 256;
constexpr SIZE kDefaultPageSize = {340, 150};

// GetVersion sets the high bit on the Windows 9x line and leaves it clear on NT.
bool IsWindowsNt() { return (GetVersion() & 0x80000000u) == 0; }

// Has to run before a dialog is created: a template that uses an up-down control fails to open
// while that window class is unregistered. The static makes the call happen once per module.
void EnsureCommonControls() {
    static const BOOL s_fInitialized = [] {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
        return InitCommonControlsEx(&icc);
    }();
    (void)s_fInitialized;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(UINT idDialog, UINT idTitle)
    : m_hwndPage(nullptr),
      m_hwndDialog(nullptr),
      m_fDirty(FALSE),
      m_idTitle(idTitle),
      m_idDialog(idDialog),
      m_fConnected(FALSE) {}

CBasePropertyPage::~CBasePropertyPage() {
    m_pSite.Reset();
    m_fConnected = FALSE;
    // Virtual dispatch does not reach a derived class during destruction, so a derived page has to
    // release its own object in its own destructor.
    CBasePropertyPage::DisconnectObject();
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    // Just two changes are accepted: a site when there is none, and null when there is one.
    // Replacing a site therefore takes a call with null in between.
    if (pPageSite && !m_pSite) {
        m_pSite = pPageSite;
        return S_OK;
    }
    if (!pPageSite && m_pSite) {
        m_pSite.Reset();
        return S_OK;
    }
    return E_UNEXPECTED;
}

HWND CBasePropertyPage::CreatePageDialog(HWND hwndParent, CBasePropertyPage* pPage) const {
    EnsureCommonControls();
    return CreateDialogParamW(g_hModule, MAKEINTRESOURCEW(m_idDialog), hwndParent, &CBasePropertyPage::DialogProc,
                              reinterpret_cast<LPARAM>(pPage));
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL /*bModal*/) {
    if (!m_fConnected || m_hwndPage) return E_UNEXPECTED;
    // m_hwndPage is still null while CreateDialogParamW runs, so the base handler answers 0 to
    // WM_INITDIALOG and the other creation messages. Code that needs the window that early has
    // m_hwndDialog.
    m_hwndPage = CreatePageDialog(hWndParent, this);
    if (!m_hwndPage) return E_OUTOFMEMORY;
    // Runs before the page is moved and shown, so the controls can be filled while m_hwndPage is
    // already valid.
    PageActivated();
    Move(pRect);
    return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwndPage) return E_UNEXPECTED;
    // Cleared for the moment, so that HandleMessage does not put the bit back.
    const HWND hwnd = m_hwndPage;
    m_hwndPage = nullptr;
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & ~WS_EX_CONTROLPARENT);
    // Put back before the hook runs, because PageDeactivated may still need the dialog and its
    // parent, as RemoveFrameHelpHook does to find the frame.
    m_hwndPage = hwnd;
    PageDeactivated();
    DestroyWindow(hwnd);
    m_hwndPage = nullptr;
    return S_OK;
}

// The caller owns the returned string and frees it with CoTaskMemFree. A missing string resource
// is no error: the buffer keeps its initial zero and an empty title is returned.
HRESULT CBasePropertyPage::LoadTitle(LPOLESTR* ppszTitle) const {
    wchar_t title[kMaxTitle] = L"";
    if (IsWindowsNt()) {
        LoadStringW(g_hModule, m_idTitle, title, kMaxTitle);
    } else {
        char ansiTitle[kMaxTitle] = "";
        LoadStringA(g_hModule, m_idTitle, ansiTitle, kMaxTitle);
        MultiByteToWideChar(CP_ACP, 0, ansiTitle, -1, title, kMaxTitle);
    }
    const size_t cb = (std::wcslen(title) + 1) * sizeof(wchar_t);
    *ppszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(cb));
    if (!*ppszTitle) return E_OUTOFMEMORY;
    std::memcpy(*ppszTitle, title, cb);
    return S_OK;
}

// Opens the dialog briefly under the desktop, without a page behind it, and takes its outer size.
// If it cannot be created, the default size stands.
SIZE CBasePropertyPage::MeasureDialog() const {
    SIZE size = kDefaultPageSize;
    if (HWND hwnd = CreatePageDialog(GetDesktopWindow(), nullptr)) {
        RECT rc;
        GetWindowRect(hwnd, &rc);
        size.cx = rc.right - rc.left;
        size.cy = rc.bottom - rc.top;
        DestroyWindow(hwnd);
    }
    return size;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (!pPageInfo) return E_POINTER;
    LPOLESTR pszTitle = nullptr;
    const HRESULT hr = LoadTitle(&pszTitle);
    if (FAILED(hr)) return hr;
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = pszTitle;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    pPageInfo->size = MeasureDialog();
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects == 1) {
        if (!ppUnk || !ppUnk[0]) return E_POINTER;
        // Set before the hook, so ConnectObject already sees the page as connected.
        m_fConnected = TRUE;
        return ConnectObject(ppUnk[0]);
    }
    if (cObjects == 0) {
        m_fConnected = FALSE;
        return DisconnectObject();
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
    if (!m_hwndPage) return E_UNEXPECTED;
    if (nCmdShow != SW_HIDE && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_SHOW) return E_INVALIDARG;
    ShowWindow(m_hwndPage, static_cast<int>(nCmdShow));
    InvalidateRect(m_hwndPage, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT pRect) {
    if (!m_hwndPage) return E_UNEXPECTED;
    if (!pRect) return E_POINTER;
    // MoveWindow wants a width and a height, not corners: left 10, top 20, right 350, bottom 170
    // become 340 by 150.
    MoveWindow(m_hwndPage, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_fDirty ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_fConnected || !m_pSite) return E_UNEXPECTED;
    if (!m_fDirty) return S_OK;
    const HRESULT hr = ApplyToObject();
    // After a failed apply the flag stays set, so the next Apply tries again. Nothing in this
    // class raises the flag.
    if (SUCCEEDED(hr)) m_fDirty = FALSE;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR /*pszHelpDir*/) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG* /*pMsg*/) { return E_NOTIMPL; }

HRESULT CBasePropertyPage::ConnectObject(IUnknown* /*pUnknown*/) { return S_OK; }
HRESULT CBasePropertyPage::DisconnectObject() { return S_OK; }
HRESULT CBasePropertyPage::PageActivated() { return S_OK; }
HRESULT CBasePropertyPage::PageDeactivated() { return S_OK; }
HRESULT CBasePropertyPage::ApplyToObject() { return S_OK; }

LRESULT CBasePropertyPage::HandleMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!m_hwndPage) return 0;
    // WM_STYLECHANGING comes before the style takes effect, and the structure may be edited.
    // Forcing the bit here keeps it on even if the frame clears it; without it the Tab key would
    // not move into the page's controls.
    if (uMsg == WM_STYLECHANGING && wParam == static_cast<WPARAM>(GWL_EXSTYLE)) {
        reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
        return 0;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_INITDIALOG) {
        auto* pPage = reinterpret_cast<CBasePropertyPage*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        if (!pPage) return TRUE;
        pPage->m_hwndDialog = hwnd;
    }
    // Messages sent before WM_INITDIALOG, and those of a dialog opened for measuring, find a null
    // pointer here and never reach a page.
    auto* pPage = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!pPage) return TRUE;
    return pPage->HandleMessage(hwnd, uMsg, wParam, lParam);
}
