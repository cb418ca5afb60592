// The DLL's registration as the system sees it, run after `regsvr32` of the
// built DLL (suite Registered) and after `regsvr32 /u` (suite Unregistered);
// and the report of a type library that cannot be registered.
#include "transform_test_support.h"

#include "comserver.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>

namespace transformtest {
namespace {

// A class the DLL registers, with the text expected as the default value of its CLSID key.
struct ClassRegistration {
    const CLSID* pClsid;
    const wchar_t* pszFriendlyName;
};

// Both suites walk this table, so the keys that must be there after registration are the same ones
// that must be gone after unregistration.
const ClassRegistration kClasses[] = {
    {&CLSID_QMFVStabilize, L"Quorin MF Video Stabilizer Transform"},
    {&CLSID_QMFVStabilizePropertyPage, L"Quorin MF Video Stabilizer Transform Properties"},
    {&CLSID_QMFVStabilizeAbout, L"Quorin MF Video Stabilizer Transform About"},
};

// A GUID in registry form takes 38 characters with braces and hyphens, and the terminating null
// makes 39; a smaller buffer would make StringFromGUID2 fail.
std::wstring ClassKey(REFCLSID clsid) {
    wchar_t text[39];
    StringFromGUID2(clsid, text, 39);
    return std::wstring(L"CLSID\\") + text;
}

// The string value, or nothing when the key or value is missing.
bool ReadString(const std::wstring& key, const wchar_t* pszValue, std::wstring* pText) {
    // The size is passed in bytes, not characters: 1024 wide characters are 2048 bytes. A longer
    // value makes the call fail and so reads as missing. A null `pszValue` reads the key's default
    // value.
    wchar_t buffer[1024];
    DWORD cb = sizeof(buffer);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), pszValue, RRF_RT_REG_SZ, nullptr, buffer, &cb) != ERROR_SUCCESS)
        return false;
    *pText = buffer;
    return true;
}

// Windows paths ignore case, so both sides are lowered before they are compared.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = towlower(c);
    return text;
}

// True when the stabilizer is among the transforms of `category`. A failed enumeration counts as
// not listed.
bool ListedIn(const GUID& category) {
    IMFActivate** ppActivate = nullptr;
    UINT32 count = 0;
    if (FAILED(MFTEnumEx(category, MFT_ENUM_FLAG_ALL, nullptr, nullptr, &ppActivate, &count))) return false;
    bool found = false;
    // The loop goes on after a match, because each activation object carries a reference that has
    // to be released before the array itself is freed.
    for (UINT32 i = 0; i < count; ++i) {
        GUID clsid = GUID_NULL;
        if (SUCCEEDED(ppActivate[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) && clsid == CLSID_QMFVStabilize)
            found = true;
        ppActivate[i]->Release();
    }
    CoTaskMemFree(ppActivate);
    return found;
}

// COM is started before Media Foundation and stopped after it. The interface pointers are locals
// of the test bodies, so they are released before TearDown runs. The two aliases below give the
// tests their suite names, which lets a run pick the suite that fits the current registration
// state.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(S_OK, MFStartup(MF_VERSION));
    }
    void TearDown() override {
        MFShutdown();
        CoUninitialize();
    }
};

using Registered = RegistrationTest;
using Unregistered = RegistrationTest;

TEST_F(Registered, ClassKeysNameTheDllAndThreadingModelBoth) {
    const std::wstring dllName = Lower(QMVSTAB_DLL_NAME);
    for (const ClassRegistration& c : kClasses) {
        const std::wstring key = ClassKey(*c.pClsid);
        std::wstring name, path, model;
        ASSERT_TRUE(ReadString(key, nullptr, &name)) << key.c_str();
        EXPECT_EQ(std::wstring(c.pszFriendlyName), name);
        ASSERT_TRUE(ReadString(key + L"\\InprocServer32", nullptr, &path));
        const std::wstring lower = Lower(path);
        // Compares only the end of the path, since the folder depends on where the DLL was built.
        // For "c:\x\a.dll" and "a.dll" the lengths are 10 and 5, so the text from position 5 is
        // compared. The min keeps the start from going below zero when the path is shorter than
        // the name.
        EXPECT_EQ(dllName, lower.substr(lower.size() - std::min(lower.size(), dllName.size())));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES == GetFileAttributesW(path.c_str()), false) << "the registered path exists";
        ASSERT_TRUE(ReadString(key + L"\\InprocServer32", L"ThreadingModel", &model));
        EXPECT_EQ(std::wstring(L"Both"), model);
    }
}

TEST_F(Registered, ListedInBothCategoriesWithNameAndNoTypes) {
    for (const GUID* pCategory : {&MFT_CATEGORY_QUORIN_VIDEO_STABILIZER, &MFT_CATEGORY_VIDEO_EFFECT})
        EXPECT_TRUE(ListedIn(*pCategory));
    LPWSTR pszName = nullptr;
    MFT_REGISTER_TYPE_INFO* pInputs = nullptr;
    MFT_REGISTER_TYPE_INFO* pOutputs = nullptr;
    // The counts start at 9 so that the zeros expected below can only come from MFTGetInfo having
    // written them.
    UINT32 inputs = 9, outputs = 9;
    ASSERT_EQ(S_OK, MFTGetInfo(CLSID_QMFVStabilize, &pszName, &pInputs, &inputs, &pOutputs, &outputs, nullptr));
    EXPECT_EQ(std::wstring(L"Quorin MF Video Stabilizer Transform"), pszName);
    EXPECT_EQ(0u, inputs);
    EXPECT_EQ(0u, outputs);
    // The name and both type arrays belong to the caller; CoTaskMemFree accepts null, so an array
    // that was not allocated needs no test.
    CoTaskMemFree(pszName);
    CoTaskMemFree(pInputs);
    CoTaskMemFree(pOutputs);
}

TEST_F(Registered, CreatedByClassIdentifier) {
    ComPtr<IMFTransform> pTransform;
    // Creation by class identifier goes through the registry to the DLL, so this covers the path,
    // the class factory and the interface in one call. The stream count then shows that the object
    // answers.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QMFVStabilize, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&pTransform)));
    DWORD in = 0, out = 0;
    EXPECT_EQ(S_OK, pTransform->GetStreamCount(&in, &out));
    ComPtr<IPropertyPage> pPage;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QMFVStabilizeAbout, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&pPage)));
}

TEST_F(Registered, CreatedByEnumeration) {
    IMFActivate** ppActivate = nullptr;
    UINT32 count = 0;
    ASSERT_EQ(S_OK, MFTEnumEx(MFT_CATEGORY_QUORIN_VIDEO_STABILIZER, MFT_ENUM_FLAG_ALL, nullptr, nullptr, &ppActivate,
                              &count));
    // An assertion, because the code below uses element 0 and releases only that one.
    ASSERT_EQ(1u, count) << "the private category lists the stabilizer alone";
    ComPtr<IMFTransform> pTransform;
    EXPECT_EQ(S_OK, ppActivate[0]->ActivateObject(IID_PPV_ARGS(&pTransform)));
    // The transform holds its own reference, so it outlives the activation object; the media type
    // call below is made after that object has been released.
    ppActivate[0]->Release();
    CoTaskMemFree(ppActivate);
    ASSERT_TRUE(pTransform);
    ComPtr<IMFMediaType> pType;
    EXPECT_EQ(S_OK, pTransform->GetInputAvailableType(0, 0, &pType));
}

TEST_F(Registered, TypeLibraryIsRegistered) {
    ComPtr<ITypeLib> pTypeLib;
    // The arguments after the identifier are major version 1, minor version 0 and the neutral
    // locale.
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_QMFVStabilizeLib, 1, 0, 0, &pTypeLib));
    ComPtr<ITypeInfo> pInfo;
    EXPECT_EQ(S_OK, pTypeLib->GetTypeInfoOfGuid(IID_IQMFVStabilize, &pInfo));
}

// Registered as 1.1; a client asking for 1.0 (as clients of the first
// version do) is given 1.1, with both interfaces.
TEST_F(Registered, TypeLibraryIsVersion1_1AndServesRequestsFor1_0) {
    ComPtr<ITypeLib> pCurrent;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_QMFVStabilizeLib, 1, 1, 0, &pCurrent));
    ComPtr<ITypeLib> pAskedFor1_0;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_QMFVStabilizeLib, 1, 0, 0, &pAskedFor1_0));
    // The attribute block belongs to the type library and must go back through ReleaseTLibAttr.
    // The checks in between are EXPECT, which do not leave the test, so a wrong version cannot
    // skip the release.
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(S_OK, pAskedFor1_0->GetLibAttr(&pAttr));
    EXPECT_EQ(1, pAttr->wMajorVerNum);
    EXPECT_EQ(1, pAttr->wMinorVerNum);
    pAskedFor1_0->ReleaseTLibAttr(pAttr);
    for (const IID* pIid : {&IID_IQMFVStabilize, &IID_IQMFVStabilize2}) {
        ComPtr<ITypeInfo> pInfo;
        EXPECT_EQ(S_OK, pAskedFor1_0->GetTypeInfoOfGuid(*pIid, &pInfo));
    }
}

TEST_F(Unregistered, NothingIsLeft) {
    for (const ClassRegistration& c : kClasses) {
        std::wstring name;
        EXPECT_FALSE(ReadString(ClassKey(*c.pClsid), nullptr, &name));
    }
    EXPECT_FALSE(ListedIn(MFT_CATEGORY_QUORIN_VIDEO_STABILIZER));
    EXPECT_FALSE(ListedIn(MFT_CATEGORY_VIDEO_EFFECT));
    ComPtr<IMFTransform> pTransform;
    // The exact code matters: it says that the class is unknown to the system, whereas a key left
    // behind with a missing DLL would give another error.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_QMFVStabilize, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&pTransform)));
    ComPtr<ITypeLib> pTypeLib;
    EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_QMFVStabilizeLib, 1, 0, 0, &pTypeLib));
    EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_QMFVStabilizeLib, 1, 1, 0, &pTypeLib));
}

// Runs when the keys are already gone, so it shows that unregistering treats missing entries as
// success. The function is called directly in the DLL, without regsvr32.
TEST_F(Unregistered, UnregisteringAgainSucceeds) {
    using Fn = HRESULT(STDAPICALLTYPE*)();
    auto pfn = DllExport<Fn>("DllUnregisterServer");
    ASSERT_NE(nullptr, pfn);
    EXPECT_EQ(S_OK, pfn());
}

// The server code linked into this program: its type library resource is
// missing here, so the registration fails and must be reported.
std::wstring g_shownText, g_shownCaption;
UINT g_shownType = 0;
// Takes the place of the message box, so the test does not wait for a click. The texts are copied
// into strings because the caller's pointers need not stay valid after the call.
int WINAPI RecordMessage(HWND, LPCWSTR pszText, LPCWSTR pszCaption, UINT uType) {
    g_shownText = pszText;
    g_shownCaption = pszCaption;
    g_shownType = uType;
    return IDOK;
}

TEST(TypeLibraryReport, FailureIsShownWithThePath) {
    comserver::SetMessageBoxFunction(&RecordMessage);
    // A null name gives the handle of this test program itself, so the path in the message must be
    // the program's own, which is looked up below in the same way.
    comserver::RegisterTypeLibrary(GetModuleHandleW(nullptr));
    comserver::SetMessageBoxFunction(nullptr);
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(std::wstring(L"Failed to register type library: ") + path, g_shownText);
    EXPECT_EQ(std::wstring(L"Error"), g_shownCaption);
    EXPECT_EQ(static_cast<UINT>(MB_OK), g_shownType);
}

}  // namespace
}  // namespace transformtest
