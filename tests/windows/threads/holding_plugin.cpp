// A plug-in as hosts have them: it loads QMFVStabilize.dll, streams a few
// frames through a classic transform, keeps the transform, and releases it
// in its own DllMain when it is unloaded or the process exits.
#include "holding_plugin.h"

#include "qmfvstabilize.h"

#include <mfapi.h>
#include <mftransform.h>

#include <cstring>
#include <vector>

namespace {

// Obtains a transform straight from the DLL's class factory, without COM registration, and pushes
// frames through it so that its engine is running when the plug-in goes away.
// HoldStreamingTransform stores the one reference in this global, and DllMain gives it up on
// detach. The helpers in between set the types first and then build a fresh input and output
// sample for each frame.
IMFTransform* g_pTransform = nullptr;

IMFMediaType* Rgb24Type(UINT32 width, UINT32 height) {
    IMFMediaType* pType = nullptr;
    if (FAILED(MFCreateMediaType(&pType))) return nullptr;
    pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    pType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    // Width goes in the high 32 bits and height in the low: 640 x 480 becomes 0x00000280000001E0.
    pType->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(width) << 32 | height);
    return pType;
}

bool SetTypes(IMFTransform* pTransform, UINT32 width, UINT32 height) {
    IMFMediaType* pInput = Rgb24Type(width, height);
    IMFMediaType* pOutput = nullptr;
    // The input type comes first because the output type is then taken from what the transform
    // offers; a failed step skips the rest and leaves pOutput null.
    const bool ok = pInput && SUCCEEDED(pTransform->SetInputType(0, pInput, 0)) &&
                    SUCCEEDED(pTransform->GetOutputAvailableType(0, 0, &pOutput)) &&
                    SUCCEEDED(pTransform->SetOutputType(0, pOutput, 0));
    if (pInput) pInput->Release();
    if (pOutput) pOutput->Release();
    return ok;
}

// The caller owns the returned sample, or gets null. The index shifts the byte pattern so that
// successive frames differ: byte 40 of frame 2 is (280 + 26) % 251 = 55.
IMFSample* FrameSample(DWORD length, int index) {
    IMFMediaBuffer* pBuffer = nullptr;
    IMFSample* pSample = nullptr;
    if (FAILED(MFCreateMemoryBuffer(length, &pBuffer))) return nullptr;
    BYTE* p = nullptr;
    pBuffer->Lock(&p, nullptr, nullptr);
    for (DWORD i = 0; i < length; ++i) p[i] = static_cast<BYTE>((i * 7 + static_cast<DWORD>(index) * 13) % 251);
    pBuffer->Unlock();
    // A new memory buffer reports a current length of 0 until this is set.
    pBuffer->SetCurrentLength(length);
    if (SUCCEEDED(MFCreateSample(&pSample))) {
        pSample->AddBuffer(pBuffer);
        // Media Foundation counts in 100 ns units, so each frame lasts 40 ms.
        pSample->SetSampleTime(index * 400000LL);
        pSample->SetSampleDuration(400000LL);
    }
    // The sample holds its own reference to the buffer.
    pBuffer->Release();
    return pSample;
}

// Frames in and out until the engine runs (it starts at the first output).
bool Stream(IMFTransform* pTransform, UINT32 width, UINT32 height, int frames) {
    // Rows are padded to a multiple of 4 bytes: width 640 gives 1920 bytes, times 480 rows is
    // 921600.
    const DWORD length = ((24 * width + 31) / 32) * 4 * height;
    for (int i = 0; i < frames; ++i) {
        IMFSample* pIn = FrameSample(length, i);
        if (!pIn) return false;
        const HRESULT hr = pTransform->ProcessInput(0, pIn, 0);
        pIn->Release();
        if (FAILED(hr)) return false;
        IMFSample* pOut = FrameSample(length, 0);
        if (!pOut) return false;
        MFT_OUTPUT_DATA_BUFFER buffer = {};
        buffer.pSample = pOut;
        DWORD status = 0;
        // The result is not checked, so a call that yields no output does not end the loop.
        pTransform->ProcessOutput(0, 1, &buffer, &status);
        pOut->Release();
    }
    return true;
}

}  // namespace

extern "C" __declspec(dllexport) BOOL HoldStreamingTransform(const wchar_t* dllPath) {
    if (FAILED(MFStartup(MF_VERSION))) return FALSE;
    // Kept loaded: the transform's code must outlive the plug-in's release.
    HMODULE hDll = LoadLibraryW(dllPath);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto pfn = hDll ? reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(hDll, "DllGetClassObject")))
                    : nullptr;
    IClassFactory* pFactory = nullptr;
    if (!pfn || FAILED(pfn(CLSID_QMFVStabilize, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)))) return FALSE;
    const HRESULT hr = pFactory->CreateInstance(nullptr, IID_IMFTransform, reinterpret_cast<void**>(&g_pTransform));
    pFactory->Release();
    // On failure a created transform stays in the global until the plug-in is unloaded.
    return SUCCEEDED(hr) && SetTypes(g_pTransform, kHeldWidth, kHeldHeight) &&
           Stream(g_pTransform, kHeldWidth, kHeldHeight, 8);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // The pointer is null if the export never ran or created nothing.
    if (reason == DLL_PROCESS_DETACH && g_pTransform) {
        g_pTransform->Release();
        g_pTransform = nullptr;
    }
    return TRUE;
}
