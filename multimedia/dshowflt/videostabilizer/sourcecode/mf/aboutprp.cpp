#include "aboutprp.h"

#include "componentinfo.h"
#include "framehelphook.h"
#include "pagehelp.h"
#include "resource.h"
#include "uiseams.h"

#include <cwchar>
#include <new>

namespace {

// COLORREF keeps blue in the high byte (0x00BBGGRR), so 0xE6 here is blue, not red.
constexpr COLORREF kLinkColor = 0xE60000;  // blue 230
constexpr int kMaxNoticeText = 512;

}  // namespace

HRESULT CAboutProperties::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    auto* pPage = new (std::nothrow) CAboutProperties();
    if (!pPage) return E_OUTOFMEMORY;
    const HRESULT hr = pPage->QueryInterface(riid, ppv);
    // Drops the creating reference: after a successful query the caller's own keeps the page
    // alive, after a failed one the page goes.
    pPage->Release();
    return hr;
}

CAboutProperties::CAboutProperties()
    : CBasePropertyPage(IDD_ABOUT_PAGE, IDS_ABOUT_TITLE),
      m_hPrevCursor(nullptr),
      m_fHandCursor(FALSE),
      m_fLinkPressed(FALSE),
      m_szName(),
      m_szTitle(),
      m_szLink() {}

STDMETHODIMP CAboutProperties::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    const HRESULT hr = CBasePropertyPage::GetPageInfo(pPageInfo);
    if (FAILED(hr)) return hr;
    pPageInfo->pszHelpFile = pagehelp::MakeHelpFileName(m_szTitle);
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CAboutProperties::Help(LPCOLESTR /*pszHelpDir*/) {
    pagehelp::ShowHelp(m_szTitle, true);
    return S_OK;
}

HRESULT CAboutProperties::ConnectObject(IUnknown* /*pUnknown*/) {
    // These copies have no bound: the title must stay under MAX_PATH (260) characters with its
    // terminator; it has 36 now.
    std::wcscpy(m_szTitle, kComponentTitle);
    std::wcscpy(m_szName, kComponentTitle);
    pagehelp::MakeLinkAddress(m_szTitle, m_szLink, ARRAYSIZE(m_szLink));
    return S_OK;
}

HRESULT CAboutProperties::PageActivated() {
    m_fHandCursor = FALSE;
    m_fLinkPressed = FALSE;
    framehelphook::InstallFrameHelpHook(m_hwndDialog, m_szTitle, true);
    FillInCopyrightYear();
    return S_OK;
}

HRESULT CAboutProperties::PageDeactivated() {
    framehelphook::RemoveFrameHelpHook(m_hwndDialog);
    return S_OK;
}

// The notice's first "%d" becomes the year; a text without one stays.
void CAboutProperties::FillInCopyrightYear() {
    wchar_t notice[kMaxNoticeText] = L"";
    GetDlgItemTextW(m_hwndDialog, IDC_ABOUT_COPYRIGHT, notice, kMaxNoticeText);
    LPWSTR pszPlaceholder = std::wcsstr(notice, L"%d");
    // Also the way out on a later activation, once the year is in the control.
    if (!pszPlaceholder) return;
    wchar_t filled[kMaxNoticeText + 16];
    // The notice is an argument, not the format, so its other percent signs stay literal. For "(c)
    // %d X" the precision is 4: "(c) ", then 2021, then " X" from two characters past the
    // placeholder.
    std::swprintf(filled, ARRAYSIZE(filled), L"%.*ls%d%ls", static_cast<int>(pszPlaceholder - notice), notice,
                  kCopyrightYear, pszPlaceholder + 2);
    SetDlgItemTextW(m_hwndDialog, IDC_ABOUT_COPYRIGHT, filled);
}

bool CAboutProperties::IsLink(HWND hwnd) const {
    // GetDlgItem gives null for a missing control, which a null hwnd would otherwise match.
    return hwnd != nullptr && hwnd == GetDlgItem(m_hwndDialog, IDC_ABOUT_LINK);
}

void CAboutProperties::OnLinkCursor(UINT uMouseMsg) {
    // Once per entry, or the saved cursor would be overwritten by the hand itself.
    if (!m_fHandCursor) {
        // The class cursor would be put back at every mouse move.
        SetClassLongPtrW(GetDlgItem(m_hwndDialog, IDC_ABOUT_LINK), GCLP_HCURSOR, 0);
        m_hPrevCursor = SetCursor(LoadCursorW(nullptr, IDC_HAND));
        m_fHandCursor = TRUE;
    }
    if (uMouseMsg == WM_LBUTTONDOWN) {
        m_fLinkPressed = TRUE;
    } else if (uMouseMsg == WM_LBUTTONUP && m_fLinkPressed) {
        m_fLinkPressed = FALSE;
        uiseams::ShellOpen(m_szLink);
    }
}

LRESULT CAboutProperties::OnSetCursor(HWND hwndUnder, UINT uMouseMsg) {
    if (IsLink(hwndUnder)) {
        OnLinkCursor(uMouseMsg);
        return TRUE;
    }
    if (m_fHandCursor) {
        SetCursor(m_hPrevCursor);
        m_fHandCursor = FALSE;
    }
    // A release off the link cancels the press, so a later release over it opens nothing.
    if (uMouseMsg == WM_LBUTTONUP) m_fLinkPressed = FALSE;
    return TRUE;
}

LRESULT CAboutProperties::HandleMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_SHOWWINDOW:
        SetDlgItemTextW(hwnd, IDC_ABOUT_NAME, m_szName);
        return 0;
    case WM_SETCURSOR:
        // WM_SETCURSOR carries the triggering mouse message in the high word, so clicks are seen
        // here too.
        return OnSetCursor(reinterpret_cast<HWND>(wParam), HIWORD(lParam));
    case WM_HELP:
        if (pagehelp::ShowHelp(m_szTitle, true) != 0)
            uiseams::ShowMessageBox(L"Can't find help file.", m_szTitle, MB_OK);
        return TRUE;
    case WM_CTLCOLORSTATIC:
        if (IsLink(reinterpret_cast<HWND>(lParam))) {
            HDC hdc = reinterpret_cast<HDC>(wParam);
            SetTextColor(hdc, kLinkColor);
            SetBkMode(hdc, TRANSPARENT);
            // A system brush, which must not be deleted.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    default:
        break;
    }
    return CBasePropertyPage::HandleMessage(hwnd, uMsg, wParam, lParam);
}
