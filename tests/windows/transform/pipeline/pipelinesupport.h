// Shared parts of the pipeline tests: the registered stabilizer created by
// its class identifier with known settings, RGB24 frames turned into the
// raw form of `qmvstab --raw` (top-down rows, no padding), and the frames a
// run fed, delivered and expected.
#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>
#include <vector>

namespace pipeline {

using Microsoft::WRL::ComPtr;

// A frame in the raw form, with the time stamps of its sample.
struct RawFrame {
    std::vector<unsigned char> bytes;
    LONGLONG time = 0;
    LONGLONG duration = 0;
};

struct FrameGeometry {
    UINT32 width = 0, height = 0;
    bool topDown = false;  // a positive default stride; without one, bottom-up
    // RGB24, or NV12 or I420 as the decoder gives them (packed planes,
    // top-down): their raw form is the buffer as it is.
    GUID subtype = MFVideoFormat_RGB24;
};

// Bytes of one frame in the raw form.
size_t RawFrameBytes(const FrameGeometry& geometry);
// The raw form of a buffer of `cb` bytes holding one frame; false if short.
bool CopyRaw(const BYTE* pData, DWORD cb, const FrameGeometry& geometry, RawFrame& frame);
// `qmvstab --pix-fmt`'s name of the geometry's subtype.
const char* PixFmtName(const FrameGeometry& geometry);
// The subtype of one of those names (rgb24 for bgr24).
bool SubtypeNamed(const char* name, GUID& subtype);

// Prints a line and returns false: the tests' way of failing a step.
bool Fail(const std::string& what, HRESULT hr = S_OK);
#define PIPELINE_CHECK(expr, what)                                     \
    do {                                                               \
        const HRESULT hr_ = (expr);                                    \
        if (FAILED(hr_)) return ::pipeline::Fail(what, hr_);           \
    } while (0)

// CoCreateInstance of CLSID_QMFVStabilize (the registered DLL), every
// setting at its default but the smoothing window.
bool CreateStabilizer(int window, ComPtr<IMFTransform>& pTransform);

bool GeometryOf(IMFMediaType* pType, FrameGeometry& geometry);
// The frame of one RGB24 sample in the raw form.
bool ToRaw(IMFSample* pSample, const FrameGeometry& geometry, RawFrame& frame);

bool WriteFrames(const std::wstring& path, const std::vector<RawFrame>& frames);
bool ReadFrames(const std::wstring& path, size_t frameBytes, std::vector<RawFrame>& frames);

// A Unix path from the command line as Wine's Z: drive sees it.
std::wstring WindowsPath(const char* path);

// True under Wine (ntdll exports wine_get_version), with its version.
bool RunningOnWine(std::string* version = nullptr);

}  // namespace pipeline
