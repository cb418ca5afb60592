#include "fragments.h"

#include "qmfvstabilize.h"

#include <mfapi.h>
#include <mferror.h>

// The transform registers without input and output type lists: a type
// filter (pInputType, pOutputType) leaves it out. Ask for every synchronous
// video effect and pick the stabilizer by its class identifier.
HRESULT FindStabilizer(ComPtr<IMFTransform>& pStabilizer) {
    IMFActivate** ppActivate = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT,
                           nullptr, nullptr, &ppActivate, &count);
    if (FAILED(hr)) return hr;
    hr = MF_E_NOT_FOUND;
    for (UINT32 i = 0; i < count; ++i) {
        GUID clsid = GUID_NULL;
        if (hr == MF_E_NOT_FOUND && SUCCEEDED(ppActivate[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) &&
            clsid == CLSID_QMFVStabilize)
            hr = ppActivate[i]->ActivateObject(IID_PPV_ARGS(&pStabilizer));
        ppActivate[i]->Release();
    }
    CoTaskMemFree(ppActivate);
    return hr;
}

HRESULT CreateStabilizer(ComPtr<IMFTransform>& pStabilizer) {
    return CoCreateInstance(CLSID_QMFVStabilize, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&pStabilizer));
}

// Without registration: the DLL's own class factory. Keep the DLL loaded
// for as long as any object from it lives.
HRESULT CreateStabilizerFromDll(const wchar_t* dllPath, ComPtr<IMFTransform>& pStabilizer) {
    HMODULE hDll = LoadLibraryW(dllPath);
    if (!hDll) return HRESULT_FROM_WIN32(GetLastError());
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(hDll, "DllGetClassObject")));
    if (!getClassObject) return HRESULT_FROM_WIN32(GetLastError());
    ComPtr<IClassFactory> pFactory;
    HRESULT hr = getClassObject(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory));
    if (SUCCEEDED(hr)) hr = pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pStabilizer));
    return hr;
}
