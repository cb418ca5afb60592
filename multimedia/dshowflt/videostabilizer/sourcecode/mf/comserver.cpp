#include "comserver.h"

#include "aboutprp.h"
#include "baseobject.h"
#include "classfactory.h"
#include "debugassert.h"
#include "enginethreads.h"
#include "mft_vstabilize.h"
#include "qmfvstabilize.h"
#include "qmvstabilizeprp.h"
#include "registry.h"

#include <mfapi.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <atomic>
#include <cwchar>
#include <new>

namespace comserver {

namespace {

using MediaFoundationSamples::CreateInstanceFn;

struct ClassEntry {
    const CLSID* pClsid;
    CreateInstanceFn pfnCreate;
    const wchar_t* pszFriendlyName;
};

const wchar_t kTransformName[] = L"Quorin MF Video Stabilizer Transform";
const wchar_t kThreadingModel[] = L"Both";

const ClassEntry kClassTable[] = {
    {&CLSID_QMFVStabilize, &CMFTVStabilize::CreateInstance, kTransformName},
    {&CLSID_QMFVStabilizePropertyPage, &CQMVStabilizePrp::CreateInstance,
     L"Quorin MF Video Stabilizer Transform Properties"},
    {&CLSID_QMFVStabilizeAbout, &CAboutProperties::CreateInstance, L"Quorin MF Video Stabilizer Transform About"},
};

std::atomic<MessageBoxFn> g_pfnMessageBox{nullptr};

int ShowMessage(LPCWSTR pszText, LPCWSTR pszCaption, UINT uType) {
    MessageBoxFn pfn = g_pfnMessageBox.load();
    return (pfn ? pfn : &MessageBoxW)(nullptr, pszText, pszCaption, uType);
}

HRESULT RegisterTransformCategory(const GUID& category) {
    // The transform's types are found by asking it: no type lists, no attributes.
    return MFTRegister(CLSID_QMFVStabilize, category, const_cast<LPWSTR>(kTransformName), 0, 0, nullptr, 0, nullptr,
                       nullptr);
}

void ReportTypeLibraryFailure(const wchar_t* pszPath) {
    wchar_t text[MAX_PATH * 2 + 64];
    swprintf(text, ARRAYSIZE(text), L"Failed to register type library: %ls", pszPath);
    ShowMessage(text, L"Error", MB_OK);
}

}  // namespace

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    for (const ClassEntry& entry : kClassTable) {
        if (!IsEqualCLSID(rclsid, *entry.pClsid)) continue;
        auto* pFactory = new (std::nothrow) MediaFoundationSamples::ClassFactory(entry.pfnCreate);
        if (!pFactory) return E_OUTOFMEMORY;
        const HRESULT hr = pFactory->QueryInterface(riid, ppv);
        pFactory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The engines' shared workers end on their own after the last engine; until
// they have, the module is still in use (each holds a reference to it). With
// no object left they are told to end now, so that a caller that asks again
// soon may unload the module; nothing waits for them here.
HRESULT CanUnloadNow() {
    if (MediaFoundationSamples::BaseObject::ModuleReferenceCount() != 0) return S_FALSE;
    vstab::EndIdleWorkers();
    return vstab::LiveWorkerThreads() != 0 ? S_FALSE : S_OK;
}

HRESULT RegisterServer(HMODULE hModule) {
    QASSERT(hModule != nullptr);
    HRESULT hr = S_OK;
    for (const ClassEntry& entry : kClassTable) {
        if (SUCCEEDED(hr))
            hr = MediaFoundationSamples::RegisterObject(hModule, *entry.pClsid, entry.pszFriendlyName,
                                                        kThreadingModel);
    }
    if (SUCCEEDED(hr)) hr = RegisterTransformCategory(MFT_CATEGORY_QUORIN_VIDEO_STABILIZER);
    if (SUCCEEDED(hr)) hr = RegisterTransformCategory(MFT_CATEGORY_VIDEO_EFFECT);
    RegisterTypeLibrary(hModule);
    return hr;
}

HRESULT UnregisterServer() {
    MFTUnregister(CLSID_QMFVStabilize);
    for (const ClassEntry& entry : kClassTable) MediaFoundationSamples::UnregisterObject(*entry.pClsid);
    // RegisterTypeLib files the library under the platform of this build;
    // versions 1.0 and 1.1 are what older modules of ours registered.
#ifdef _WIN64
    constexpr SYSKIND kSysKind = SYS_WIN64;
#else
    constexpr SYSKIND kSysKind = SYS_WIN32;
#endif
    for (const WORD minorVersion : {kTypeLibMinorVersion, WORD{1}, WORD{0}})
        UnRegisterTypeLib(LIBID_QMFVStabilizeLib, kTypeLibMajorVersion, minorVersion, 0, kSysKind);
    return S_OK;
}

void RegisterTypeLibrary(HMODULE hModule) {
    char ansiPath[MAX_PATH * 2] = "";
    GetModuleFileNameA(hModule, ansiPath, ARRAYSIZE(ansiPath));
    wchar_t path[MAX_PATH * 2] = L"";
    MultiByteToWideChar(CP_ACP, 0, ansiPath, -1, path, ARRAYSIZE(path));

    Microsoft::WRL::ComPtr<ITypeLib> pTypeLib;
    if (FAILED(LoadTypeLib(path, &pTypeLib)) || FAILED(RegisterTypeLib(pTypeLib.Get(), path, nullptr)))
        ReportTypeLibraryFailure(path);
}

void SetMessageBoxFunction(MessageBoxFn pfn) { g_pfnMessageBox = pfn; }

}  // namespace comserver
