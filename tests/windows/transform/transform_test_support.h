// Helpers of the transform and COM server tests: the built DLL loaded in
// process and its classes created through its own DllGetClassObject (no
// registration needed), media types, samples and frames.
#pragma once

#include "qmfvstabilize.h"
#include "testpaths.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace transformtest {

using Microsoft::WRL::ComPtr;

// RGB24 row pitch and image length as the transform computes them.
inline DWORD Pitch(UINT32 width) { return ((24 * width + 31) / 32) * 4; }
inline DWORD ImageLength(UINT32 width, UINT32 height) { return Pitch(width) * height; }

// The DLL, loaded once per process and kept.
HMODULE Dll();
template <typename Fn>
Fn DllExport(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Dll(), name)));
}
HRESULT DllGetClassObjectOf(REFCLSID clsid, REFIID riid, void** ppv);
HRESULT DllCanUnloadNowOf();
ComPtr<IMFTransform> CreateTransform();

// An RGB24 video type; `withSize` false leaves MF_MT_FRAME_SIZE out.
ComPtr<IMFMediaType> MakeType(UINT32 width, UINT32 height, const GUID& subtype = MFVideoFormat_RGB24,
                              const GUID& major = MFMediaType_Video, bool withSize = true);
UINT64 FrameSizeOf(IMFMediaType* pType);

// A sample of one memory buffer of `cbMax` bytes, `cbCurrent` of them valid.
ComPtr<IMFSample> MakeSample(DWORD cbMax, DWORD cbCurrent, const BYTE* pData = nullptr);
std::vector<BYTE> SampleBytes(IMFSample* pSample);

// Deterministic frames: a texture that moves by a few pixels per frame, so
// that the engine has motion to measure and to correct.
std::vector<BYTE> MakeFrame(UINT32 width, UINT32 height, int index);

// MF startup and a transform with both types set, every setting at its
// default (the saved settings of the machine must not enter the tests).
class TransformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets the settings' defaults, then the smoothing window.
    void ResetSettings(int window = 32);
    void SetTypes(UINT32 width, UINT32 height);
    HRESULT Input(const std::vector<BYTE>& frame, LONGLONG time, LONGLONG duration = 10);
    // ProcessOutput into a new sample of the input image length.
    HRESULT Output(ComPtr<IMFSample>* ppSample = nullptr, DWORD* pdwStatus = nullptr,
                   DWORD* pdwBufferStatus = nullptr);

    ComPtr<IMFTransform> m_pTransform;
    ComPtr<IQMFVStabilize> m_pSettings;
    UINT32 m_width = 0;
    UINT32 m_height = 0;
};

}  // namespace transformtest
