// The IPropertyPage protocol of both pages of the DLL: creation, identity,
// the site, the result codes of calls out of order, the page information.
#include "page_test_support.h"

#include <functional>

namespace pagetest {
namespace {

struct PageKind {
    const CLSID* pClsid;
    const wchar_t* pszTitle;
    // Width and height in dialog units, not pixels. The page information test converts them with
    // the live dialog before comparing.
    SIZE dialogUnits;  // of the page's dialog template
};

const PageKind kPages[] = {
    {&CLSID_QMFVStabilizePropertyPage, L"Quorin Video Stabilizer", {400, 269}},
    {&CLSID_QMFVStabilizeAbout, L"About", {177, 99}},
};

// Each TEST_P below runs once for each entry of kPages, and GetParam() returns that entry.
class ProtocolTest : public PageTest, public ::testing::WithParamInterface<PageKind> {
protected:
    // Uses EXPECT because the ASSERT macros work only in functions that return void. After a
    // failure the caller gets whatever pointer the creator left.
    ComPtr<IPropertyPage> NewPage() {
        ComPtr<IPropertyPage> pPage;
        EXPECT_EQ(S_OK, CreatePageFromDll(*GetParam().pClsid, IID_PPV_ARGS(&pPage)));
        return pPage;
    }
};

TEST_P(ProtocolTest, CreatorRefusesNullOutPointerAndAggregation) {
    ComPtr<IClassFactory> pFactory;
    ASSERT_EQ(S_OK, DllGetClassObjectOf(*GetParam().pClsid, IID_PPV_ARGS(&pFactory)));
    EXPECT_EQ(E_POINTER, pFactory->CreateInstance(nullptr, IID_IPropertyPage, nullptr));
    ComPtr<IUnknown> pOuter = CreateTransform();
    // Starts as a non-null junk value, so the null found at the end must have been written by
    // CreateInstance. A refused call has to clear the out pointer.
    IUnknown* pUnknown = reinterpret_cast<IUnknown*>(1);
    // COM allows aggregation only when IUnknown is asked for, so this request has the right form
    // and the refusal is about the outer object alone.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, pFactory->CreateInstance(pOuter.Get(), IID_IUnknown,
                                                              reinterpret_cast<void**>(&pUnknown)));
    EXPECT_EQ(nullptr, pUnknown);
}

TEST_P(ProtocolTest, AnswersUnknownAndPropertyPageOnly) {
    ComPtr<IPropertyPage> pPage = NewPage();
    ComPtr<IUnknown> pUnknown;
    // As() goes through QueryInterface. The answer must be the same address as the page pointer
    // itself, because COM identity is judged by comparing IUnknown pointers.
    ASSERT_EQ(S_OK, pPage.As(&pUnknown));
    EXPECT_EQ(static_cast<IUnknown*>(pPage.Get()), pUnknown.Get());
    for (const IID* pIid : {&IID_IDispatch, &IID_ISpecifyPropertyPages, &IID_IQMFVStabilize, &IID_IPropertyPage2}) {
        // Again a junk value, to see that a failed QueryInterface sets the pointer to null.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, pPage->QueryInterface(*pIid, &pv));
        EXPECT_EQ(nullptr, pv);
    }
    EXPECT_EQ(E_POINTER, pPage->QueryInterface(IID_IUnknown, nullptr));
}

TEST_P(ProtocolTest, SiteIsSetOnceAndClearedOnce) {
    ComPtr<IPropertyPage> pPage = NewPage();
    PageSite site;
    EXPECT_EQ(E_UNEXPECTED, pPage->SetPageSite(nullptr));
    EXPECT_EQ(S_OK, pPage->SetPageSite(&site));
    // One count is the site's own and the second is the page's. The refused second call below must
    // not add a third, which the count of 1 after clearing confirms.
    EXPECT_EQ(2, site.m_nRef);
    EXPECT_EQ(E_UNEXPECTED, pPage->SetPageSite(&site));
    EXPECT_EQ(S_OK, pPage->SetPageSite(nullptr));
    EXPECT_EQ(1, site.m_nRef);
    EXPECT_EQ(E_UNEXPECTED, pPage->SetPageSite(nullptr));
}

TEST_P(ProtocolTest, ReleaseDropsTheSite) {
    // Declared outside the block so that it outlives the page and its count can still be read once
    // the page is gone.
    PageSite site;
    {
        ComPtr<IPropertyPage> pPage = NewPage();
        ASSERT_EQ(S_OK, pPage->SetPageSite(&site));
    }
    EXPECT_EQ(1, site.m_nRef);
}

// Calls out of order on a page that has neither object nor dialog.
TEST_P(ProtocolTest, CallsOutOfOrderAreRefused) {
    HostFrame frame;
    const RECT rc = frame.PageRect();
    // Both entries are null, yet the expected result is E_UNEXPECTED and not E_POINTER: a wrong
    // count is reported ahead of what the array holds.
    IUnknown* twoObjects[] = {nullptr, nullptr};
    IUnknown* nullObject[] = {nullptr};
    const struct {
        const char* call;
        // Some of these lambdas capture frame, rc and the object arrays by reference, so they may
        // run only while this test body is alive.
        std::function<HRESULT(IPropertyPage*)> invoke;
        HRESULT expected;
    } cases[] = {
        {"Activate without object", [&](IPropertyPage* p) { return p->Activate(frame.Get(), &rc, FALSE); },
         E_UNEXPECTED},
        {"Deactivate without dialog", [](IPropertyPage* p) { return p->Deactivate(); }, E_UNEXPECTED},
        {"Show without dialog", [](IPropertyPage* p) { return p->Show(SW_SHOW); }, E_UNEXPECTED},
        {"Move without dialog", [&](IPropertyPage* p) { return p->Move(&rc); }, E_UNEXPECTED},
        {"SetObjects with 2", [&](IPropertyPage* p) { return p->SetObjects(2, twoObjects); }, E_UNEXPECTED},
        {"SetObjects with a null array", [](IPropertyPage* p) { return p->SetObjects(1, nullptr); }, E_POINTER},
        {"SetObjects with a null object", [&](IPropertyPage* p) { return p->SetObjects(1, nullObject); }, E_POINTER},
        {"Apply without object or site", [](IPropertyPage* p) { return p->Apply(); }, E_UNEXPECTED},
        {"IsPageDirty of a fresh page", [](IPropertyPage* p) { return p->IsPageDirty(); }, S_FALSE},
        {"TranslateAccelerator", [](IPropertyPage* p) { return p->TranslateAccelerator(nullptr); }, E_NOTIMPL},
        {"GetPageInfo with null", [](IPropertyPage* p) { return p->GetPageInfo(nullptr); }, E_POINTER},
    };
    for (const auto& c : cases) {
        // A fresh page for each case, so that no call can leave a state behind that changes the
        // result of the next one.
        ComPtr<IPropertyPage> pPage = NewPage();
        EXPECT_EQ(c.expected, c.invoke(pPage.Get())) << c.call;
    }
    // Activate was given a real frame and rectangle, so the missing object must have stopped it
    // before it created a window.
    EXPECT_EQ(nullptr, GetWindow(frame.Get(), GW_CHILD)) << "no dialog may have been created";
}

TEST_P(ProtocolTest, ApplyNeedsBothObjectAndSite) {
    ComPtr<IUnknown> pTransform = CreateTransform();
    IUnknown* objects[] = {pTransform.Get()};
    PageSite site;

    ComPtr<IPropertyPage> pWithoutSite = NewPage();
    ASSERT_EQ(S_OK, pWithoutSite->SetObjects(1, objects));
    EXPECT_EQ(E_UNEXPECTED, pWithoutSite->Apply());

    // This one page passes through all the states: site alone is refused, site and object succeed,
    // and after SetObjects(0) has dropped the object it is refused again.
    ComPtr<IPropertyPage> pWithoutObject = NewPage();
    ASSERT_EQ(S_OK, pWithoutObject->SetPageSite(&site));
    EXPECT_EQ(E_UNEXPECTED, pWithoutObject->Apply());
    ASSERT_EQ(S_OK, pWithoutObject->SetObjects(1, objects));
    EXPECT_EQ(S_OK, pWithoutObject->Apply()) << "not dirty: nothing to apply";
    ASSERT_EQ(S_OK, pWithoutObject->SetObjects(0, nullptr));
    EXPECT_EQ(E_UNEXPECTED, pWithoutObject->Apply());
    pWithoutObject->SetPageSite(nullptr);
}

TEST_P(ProtocolTest, ActivateShowMoveAndDeactivate) {
    HostFrame frame;
    ComPtr<IUnknown> pTransform = CreateTransform();
    HostedPage page(&CreatePageFromDll, *GetParam().pClsid, pTransform.Get(), frame);
    ASSERT_EQ(S_OK, page.Activate());
    const HWND hwnd = page.Dialog();
    ASSERT_NE(nullptr, hwnd);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // HostedPage::Activate changes its own record only on success, so the refused call leaves the
    // first dialog in place for the checks that follow.
    EXPECT_EQ(E_UNEXPECTED, page.Activate()) << "a second Activate";

    RECT placed;
    GetWindowRect(hwnd, &placed);
    // GetWindowRect gives screen coordinates, while the rectangle passed to Activate is in the
    // frame's client area. The RECT is mapped as two points.
    MapWindowPoints(nullptr, frame.Get(), reinterpret_cast<POINT*>(&placed), 2);
    const RECT expected = frame.PageRect();
    EXPECT_TRUE(EqualRect(&expected, &placed));

    const RECT moved = {20, 30, 420, 330};
    EXPECT_EQ(S_OK, page.Page()->Move(&moved));
    GetWindowRect(hwnd, &placed);
    MapWindowPoints(nullptr, frame.Get(), reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_TRUE(EqualRect(&moved, &placed));

    // The page must still be visible and unharmed after this refusal; hiding and showing it are
    // then checked with IsWindowVisible.
    EXPECT_EQ(E_INVALIDARG, page.Page()->Show(SW_MINIMIZE));
    EXPECT_EQ(S_OK, page.Page()->Show(SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(S_OK, page.Page()->Show(SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // With this style the dialog manager steps into the page's controls when the user tabs through
    // the frame. Without it the page would be treated as a single child.
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);

    EXPECT_EQ(S_OK, page.Deactivate());
    EXPECT_FALSE(IsWindow(hwnd));
    // HostedPage passes the call on even when it no longer counts the page as active, so the
    // result code is the page's own.
    EXPECT_EQ(E_UNEXPECTED, page.Deactivate());
    EXPECT_EQ(E_UNEXPECTED, page.Page()->Show(SW_SHOW));
    // The page stays active here; the destructor of HostedPage deactivates it.
    EXPECT_EQ(S_OK, page.Activate()) << "a page can be activated again";
}

TEST_P(ProtocolTest, PageInfoHasTitleHelpFileAndTheDialogsSize) {
    HostFrame frame;
    ComPtr<IUnknown> pTransform = CreateTransform();
    HostedPage page(&CreatePageFromDll, *GetParam().pClsid, pTransform.Get(), frame);
    // Zeroed, so that the size found in cb afterwards must come from the page.
    PROPPAGEINFO info = {};
    // Asked before Activate: the page has to know its size without having a dialog.
    ASSERT_EQ(S_OK, page.Page()->GetPageInfo(&info));
    EXPECT_EQ(sizeof(PROPPAGEINFO), info.cb);
    ASSERT_NE(nullptr, info.pszTitle);
    EXPECT_STREQ(GetParam().pszTitle, info.pszTitle);
    ASSERT_NE(nullptr, info.pszHelpFile);
    EXPECT_STREQ(L"QuorinMFVideoStabilizerTransform.htm", info.pszHelpFile);
    EXPECT_EQ(nullptr, info.pszDocString);
    EXPECT_EQ(0u, info.dwHelpContext);

    // The template's size in dialog units, as the live dialog converts them.
    ASSERT_EQ(S_OK, page.Activate());
    // MapDialogRect converts with the font of an existing dialog, which is why the page is
    // activated first. With the origin at 0, right and bottom are the width and height in pixels.
    RECT units = {0, 0, GetParam().dialogUnits.cx, GetParam().dialogUnits.cy};
    ASSERT_TRUE(MapDialogRect(page.Dialog(), &units));
    EXPECT_EQ(units.right, info.size.cx);
    EXPECT_EQ(units.bottom, info.size.cy);
    // The strings returned by GetPageInfo belong to the caller and come from the COM task
    // allocator.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);
}

// The lambda gives the instances readable names that end in /About or /Stabilizer, in place of the
// index. GoogleTest requires these names to be unique and free of spaces, so a new entry in kPages
// needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(BothPages, ProtocolTest, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageKind>& info) {
                             return *info.param.pClsid == CLSID_QMFVStabilizeAbout ? std::string("About")
                                                                                  : std::string("Stabilizer");
                         });

TEST_F(PageTest, StabilizerPageRefusesAnObjectWithoutTheSettingsInterface) {
    ComPtr<IPropertyPage> pPage;
    ASSERT_EQ(S_OK, CreatePageFromDll(CLSID_QMFVStabilizePropertyPage, IID_PPV_ARGS(&pPage)));
    PageSite site;
    ASSERT_EQ(S_OK, pPage->SetPageSite(&site));
    ComPtr<IUnknown> pForeign;
    // The other page serves as the foreign object: it is a genuine COM object that answers
    // E_NOINTERFACE for IQMFVStabilize, as the interface test above shows.
    ASSERT_EQ(S_OK, CreatePageFromDll(CLSID_QMFVStabilizeAbout, IID_PPV_ARGS(&pForeign)));
    IUnknown* objects[] = {pForeign.Get()};
    EXPECT_EQ(E_NOINTERFACE, pPage->SetObjects(1, objects));
    pPage->SetPageSite(nullptr);
}

// The counterpart of the test above, with the roles of the two pages exchanged: the about page
// accepts an object that has no settings interface.
TEST_F(PageTest, AboutPageTakesAnyObject) {
    ComPtr<IPropertyPage> pPage;
    ASSERT_EQ(S_OK, CreatePageFromDll(CLSID_QMFVStabilizeAbout, IID_PPV_ARGS(&pPage)));
    ComPtr<IUnknown> pForeign;
    ASSERT_EQ(S_OK, CreatePageFromDll(CLSID_QMFVStabilizePropertyPage, IID_PPV_ARGS(&pForeign)));
    IUnknown* objects[] = {pForeign.Get()};
    EXPECT_EQ(S_OK, pPage->SetObjects(1, objects));
}

}  // namespace
}  // namespace pagetest
