// The COM server as a client sees it through the DLL's exports: ordinals,
// class objects, factories, aggregation, and the unload test.
#include "transform_test_support.h"

#include <ocidl.h>

namespace transformtest {
namespace {

// The class object and aggregation tests loop over this list; the creation and page tests keep
// lists of their own, so a further class has to be entered there as well.
const CLSID* const kClasses[] = {&CLSID_QMFVStabilize, &CLSID_QMFVStabilizePropertyPage, &CLSID_QMFVStabilizeAbout};

TEST(ComServerExports, OrdinalsOneToFive) {
    // The index is the ordinal less one: DllMain at index 2 is ordinal 3. Reordering the names
    // breaks the pairing.
    const char* const names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllMain", "DllRegisterServer",
                                 "DllUnregisterServer"};
    ASSERT_TRUE(Dll());
    for (WORD ordinal = 1; ordinal <= 5; ++ordinal) {
        const FARPROC byName = GetProcAddress(Dll(), names[ordinal - 1]);
        ASSERT_NE(nullptr, byName) << names[ordinal - 1];
        // MAKEINTRESOURCEA puts the ordinal in the low word of the name pointer, which is how
        // GetProcAddress tells it from a string. Equal addresses prove that both lead to the same
        // export.
        EXPECT_EQ(byName, GetProcAddress(Dll(), MAKEINTRESOURCEA(ordinal))) << names[ordinal - 1];
    }
}

TEST(ComServerClassObject, UnknownClassIsNotAvailable) {
    ComPtr<IClassFactory> pFactory;
    // An interface identifier serves as a class identifier the DLL does not know.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, DllGetClassObjectOf(IID_IMFTransform, IID_PPV_ARGS(&pFactory)));
    EXPECT_FALSE(pFactory);
}

TEST(ComServerClassObject, FactoriesAnswerOnlyUnknownAndClassFactory) {
    for (const CLSID* pClsid : kClasses) {
        // A raw pointer, so that the test itself makes each count change and can check the numbers
        // Release returns.
        IClassFactory* pFactory = nullptr;
        ASSERT_EQ(S_OK, DllGetClassObjectOf(*pClsid, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)));
        // A new factory has one reference, the caller's.
        EXPECT_EQ(2u, pFactory->AddRef());
        EXPECT_EQ(1u, pFactory->Release());
        ComPtr<IUnknown> pUnknown;
        EXPECT_EQ(S_OK, pFactory->QueryInterface(IID_PPV_ARGS(&pUnknown)));
        // Starting from a non-null value shows that the failed query itself writes the null.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, pFactory->QueryInterface(IID_IMFTransform, &p));
        EXPECT_EQ(nullptr, p);
        // This reference has to go first: the query raised the count to 2, Reset brings it back to
        // 1, and only then can the Release below return 0.
        pUnknown.Reset();
        EXPECT_EQ(0u, pFactory->Release());
        ComPtr<IMFTransform> pTransform;
        EXPECT_EQ(E_NOINTERFACE, DllGetClassObjectOf(*pClsid, IID_PPV_ARGS(&pTransform)));
    }
}

TEST(ComServerClassObject, AggregationIsRefused) {
    for (const CLSID* pClsid : kClasses) {
        ComPtr<IClassFactory> pFactory;
        ASSERT_EQ(S_OK, DllGetClassObjectOf(*pClsid, IID_PPV_ARGS(&pFactory)));
        ComPtr<IUnknown> pOuter;
        ASSERT_EQ(S_OK, pFactory.As(&pOuter));  // any object will do as the outer one
        void* p = reinterpret_cast<void*>(1);
        // With IUnknown requested the refusal is about the outer object. With IDispatch, below,
        // the same outer object yields E_NOINTERFACE, so the expected code depends on the
        // interface asked for.
        EXPECT_EQ(CLASS_E_NOAGGREGATION, pFactory->CreateInstance(pOuter.Get(), IID_IUnknown, &p));
        EXPECT_EQ(nullptr, p);
        EXPECT_EQ(E_NOINTERFACE, pFactory->CreateInstance(pOuter.Get(), IID_IDispatch, &p));
        // With no place for the result, the factory must answer E_POINTER instead of writing
        // through the null pointer.
        EXPECT_EQ(E_POINTER, pFactory->CreateInstance(nullptr, IID_IUnknown, nullptr));
    }
}

TEST(ComServerClassObject, EachClassCreatesItsObject) {
    const std::pair<const CLSID*, const IID*> cases[] = {
        {&CLSID_QMFVStabilize, &IID_IMFTransform},
        {&CLSID_QMFVStabilizePropertyPage, &IID_IPropertyPage},
        {&CLSID_QMFVStabilizeAbout, &IID_IPropertyPage},
    };
    for (const auto& [pClsid, pIid] : cases) {
        ComPtr<IClassFactory> pFactory;
        ASSERT_EQ(S_OK, DllGetClassObjectOf(*pClsid, IID_PPV_ARGS(&pFactory)));
        ComPtr<IUnknown> pObject;
        // The pointer stored is of the interface in pIid, although pObject is typed IUnknown. That
        // works because a COM interface begins with the IUnknown methods, so the ComPtr can
        // release it.
        EXPECT_EQ(S_OK, pFactory->CreateInstance(nullptr, *pIid, reinterpret_cast<void**>(pObject.GetAddressOf())));
        EXPECT_TRUE(pObject);
        // A failed query destroys the new object again: nothing stays alive.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, pFactory->CreateInstance(nullptr, IID_IClassFactory, &p));
        EXPECT_EQ(nullptr, p);
    }
}

class UnloadTest : public ::testing::Test {
protected:
    // A failed assertion here makes the test framework skip the test body.
    void SetUp() override { ASSERT_EQ(S_OK, MFStartup(MF_VERSION)); }
    void TearDown() override { MFShutdown(); }
};

TEST_F(UnloadTest, CanUnloadOnlyWhileNothingLives) {
    ASSERT_TRUE(Dll());
    // This needs a module without live objects or locks at the start, so tests run earlier in the
    // process must have released theirs.
    EXPECT_EQ(S_OK, DllCanUnloadNowOf());
    ComPtr<IClassFactory> pFactory;
    ASSERT_EQ(S_OK, DllGetClassObjectOf(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory)));
    EXPECT_EQ(S_OK, DllCanUnloadNowOf()) << "a factory does not keep the module";

    // Each LockServer(TRUE) needs its LockServer(FALSE); a lock left over would turn the later
    // S_OK checks into S_FALSE.
    EXPECT_EQ(S_OK, pFactory->LockServer(TRUE));
    EXPECT_EQ(S_FALSE, DllCanUnloadNowOf());
    EXPECT_EQ(S_OK, pFactory->LockServer(FALSE));
    EXPECT_EQ(S_OK, DllCanUnloadNowOf());

    ComPtr<IMFTransform> pTransform;
    ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pTransform)));
    EXPECT_EQ(S_FALSE, DllCanUnloadNowOf());
    // The settings interface outlives its transform, and keeps the module.
    ComPtr<IQMFVStabilize> pSettings;
    ASSERT_EQ(S_OK, pTransform.As(&pSettings));
    // pSettings now holds the last reference to anything but the factory, so the S_FALSE below is
    // due to it alone.
    pTransform.Reset();
    EXPECT_EQ(S_FALSE, DllCanUnloadNowOf());
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(S_OK, pSettings->put_CropEnabled(VARIANT_TRUE));  // no notice may reach the gone transform
    // Only the call's success is checked, not the value: the settings must still answer after the
    // transform is released.
    EXPECT_EQ(S_OK, pSettings->get_Enabled(&enabled));
    pSettings.Reset();
    EXPECT_EQ(S_OK, DllCanUnloadNowOf());
}

TEST_F(UnloadTest, PagesKeepTheModule) {
    for (const CLSID* pClsid : {&CLSID_QMFVStabilizePropertyPage, &CLSID_QMFVStabilizeAbout}) {
        ComPtr<IClassFactory> pFactory;
        ASSERT_EQ(S_OK, DllGetClassObjectOf(*pClsid, IID_PPV_ARGS(&pFactory)));
        ComPtr<IPropertyPage> pPage;
        ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pPage)));
        EXPECT_EQ(S_FALSE, DllCanUnloadNowOf());
        // The page allocates the title with the COM task allocator and the caller owns it, hence
        // the CoTaskMemFree below.
        PROPPAGEINFO info = {};
        ASSERT_EQ(S_OK, pPage->GetPageInfo(&info));
        EXPECT_NE(nullptr, info.pszTitle);
        CoTaskMemFree(info.pszTitle);
        // The factory is still held at this point, so the S_OK that follows also shows that only
        // the page counted.
        pPage.Reset();
        EXPECT_EQ(S_OK, DllCanUnloadNowOf());
    }
}

}  // namespace
}  // namespace transformtest
