// Shows the property frame of a live transform with both pages of
// QMFVStabilize.dll, selects one page and keeps the frame up until the
// screenshot script has taken its picture.
//
//   pageshot.exe PAGE READY DONE
//
// PAGE is the tab to select (0 the stabilizer page, 1 the about page). Once
// the frame shows it, the frame's screen rectangle "x y width height" is
// written to the file READY; the frame closes when the file DONE appears.
#include "qmfvstabilize.h"
#include "testpaths.h"

#include <ocidl.h>
#include <olectl.h>
#include <prsht.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

int g_page = 0;
std::wstring g_readyFile;
std::wstring g_doneFile;
HWND g_hwndFrame = nullptr;
bool g_fReady = false;

BOOL CALLBACK FindFrame(HWND hwnd, LPARAM) {
    if (!IsWindowVisible(hwnd) || !PropSheet_GetTabControl(hwnd)) return TRUE;
    g_hwndFrame = hwnd;
    return FALSE;
}

void WriteReadyFile() {
    RECT rc;
    GetWindowRect(g_hwndFrame, &rc);
    FILE* f = _wfopen(g_readyFile.c_str(), L"w");
    if (!f) return;
    std::fprintf(f, "%ld %ld %ld %ld\n", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    std::fclose(f);
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (!g_hwndFrame) {
        EnumThreadWindows(GetCurrentThreadId(), &FindFrame, 0);
        if (!g_hwndFrame) return;
        PropSheet_SetCurSel(g_hwndFrame, nullptr, g_page);
        return;  // painted by the next tick
    }
    if (!g_fReady) {
        g_fReady = true;
        WriteReadyFile();
        return;
    }
    if (GetFileAttributesW(g_doneFile.c_str()) != INVALID_FILE_ATTRIBUTES)
        PostMessageW(g_hwndFrame, WM_COMMAND, IDCANCEL, 0);
}

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

// Makes a class of the DLL creatable by CoCreateInstance, as the frame does.
bool RegisterClassObject(GetClassObjectFn pfnGetClassObject, REFCLSID clsid) {
    ComPtr<IClassFactory> pFactory;
    DWORD dwCookie = 0;
    return SUCCEEDED(pfnGetClassObject(clsid, IID_PPV_ARGS(&pFactory))) &&
           SUCCEEDED(CoRegisterClassObject(clsid, pFactory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &dwCookie));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pageshot PAGE READY DONE\n");
        return 2;
    }
    g_page = _wtoi(argv[1]);
    g_readyFile = argv[2];
    g_doneFile = argv[3];

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HMODULE hDll = LoadLibraryW(qmvstab_test::BuiltDllPath().c_str());
    auto pfnGetClassObject =
        hDll ? reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(hDll, "DllGetClassObject")))
             : nullptr;
    if (!pfnGetClassObject || !RegisterClassObject(pfnGetClassObject, CLSID_QMFVStabilizePropertyPage) ||
        !RegisterClassObject(pfnGetClassObject, CLSID_QMFVStabilizeAbout)) {
        std::fprintf(stderr, "pageshot: cannot load the pages of QMFVStabilize.dll\n");
        return 1;
    }
    ComPtr<IClassFactory> pFactory;
    ComPtr<IUnknown> pTransform;
    if (FAILED(pfnGetClassObject(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory))) ||
        FAILED(pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pTransform)))) {
        std::fprintf(stderr, "pageshot: cannot create the transform\n");
        return 1;
    }
    CLSID pages[] = {CLSID_QMFVStabilizePropertyPage, CLSID_QMFVStabilizeAbout};
    IUnknown* objects[] = {pTransform.Get()};
    SetTimer(nullptr, 0, 200, &OnTimer);
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 40, 40, L"Quorin MF Video Stabilizer Transform", 1, objects, 2,
                                              pages, 0, 0, nullptr);
    return SUCCEEDED(hr) && g_fReady ? 0 : 1;
}
