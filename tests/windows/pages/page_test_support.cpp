/*
 * Hosts a property page as a property frame would and lets tests work its controls by sending
 * window messages, without a real mouse or keyboard. Objects come from the built DLL through its
 * class factory, while HostedPage takes the creator as a parameter and so can host pages from
 * elsewhere too. HostedPage sets site and object on construction, finds the dialog after Activate
 * by a control known to be in it, and undoes all this in reverse on destruction. PageTest brackets
 * each test with COM initialisation, so interface pointers have to be released before its
 * TearDown.
 */
#include "page_test_support.h"

#include <commctrl.h>

#include <vector>

namespace pagetest {
namespace {

constexpr wchar_t kHostClass[] = L"QMVStabilizePageTestHost";

// Adds nothing of its own, so a reaction of the frame to WM_HELP must come from a hook that a page
// installed.
LRESULT CALLBACK HostProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

void RegisterHostClass() {
    // A static initialiser runs once per process. Registering the class again for each HostFrame
    // would fail, as the name is already taken.
    static const ATOM s_atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &HostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kHostClass;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        return RegisterClassW(&wc);
    }();
    (void)s_atom;
}

// The control each page surely has, to find its dialog under the frame.
int ProbeControlOf(REFCLSID clsid) { return clsid == CLSID_QMFVStabilizeAbout ? 5242 : 1057; }

}  // namespace

HMODULE Dll() {
    // Loaded on first use and not freed here, so code and resources of the DLL stay mapped between
    // tests. A failed load is remembered as null, which PageTest::SetUp reports.
    static HMODULE hModule = LoadLibraryW(qmvstab_test::BuiltDllPath().c_str());
    return hModule;
}

HRESULT DllGetClassObjectOf(REFCLSID clsid, REFIID riid, void** ppv) {
    using Fn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    // The step through void* avoids compiler warnings about a cast between unrelated function
    // types.
    auto pfn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Dll(), "DllGetClassObject")));
    return pfn ? pfn(clsid, riid, ppv) : E_UNEXPECTED;
}

ComPtr<IUnknown> CreateTransform() {
    ComPtr<IClassFactory> pFactory;
    ComPtr<IUnknown> pTransform;
    EXPECT_EQ(S_OK, DllGetClassObjectOf(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory)));
    // EXPECT does not end the function, so these checks keep a failed step from leading to a call
    // through a null pointer. The caller then receives null.
    if (pFactory) {
        EXPECT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pTransform)));
    }
    if (pTransform) {
        // Tests compare against default values, so they must not depend on the settings a new
        // transform happens to start with.
        EXPECT_EQ(S_OK, SettingsOf(pTransform.Get())->ResetToDefaults());
    }
    return pTransform;
}

ComPtr<IQMFVStabilize> SettingsOf(IUnknown* pTransform) {
    ComPtr<IQMFVStabilize> pSettings;
    EXPECT_EQ(S_OK, pTransform->QueryInterface(IID_PPV_ARGS(&pSettings)));
    return pSettings;
}

HRESULT CreatePageFromDll(REFCLSID clsid, REFIID riid, void** ppv) {
    ComPtr<IClassFactory> pFactory;
    const HRESULT hr = DllGetClassObjectOf(clsid, IID_PPV_ARGS(&pFactory));
    if (FAILED(hr)) return hr;
    return pFactory->CreateInstance(nullptr, riid, ppv);
}

STDMETHODIMP PageSite::QueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP PageSite::OnStatusChange(DWORD dwFlags) {
    // Tests the bit and not the whole value, so a notice that combines dirty with validate counts
    // as well.
    if (dwFlags & PROPPAGESTATUS_DIRTY) ++dirtyNotices;
    return S_OK;
}

STDMETHODIMP PageSite::GetLocaleID(LCID* pLocaleID) {
    *pLocaleID = LOCALE_USER_DEFAULT;
    return S_OK;
}

STDMETHODIMP PageSite::GetPageContainer(IUnknown** ppUnk) {
    *ppUnk = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP PageSite::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

HostFrame::HostFrame() {
    RegisterHostClass();
    // The frame must be visible itself: IsWindowVisible is false for a child of a hidden window,
    // whatever the child's own state.
    m_hwnd = CreateWindowExW(0, kHostClass, L"Page host", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                             700, 700, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

HostFrame::~HostFrame() {
    if (m_hwnd) DestroyWindow(m_hwnd);
}

// 600 by 640 pixels, set 8 pixels in from the corner, so that a page which ignores the given
// position is noticed.
RECT HostFrame::PageRect() const { return RECT{8, 8, 608, 648}; }

HWND HostFrame::FindPage(int id) const {
    // Looks through the frame's direct children for the first one that contains a control with
    // this id.
    for (HWND hwnd = GetWindow(m_hwnd, GW_CHILD); hwnd; hwnd = GetWindow(hwnd, GW_HWNDNEXT))
        if (GetDlgItem(hwnd, id)) return hwnd;
    return nullptr;
}

HostedPage::HostedPage(PageCreator create, REFCLSID clsid, IUnknown* pObject, HostFrame& frame)
    : m_frame(frame), m_probeId(ProbeControlOf(clsid)) {
    EXPECT_EQ(S_OK, create(clsid, IID_PPV_ARGS(&m_pPage)));
    if (!m_pPage) return;
    EXPECT_EQ(S_OK, m_pPage->SetPageSite(&m_site));
    IUnknown* objects[] = {pObject};
    EXPECT_EQ(S_OK, m_pPage->SetObjects(1, objects));
    // Lets Disconnect withdraw the object exactly once, whether a test calls it or the destructor
    // does.
    m_fConnected = true;
}

HostedPage::~HostedPage() {
    if (!m_pPage) return;
    // Skipped when the test has already deactivated the page, which would otherwise refuse the
    // call.
    if (m_fActive) Deactivate();
    Disconnect();
    // The site is a member of this object, so the page must give up its pointer before the members
    // are destroyed.
    m_pPage->SetPageSite(nullptr);
}

HRESULT HostedPage::Activate() {
    const RECT rc = m_frame.PageRect();
    const HRESULT hr = m_pPage->Activate(m_frame.Get(), &rc, FALSE);
    if (SUCCEEDED(hr)) {
        m_fActive = true;
        m_hwndDialog = m_frame.FindPage(m_probeId);
    }
    return hr;
}

HRESULT HostedPage::Deactivate() {
    // Cleared whatever the page answers, so the destructor does not try again. m_hwndDialog keeps
    // the old handle until the next successful Activate.
    m_fActive = false;
    return m_pPage->Deactivate();
}

void HostedPage::Disconnect() {
    if (m_fConnected) m_pPage->SetObjects(0, nullptr);
    m_fConnected = false;
}

void HostedPage::Click(int id) { SendMessageW(Control(id), BM_CLICK, 0, 0); }

void HostedPage::Select(int id, int index) {
    SendMessageW(Control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // CB_SETCURSEL does not notify the parent, so the message that a user's choice would cause is
    // sent by hand.
    SendMessageW(m_hwndDialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Control(id)));
}

void HostedPage::SetSpin(int id, int position) { SendMessageW(Control(id), UDM_SETPOS32, 0, position); }

void HostedPage::SetCursorOver(HWND hwnd, UINT mouseMessage) {
    // The low word of lParam is the hit-test code and the high word the mouse message that caused
    // it, just as Windows sends it.
    SendMessageW(m_hwndDialog, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, mouseMessage));
}

std::wstring HostedPage::Text(int id) const {
    wchar_t text[512] = L"";
    GetWindowTextW(Control(id), text, 512);
    return text;
}

std::wstring HostedPage::SelectedText(int id) const {
    const LRESULT index = SendMessageW(Control(id), CB_GETCURSEL, 0, 0);
    if (index < 0) return L"<none>";
    // The length excludes the terminating null, hence one more: a text of 5 characters needs 6.
    std::vector<wchar_t> text(SendMessageW(Control(id), CB_GETLBTEXTLEN, index, 0) + 1);
    SendMessageW(Control(id), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

bool HostedPage::Checked(int id) const { return IsDlgButtonChecked(m_hwndDialog, id) == BST_CHECKED; }

bool HostedPage::Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }

void PageTest::SetUp() {
    // Insists on S_OK: on a thread where COM is already initialised the call gives S_FALSE, which
    // would mean that an earlier test left it open.
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ASSERT_NE(nullptr, Dll());
}

void PageTest::TearDown() { CoUninitialize(); }

StaticColors ColorsOf(HWND hwndDialog, HWND hwndStatic) {
    HDC hdc = CreateCompatibleDC(nullptr);
    // Starts from an odd colour and an opaque background, so a dialog that sets neither is seen as
    // RGB(1, 2, 3) and OPAQUE and cannot pass for one that does.
    SetTextColor(hdc, RGB(1, 2, 3));
    SetBkMode(hdc, OPAQUE);
    StaticColors colors;
    colors.hBrush = reinterpret_cast<HBRUSH>(
        SendMessageW(hwndDialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hwndStatic)));
    colors.textColor = GetTextColor(hdc);
    colors.bkMode = GetBkMode(hdc);
    DeleteDC(hdc);
    return colors;
}

COLORREF BrushColor(HBRUSH hBrush) {
    LOGBRUSH lb = {};
    // CLR_INVALID is no possible RGB value, so a missing brush cannot be mistaken for a black one.
    if (!hBrush || GetObjectW(hBrush, sizeof(lb), &lb) != sizeof(lb)) return CLR_INVALID;
    return lb.lbColor;
}

}  // namespace pagetest
