// The pages' ways out, observed through their seams: the link and the help
// that the shell would open, the message boxes that would be shown, the
// colour chooser. The page code is linked in; its resources come from the
// built DLL.
#include "aboutprp.h"
#include "framehelphook.h"
#include "pagehelp.h"
#include "pagemodule.h"
#include "page_test_support.h"
#include "qmvstabilizeprp.h"
#include "uiseams.h"

#include <commdlg.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pagetest {
namespace {

constexpr wchar_t kTitle[] = L"Quorin MF Video Stabilizer Transform";
// The page's name appears twice in the query, as campaign and as origin, with hyphens in place of
// its spaces.
constexpr wchar_t kLink[] =
    L"https://www.quorinsystems.com/?utm_source=qmf_component&utm_medium=about_dialog"
    L"&utm_campaign=Quorin-MF-Video-Stabilizer-Transform&SrcOrigin=Quorin-MF-Video-Stabilizer-Transform";
constexpr wchar_t kOnlineHelp[] =
    L"https://docs.quorinsystems.com/help/sdk/v1/multimedia/transforms/Quorin-Video-Stabilizer-Transform.html";
// Lies in the machine hive and is deleted with all its contents before and after each SeamTest, so
// the tests need write access there and leave no key behind.
constexpr wchar_t kHelpKey[] = L"SOFTWARE\\Quorin Systems, Inc.\\DShow\\Help";

// What the seams saw.
struct Outside {
    std::vector<std::wstring> opened;
    std::vector<std::wstring> helpTopics;
    std::vector<std::wstring> messages;
    std::vector<std::wstring> captions;
    // What RecordOpen answers. ShellExecute reports success with a value above 32, so 33 is the
    // smallest success; tests set 2, its code for a file not found, to act as if nothing could be
    // opened.
    INT_PTR shellResult = 33;
    // Copies of the structure as it was on entry, so rgbResult is the colour at which the chooser
    // would have started. Pointers inside, such as lpCustColors, still point to the caller's data.
    std::vector<CHOOSECOLORW> chooserCalls;
    bool chooserAccepts = false;
    COLORREF chosen = 0;
};
// The seams take plain function pointers that carry no context, so the recorders reach the current
// test through this global. It is valid from SeamTest::SetUp to TearDown.
Outside* g_pOutside = nullptr;

INT_PTR RecordOpen(LPCWSTR pszFile) {
    g_pOutside->opened.push_back(pszFile);
    return g_pOutside->shellResult;
}
void RecordTopic(LPCWSTR pszTopic) { g_pOutside->helpTopics.push_back(pszTopic); }
int RecordMessage(LPCWSTR pszText, LPCWSTR pszCaption, UINT) {
    g_pOutside->messages.push_back(pszText);
    g_pOutside->captions.push_back(pszCaption);
    return IDOK;
}
// Records first and answers afterwards. When it does not accept, it returns FALSE and leaves the
// structure alone, like a chooser that the user cancels.
BOOL RecordChooser(CHOOSECOLORW* pChoose) {
    g_pOutside->chooserCalls.push_back(*pChoose);
    if (!g_pOutside->chooserAccepts) return FALSE;
    pChoose->rgbResult = g_pOutside->chosen;
    return TRUE;
}

// Has the signature that HostedPage expects of a creator, but makes the page from the code linked
// into this program. Seams set here act on that copy of the code; a page created through the DLL
// would not see them. A class id other than the about page's gives the stabilizer page.
HRESULT CreateLinkedPage(REFCLSID clsid, REFIID riid, void** ppv) {
    return clsid == CLSID_QMFVStabilizeAbout ? CAboutProperties::CreateInstance(nullptr, riid, ppv)
                                             : CQMVStabilizePrp::CreateInstance(nullptr, riid, ppv);
}

class SeamTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // The linked page code loads its dialogs and strings through g_hModule, so this must be
        // set before a page is opened.
        g_hModule = Dll();
        g_pOutside = &m_outside;
        uiseams::SetShellOpen(&RecordOpen);
        uiseams::SetHtmlHelpTopic(&RecordTopic);
        uiseams::SetMessageBox(&RecordMessage);
        uiseams::SetChooseColor(&RecordChooser);
        // The result is ignored, as the key is usually missing. A path left from elsewhere would
        // change where help is searched.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kHelpKey);
        m_pTransform = CreateTransform();
    }
    void TearDown() override {
        // The pages are closed while the recorders and g_pOutside are still in place, since
        // closing runs page code. They also have to let go of the transform before it is released,
        // and all of that before COM is uninitialised.
        m_pages.clear();
        m_pTransform.Reset();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kHelpKey);
        for (const auto& folder : m_folders) std::filesystem::remove_all(folder);
        uiseams::SetShellOpen(nullptr);
        uiseams::SetHtmlHelpTopic(nullptr);
        uiseams::SetMessageBox(nullptr);
        uiseams::SetChooseColor(nullptr);
        g_pOutside = nullptr;
        PageTest::TearDown();
    }
    // The returned reference stays valid when more pages are opened, because the vector moves the
    // unique_ptrs and not the pages. Clearing m_pages ends it.
    HostedPage& Open(REFCLSID clsid) {
        m_pages.emplace_back(new HostedPage(&CreateLinkedPage, clsid, m_pTransform.Get(), m_frame));
        EXPECT_EQ(S_OK, m_pages.back()->Activate());
        return *m_pages.back();
    }
    // A new empty folder; `files` relative to it are created.
    std::wstring Folder(const std::vector<std::wstring>& files) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps parallel runs apart, and the number of folders made so far keeps
        // those of one test apart: process 1234 gets qmvhelp1234_0, then qmvhelp1234_1.
        std::filesystem::path folder =
            std::filesystem::path(temp) / (L"qmvhelp" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                           std::to_wstring(m_folders.size()));
        std::filesystem::remove_all(folder);
        // An ofstream does not create folders, so Filters must exist before files such as
        // Filters\x.htm are written.
        std::filesystem::create_directories(folder / L"Filters");
        for (const auto& file : files) std::ofstream(folder / file) << "help";
        m_folders.push_back(folder);
        return folder.wstring();
    }
    void SetHelpPath(const std::wstring& path) {
        HKEY hKey = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHelpKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &hKey, nullptr));
        // The size is in bytes and includes the terminating null: a path of 10 characters is
        // stored as 22 bytes.
        RegSetValueExW(hKey, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(hKey);
    }

    Outside m_outside;
    HostFrame m_frame;
    ComPtr<IUnknown> m_pTransform;
    std::vector<std::unique_ptr<HostedPage>> m_pages;
    // Filled by Folder and emptied from disk in TearDown; its size also numbers the next folder.
    std::vector<std::filesystem::path> m_folders;
};

// --- The link ----------------------------------------------------------------

TEST_F(SeamTest, LinkOpensOncePerPressAndReleaseOverIt) {
    enum Where { kOverLink, kElsewhere };
    const struct {
        const char* gesture;
        std::vector<std::pair<Where, UINT>> events;
        size_t opens;
    } cases[] = {
        {"press and release over the link", {{kOverLink, WM_LBUTTONDOWN}, {kOverLink, WM_LBUTTONUP}}, 1},
        {"moves, press, moves, release", {{kOverLink, WM_MOUSEMOVE}, {kOverLink, WM_LBUTTONDOWN},
                                          {kOverLink, WM_MOUSEMOVE}, {kOverLink, WM_LBUTTONUP}}, 1},
        {"press over the link, release elsewhere", {{kOverLink, WM_LBUTTONDOWN}, {kElsewhere, WM_LBUTTONUP}}, 0},
        {"release elsewhere forgets the press",
         {{kOverLink, WM_LBUTTONDOWN}, {kElsewhere, WM_LBUTTONUP}, {kOverLink, WM_LBUTTONUP}}, 0},
        {"release over the link without a press", {{kOverLink, WM_LBUTTONUP}}, 0},
        {"two clicks", {{kOverLink, WM_LBUTTONDOWN}, {kOverLink, WM_LBUTTONUP},
                        {kOverLink, WM_LBUTTONDOWN}, {kOverLink, WM_LBUTTONUP}}, 2},
    };
    HostedPage& page = Open(CLSID_QMFVStabilizeAbout);
    for (const auto& c : cases) {
        m_outside.opened.clear();
        // A release away from the link makes the page forget a press left over from the case
        // before.
        page.SetCursorOver(page.Dialog(), WM_LBUTTONUP);  // a clean start
        // The page learns of mouse buttons from WM_SETCURSOR, which carries the mouse message
        // along. In the case "release elsewhere forgets the press", the press arms the link, the
        // release over the dialog disarms it, and the later release over the link therefore opens
        // nothing.
        for (const auto& [where, message] : c.events)
            page.SetCursorOver(where == kOverLink ? page.Control(5242) : page.Dialog(), message);
        EXPECT_EQ(c.opens, m_outside.opened.size()) << c.gesture;
        for (const auto& opened : m_outside.opened) EXPECT_EQ(kLink, opened) << c.gesture;
    }
}

// --- Addresses and names, from fixed titles ------------------------------------

TEST(HelpNames, HelpFileNameDropsSpacesAndUnsafeCharacters) {
    // An empty title still gets the extension, whereas a null title gives an empty string. That
    // string is allocated too, so the caller frees the result in each case.
    const struct {
        const wchar_t* title;
        const wchar_t* name;
    } cases[] = {
        {kTitle, L"QuorinMFVideoStabilizerTransform.htm"},
        {L"A \"b\" (c) *d-e/f:g<h>i?j\\k|l", L"Abcdefghijkl.htm"},
        {L"", L".htm"},
        {nullptr, L""},
    };
    for (const auto& c : cases) {
        LPOLESTR pszName = pagehelp::MakeHelpFileName(c.title);
        ASSERT_NE(nullptr, pszName);
        EXPECT_STREQ(c.name, pszName);
        CoTaskMemFree(pszName);
    }
    // At 261 characters the title is over the limit, and the answer is an empty name and not a cut
    // one.
    const std::wstring tooLong(MAX_PATH + 1, L'x');
    LPOLESTR pszName = pagehelp::MakeHelpFileName(tooLong.c_str());
    EXPECT_STREQ(L"", pszName);
    CoTaskMemFree(pszName);
}

TEST(HelpNames, OnlineHelpAndTopicNames) {
    // The flag selects the folder, transforms or filters, and for a transform the "MF" of the
    // title is left out, while "Quorin MF Thing" keeps it as a filter. Addresses turn spaces and
    // dots into hyphens and square brackets into round ones; topics drop the spaces but keep dots
    // and brackets, so "Tool v1.2 [beta]" becomes Tool-v1-2-(beta) in one and Toolv1.2[beta] in
    // the other.
    const struct {
        const wchar_t* title;
        bool transform;
        const wchar_t* address;
        const wchar_t* topic;
    } cases[] = {
        {kTitle, true, kOnlineHelp, L"QuorinVideoStabilizerTransform"},
        {L"Quorin MF Thing (x64)", false,
         L"https://docs.quorinsystems.com/help/sdk/v1/multimedia/filters/Quorin-MF-Thing-x64.html", L"QuorinMFThingx64"},
        {L"Tool v1.2 [beta]", true,
         L"https://docs.quorinsystems.com/help/sdk/v1/multimedia/transforms/Tool-v1-2-(beta).html", L"Toolv1.2[beta]"},
    };
    for (const auto& c : cases) {
        wchar_t address[512] = L"", topic[MAX_PATH + 1] = L"";
        ASSERT_TRUE(pagehelp::MakeOnlineHelpAddress(c.title, c.transform, address, ARRAYSIZE(address)));
        EXPECT_STREQ(c.address, address);
        ASSERT_TRUE(pagehelp::MakeHelpTopic(c.title, c.transform, topic, ARRAYSIZE(topic)));
        EXPECT_STREQ(c.topic, topic);
    }
    wchar_t address[512];
    // The finished address would need well under 512 characters, so it is the length of the title
    // that is refused, not the size of the buffer.
    EXPECT_FALSE(pagehelp::MakeOnlineHelpAddress(std::wstring(MAX_PATH + 1, L'x').c_str(), true, address, 512));
}

TEST(HelpNames, LinkAddressIsTheWebSiteWithTheName) {
    // Other rules than for the help address: a part in round brackets is cut with the spaces
    // before it, so "Thing 2.0  (beta)" ends as Thing-2-0 without a trailing hyphen. Text in
    // square brackets is kept, in round ones.
    const struct {
        const wchar_t* title;
        const wchar_t* name;
    } cases[] = {
        {kTitle, L"Quorin-MF-Video-Stabilizer-Transform"},
        {L"Thing 2.0  (beta)", L"Thing-2-0"},
        {L"A/B [c]", L"A-B-(c)"},
    };
    for (const auto& c : cases) {
        wchar_t link[pagehelp::kMaxLink];
        pagehelp::MakeLinkAddress(c.title, link, ARRAYSIZE(link));
        const std::wstring expected = std::wstring(L"https://www.quorinsystems.com/?utm_source=qmf_component") +
                                      L"&utm_medium=about_dialog&utm_campaign=" + c.name + L"&SrcOrigin=" + c.name;
        EXPECT_EQ(expected, link);
    }
}

// --- Help ----------------------------------------------------------------------

TEST_F(SeamTest, HelpTriesTheOnlineHelpFirst) {
    for (REFCLSID clsid : {CLSID_QMFVStabilizePropertyPage, CLSID_QMFVStabilizeAbout}) {
        m_outside.opened.clear();
        // Closes the page of the previous round, so that one page at a time is hosted in the
        // frame.
        m_pages.clear();
        HostedPage& page = Open(clsid);
        EXPECT_EQ(S_OK, page.Page()->Help(nullptr));
        EXPECT_EQ(std::vector<std::wstring>{kOnlineHelp}, m_outside.opened);
        EXPECT_TRUE(m_outside.messages.empty());
    }
}

TEST_F(SeamTest, WithoutOnlineHelpAndHelpPathF1SaysItCannotFindTheHelp) {
    // The shell now fails, and SetUp has removed the help path, so both ways to the help are
    // closed.
    m_outside.shellResult = 2;
    HostedPage& page = Open(CLSID_QMFVStabilizeAbout);
    SendMessageW(page.Dialog(), WM_HELP, 0, 0);
    EXPECT_EQ(std::vector<std::wstring>{kOnlineHelp}, m_outside.opened);
    EXPECT_EQ(std::vector<std::wstring>{L"Can't find help file."}, m_outside.messages);
    EXPECT_EQ(std::vector<std::wstring>{kTitle}, m_outside.captions);
    m_outside.messages.clear();
    // The same search fails here, but the result is still S_OK and the message is left out. The
    // box belongs to the F1 path.
    EXPECT_EQ(S_OK, page.Page()->Help(nullptr)) << "the Help button shows nothing itself";
    EXPECT_TRUE(m_outside.messages.empty());
}

TEST_F(SeamTest, HelpPathFoldersAreSearchedInOrder) {
    m_outside.shellResult = 2;  // no online help
    const std::wstring empty = Folder({});
    const std::wstring pages = Folder({L"Filters\\QuorinVideoStabilizerTransform_UI.htm"});
    const std::wstring compiled = Folder({L"QkTransforms.chm", L"Filters\\QuorinVideoStabilizerTransform.htm"});

    // The list also tests the separators: one folder ends in a backslash, which must not be
    // doubled in the result, and the list ends in a semicolon.
    SetHelpPath(empty + L";" + pages + L"\\;" + compiled + L";");
    // The empty folder is passed over and the page in the next one is opened. The result is 0
    // although the shell seam answers 2 for that file as well: finding the file is what counts.
    EXPECT_EQ(0, pagehelp::ShowHelp(kTitle, true));
    EXPECT_EQ((std::vector<std::wstring>{kOnlineHelp, pages + L"\\Filters\\QuorinVideoStabilizerTransform_UI.htm"}),
              m_outside.opened);
    EXPECT_TRUE(m_outside.helpTopics.empty());

    m_outside.opened.clear();
    // With the order changed, the compiled help wins. Its folder also holds the plain page, but
    // the topic inside the .chm is preferred, so the shell sees nothing beyond the online address.
    SetHelpPath(empty + L";" + compiled + L";" + pages);
    EXPECT_EQ(0, pagehelp::ShowHelp(kTitle, true));
    EXPECT_EQ(std::vector<std::wstring>{kOnlineHelp}, m_outside.opened);
    EXPECT_EQ(std::vector<std::wstring>{compiled + L"\\QkTransforms.chm::/Filters/QuorinVideoStabilizerTransform.htm"},
              m_outside.helpTopics);
    EXPECT_TRUE(m_outside.messages.empty());
}

TEST_F(SeamTest, HelpFilesNotFoundAreListed) {
    m_outside.shellResult = 2;
    SetHelpPath(Folder({}) + L";" + Folder({L"qkfilters.chm"}));
    EXPECT_EQ(-1, pagehelp::ShowHelp(kTitle, true));
    // One box for the whole search: a name is listed once, not once for each folder.
    ASSERT_EQ(1u, m_outside.messages.size());
    EXPECT_EQ(L"The following help files were not found in the help path(s): \n\n"
              L"- ...\\Filters\\QuorinVideoStabilizerTransform.htm\n"
              L"- ...\\Filters\\QuorinVideoStabilizerTransform_UI.htm\n- ...\\qkfilters.chm\n",
              m_outside.messages[0]);
    EXPECT_EQ(kTitle, m_outside.captions[0]);
}

TEST_F(SeamTest, NoHelpPathGivesMinusThreeAndTooLongATitleMinusTwo) {
    m_outside.shellResult = 2;
    // ShowHelp itself stays silent for these two codes. The message that F1 shows without a help
    // path therefore comes from its caller.
    EXPECT_EQ(-3, pagehelp::ShowHelp(kTitle, true));
    // There is still no help path, yet the result is -2: the title is checked before the path is
    // read.
    EXPECT_EQ(-2, pagehelp::ShowHelp(std::wstring(MAX_PATH + 1, L'x').c_str(), true));
    EXPECT_TRUE(m_outside.messages.empty());
}

// --- The frame's F1 --------------------------------------------------------------

TEST_F(SeamTest, F1InTheFrameOpensHelpOnceWhicheverPagesAreActive) {
    // Both pages are active in the same frame, and one F1 must still open the help once, not once
    // per page.
    Open(CLSID_QMFVStabilizePropertyPage);
    Open(CLSID_QMFVStabilizeAbout);
    EXPECT_TRUE(framehelphook::HasFrameHelpHook(m_frame.Get()));
    EXPECT_EQ(TRUE, SendMessageW(m_frame.Get(), WM_HELP, 0, 0));
    EXPECT_EQ(std::vector<std::wstring>{kOnlineHelp}, m_outside.opened);

    m_outside.shellResult = 2;
    m_outside.opened.clear();
    SendMessageW(m_frame.Get(), WM_HELP, 0, 0);
    EXPECT_EQ(std::vector<std::wstring>{kOnlineHelp}, m_outside.opened);
    EXPECT_EQ(std::vector<std::wstring>{L"Can't find help file."}, m_outside.messages);

    // The hook has to last until the last page leaves. After that WM_HELP reaches the frame's own
    // procedure, which opens nothing.
    for (auto& page : m_pages) page->Deactivate();
    EXPECT_FALSE(framehelphook::HasFrameHelpHook(m_frame.Get()));
    m_outside.opened.clear();
    SendMessageW(m_frame.Get(), WM_HELP, 0, 0);
    EXPECT_TRUE(m_outside.opened.empty());
}

// --- The colour chooser ------------------------------------------------------------

TEST_F(SeamTest, BackgroundColourChosenIsShownMarkedAndApplied) {
    HostedPage& page = Open(CLSID_QMFVStabilizePropertyPage);
    m_outside.chooserAccepts = true;
    m_outside.chosen = RGB(10, 200, 30);
    // The click returns only after the page has handled it, with RecordChooser standing in for the
    // modal dialog, so the results can be checked at once.
    page.Click(1034);
    ASSERT_EQ(1u, m_outside.chooserCalls.size());
    const CHOOSECOLORW& call = m_outside.chooserCalls[0];
    EXPECT_EQ(page.Dialog(), call.hwndOwner);
    // Black is the transform's default, which CreateTransform has restored.
    EXPECT_EQ(RGB(0, 0, 0), call.rgbResult);
    // Without CC_RGBINIT the chooser would ignore rgbResult and not start at the current colour.
    EXPECT_EQ(static_cast<DWORD>(CC_RGBINIT | CC_FULLOPEN), call.Flags & (CC_RGBINIT | CC_FULLOPEN));
    ASSERT_NE(nullptr, call.lpCustColors);
    EXPECT_TRUE(page.IsDirty());
    // The page shows the colour as the background brush of a static, so it is read from the answer
    // to WM_CTLCOLORSTATIC.
    EXPECT_EQ(RGB(10, 200, 30), BrushColor(ColorsOf(page.Dialog(), page.Control(1036)).hBrush));
    // Until now the new colour was known to the page alone; Apply hands it to the transform, where
    // the settings interface reads it back.
    ASSERT_EQ(S_OK, page.Apply());
    OLE_COLOR fill = 0;
    SettingsOf(m_pTransform.Get())->get_BkFillColor(&fill);
    EXPECT_EQ(RGB(10, 200, 30), fill);

    // The next chooser starts at the new colour, with the same custom colours.
    HostedPage& other = Open(CLSID_QMFVStabilizePropertyPage);
    m_outside.chooserAccepts = false;
    other.Click(1034);
    ASSERT_EQ(2u, m_outside.chooserCalls.size());
    EXPECT_EQ(RGB(10, 200, 30), m_outside.chooserCalls[1].rgbResult);
    EXPECT_EQ(call.lpCustColors, m_outside.chooserCalls[1].lpCustColors);
}

TEST_F(SeamTest, CancelledColourChooserChangesNothing) {
    HostedPage& page = Open(CLSID_QMFVStabilizePropertyPage);
    m_outside.chooserAccepts = false;
    page.Click(1034);
    EXPECT_EQ(1u, m_outside.chooserCalls.size());
    // A cancelled chooser must not mark the page, or the frame would offer to apply a change that
    // was never made.
    EXPECT_FALSE(page.IsDirty());
    EXPECT_EQ(RGB(0, 0, 0), BrushColor(ColorsOf(page.Dialog(), page.Control(1036)).hBrush));
}

}  // namespace
}  // namespace pagetest
