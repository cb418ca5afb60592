// Both pages inside the platform's property frame (OleCreatePropertyFrame),
// for a live transform. The frame is modal: a timer looks at it from inside
// its message loop, switches to the about tab, and closes it.
#include "page_test_support.h"

#include <commctrl.h>
#include <olectl.h>
#include <prsht.h>

#include <vector>

namespace pagetest {
namespace {

// Inspects a modal property frame from a thread timer, because the test body stays blocked in
// OleCreatePropertyFrame until the frame closes. The callback first finds the frame, then takes
// one step per tick: record the first page and switch tabs, read the about page, cancel. What it
// sees travels in a FrameVisit on the test's stack, reached through a global pointer, so the
// pointer is set before the timer starts and cleared after the timer is killed. The expectations
// run once the frame is gone.
struct FrameVisit {
    int ticks = 0;
    HWND hwndFrame = nullptr;
    std::vector<std::wstring> tabs;
    bool fEnableChecked = false;
    std::wstring smoothingShown;
    bool fStabilizerFrameHooked = false;
    std::wstring aboutName;
    bool fClosed = false;
};
FrameVisit* g_pVisit = nullptr;

// A visible window that answers the tab control request with a handle is taken as the frame. FALSE
// ends the enumeration; with no match hwndFrame stays null and the next tick searches again.
BOOL CALLBACK FindFrame(HWND hwnd, LPARAM) {
    if (!IsWindowVisible(hwnd) || !PropSheet_GetTabControl(hwnd)) return TRUE;
    g_pVisit->hwndFrame = hwnd;
    return FALSE;
}

// The page dialog with control `id` anywhere below the frame.
HWND FindPageDialog(HWND hwndFrame, int id) {
    struct Search {
        int id;
        HWND found;
    } search = {id, nullptr};
    // The enumeration reaches descendants at every depth, while GetDlgItem looks at direct
    // children only, so the window found is the control's immediate parent. The lambda captures
    // nothing, as a Win32 callback requires, and gets its state through lParam.
    EnumChildWindows(
        hwndFrame,
        [](HWND hwnd, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            if (!GetDlgItem(hwnd, s->id)) return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<std::wstring> TabTexts(HWND hwndTabs) {
    std::vector<std::wstring> texts;
    const int count = TabCtrl_GetItemCount(hwndTabs);
    for (int i = 0; i < count; ++i) {
        // Starts empty, so a failed TabCtrl_GetItem adds an empty string and the tab count stays
        // right.
        wchar_t text[128] = L"";
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 128;
        TabCtrl_GetItem(hwndTabs, i, &item);
        texts.push_back(text);
    }
    return texts;
}

void LookAtStabilizerPage(FrameVisit& visit) {
    visit.tabs = TabTexts(PropSheet_GetTabControl(visit.hwndFrame));
    HWND hwndPage = FindPageDialog(visit.hwndFrame, 1057);
    // The visit keeps its initial false and empty values then, which the test's expectations
    // reject.
    if (!hwndPage) return;
    visit.fEnableChecked = IsDlgButtonChecked(hwndPage, 1057) == BST_CHECKED;
    wchar_t text[32] = L"";
    GetDlgItemTextW(hwndPage, 1020, text, 32);
    visit.smoothingShown = text;
    // The record is the frame window's user data while the hook is in place.
    visit.fStabilizerFrameHooked = GetWindowLongPtrW(GetParent(hwndPage), GWLP_USERDATA) != 0;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    FrameVisit& visit = *g_pVisit;
    // The tick that finds the frame is not counted, so the first look comes at least one timer
    // period later.
    if (!visit.hwndFrame) {
        EnumThreadWindows(GetCurrentThreadId(), &FindFrame, 0);
        return;
    }
    switch (++visit.ticks) {
    case 1:
        LookAtStabilizerPage(visit);
        // With a null page handle the index decides: 1 is the second tab. The about page is read
        // on the next tick, after the frame has handled the switch.
        PropSheet_SetCurSel(visit.hwndFrame, nullptr, 1);
        break;
    case 2:
        if (HWND hwndAbout = FindPageDialog(visit.hwndFrame, 5242)) {
            wchar_t text[128] = L"";
            GetDlgItemTextW(hwndAbout, 5244, text, 128);
            visit.aboutName = text;
        }
        break;
    default:
        // Posted, not sent, so the callback returns before the frame closes. Later ticks may still
        // arrive, and fClosed keeps them from posting a second cancel.
        if (!visit.fClosed) PostMessageW(visit.hwndFrame, WM_COMMAND, IDCANCEL, 0);
        visit.fClosed = true;
        break;
    }
}

class PropertyFrameTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // The frame creates its pages from class ids alone. Registering the DLL's factories for
        // this process lets COM find them without registry entries.
        for (const CLSID* pClsid : {&CLSID_QMFVStabilizePropertyPage, &CLSID_QMFVStabilizeAbout}) {
            ComPtr<IClassFactory> pFactory;
            ASSERT_EQ(S_OK, DllGetClassObjectOf(*pClsid, IID_PPV_ARGS(&pFactory)));
            DWORD dwCookie = 0;
            ASSERT_EQ(S_OK, CoRegisterClassObject(*pClsid, pFactory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                                  &dwCookie));
            m_cookies.push_back(dwCookie);
        }
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the factories are revoked before the base class ends COM for
        // the thread.
        for (DWORD dwCookie : m_cookies) CoRevokeClassObject(dwCookie);
        PageTest::TearDown();
    }
    std::vector<DWORD> m_cookies;
};

TEST_F(PropertyFrameTest, ShowsBothPagesOfALiveTransform) {
    ComPtr<IUnknown> pTransform = CreateTransform();
    ComPtr<ISpecifyPropertyPages> pSpecify;
    ASSERT_EQ(S_OK, pTransform.As(&pSpecify));
    CAUUID pages = {};
    ASSERT_EQ(S_OK, pSpecify->GetPages(&pages));
    // Level 3 is not the default 6, so a page that shows 3 has read this very transform.
    SettingsOf(pTransform.Get())->put_PathSmoothingLevel(qmvstab_PATHSMOOTHINGLEVEL_3);

    FrameVisit visit;
    g_pVisit = &visit;
    // Without a window the id passed in is ignored; KillTimer needs the one returned. The frame's
    // own message loop dispatches the ticks.
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, &OnTimer);
    IUnknown* objects[] = {pTransform.Get()};
    EXPECT_EQ(S_OK, OleCreatePropertyFrame(nullptr, 0, 0, L"Quorin MF Video Stabilizer Transform", 1, objects,
                                           pages.cElems, pages.pElems, 0, 0, nullptr));
    KillTimer(nullptr, timer);
    g_pVisit = nullptr;
    // GetPages allocated the array with the COM task allocator, and the caller frees it.
    CoTaskMemFree(pages.pElems);

    ASSERT_TRUE(visit.fClosed) << "the frame never came up";
    EXPECT_EQ((std::vector<std::wstring>{L"Quorin Video Stabilizer", L"About"}), visit.tabs);
    EXPECT_TRUE(visit.fEnableChecked);
    EXPECT_EQ(L"3", visit.smoothingShown);
    EXPECT_TRUE(visit.fStabilizerFrameHooked);
    EXPECT_EQ(L"Quorin MF Video Stabilizer Transform", visit.aboutName);
}

}  // namespace
}  // namespace pagetest
