// The about page of the DLL: its texts, the link's colour and cursor.
#include "page_test_support.h"

namespace pagetest {
namespace {

// kLink is also the control that HostedPage looks for under the frame to find this page's dialog,
// so a changed id breaks every test here, not just those that read the link.
enum Id { kLink = 5242, kIcon = 5243, kName = 5244, kCopyright = 5245 };

class AboutPageTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        m_pTransform = CreateTransform();
        m_pPage.reset(new HostedPage(&CreatePageFromDll, CLSID_QMFVStabilizeAbout, m_pTransform.Get(), m_frame));
        ASSERT_EQ(S_OK, m_pPage->Activate());
    }
    // The page goes first, since it still holds the transform, and both must be released before
    // the base class uninitialises COM.
    void TearDown() override {
        m_pPage.reset();
        m_pTransform.Reset();
        PageTest::TearDown();
    }
    HostFrame m_frame;
    ComPtr<IUnknown> m_pTransform;
    std::unique_ptr<HostedPage> m_pPage;
};

// Reads a static by its place in dialog units instead of by an id. MapDialogRect turns the
// one-unit square at (x, y) into pixels, and the point one pixel inside its corner picks the
// child. Where no child lies there, ChildWindowFromPointEx returns the dialog itself, which gives
// an empty text.
std::wstring TextOfStaticAt(HWND hwndDialog, int x, int y) {
    RECT rc = {x, y, x + 1, y + 1};
    MapDialogRect(hwndDialog, &rc);
    POINT pt = {rc.left + 1, rc.top + 1};
    HWND hwnd = ChildWindowFromPointEx(hwndDialog, pt, CWP_ALL);
    wchar_t text[256] = L"";
    if (hwnd && hwnd != hwndDialog) GetWindowTextW(hwnd, text, 256);
    return text;
}

TEST_F(AboutPageTest, ShowsNameCopyrightWithTheYearAndTheLink) {
    EXPECT_EQ(L"Quorin MF Video Stabilizer Transform", m_pPage->Text(kName));
    EXPECT_EQ(L"Copyright \u00A9 2021 Quorin Systems, Inc.", m_pPage->Text(kCopyright));
    EXPECT_EQ(L"All rights reserved.", TextOfStaticAt(m_pPage->Dialog(), 60, 55));
    EXPECT_EQ(L"www.quorinsystems.com", m_pPage->Text(kLink));
    EXPECT_NE(nullptr, reinterpret_cast<HICON>(SendMessageW(m_pPage->Control(kIcon), STM_GETICON, 0, 0)));
}

TEST_F(AboutPageTest, ReactivationFillsTheYearAgainFromTheTemplate) {
    ASSERT_EQ(S_OK, m_pPage->Deactivate());
    ASSERT_EQ(S_OK, m_pPage->Activate());
    EXPECT_EQ(L"Copyright \u00A9 2021 Quorin Systems, Inc.", m_pPage->Text(kCopyright));
}

TEST_F(AboutPageTest, LinkIsBlueOnTheButtonFace) {
    const StaticColors colors = ColorsOf(m_pPage->Dialog(), m_pPage->Control(kLink));
    // A COLORREF is laid out as 0x00BBGGRR, so 0xE60000 is blue 230 with no red or green.
    EXPECT_EQ(static_cast<COLORREF>(0xE60000), colors.textColor);
    EXPECT_EQ(TRANSPARENT, colors.bkMode);
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), colors.hBrush);
    EXPECT_NE(static_cast<COLORREF>(0xE60000), ColorsOf(m_pPage->Dialog(), m_pPage->Control(kName)).textColor);
}

TEST_F(AboutPageTest, HandCursorOverTheLinkOnly) {
    const HCURSOR hArrow = LoadCursorW(nullptr, IDC_ARROW);
    SetCursor(hArrow);
    m_pPage->SetCursorOver(m_pPage->Control(kLink));
    EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), GetCursor());
    // The hand is still set from the step before, so finding the arrow proves that the dialog
    // changed the cursor back.
    m_pPage->SetCursorOver(m_pPage->Dialog());
    EXPECT_EQ(hArrow, GetCursor());
}

}  // namespace
}  // namespace pagetest
