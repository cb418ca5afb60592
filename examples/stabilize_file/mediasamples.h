// Small Media Foundation helpers shared by the stages of stabilize_file.
#pragma once

#include <mfobjects.h>
#include <wrl/client.h>

#include <string>

// Row pitch of an RGB24 frame: 3 bytes a pixel, rows padded to 4 bytes.
// (Computed here: some platforms' MFGetStrideForBitmapInfoHeader get RGB24 wrong.)
DWORD Rgb24Pitch(UINT32 width);

// A sample holding one empty memory buffer of `cbBuffer` bytes.
HRESULT CreateSampleWithBuffer(DWORD cbBuffer, Microsoft::WRL::ComPtr<IMFSample>& pSample);

// An RGB24 video type of the given size, bottom-up rows (negative stride),
// with the frame rate and pixel aspect ratio of `pModel` where it has them.
HRESULT CreateRgb24Type(UINT32 width, UINT32 height, IMFMediaType* pModel,
                        Microsoft::WRL::ComPtr<IMFMediaType>& pType);

HRESULT ReadFrameSize(IMFMediaType* pType, UINT32& width, UINT32& height);

// Whether frames of `subtype` are packed RGB (RGB24, RGB32), whose rows may
// run bottom-up, rather than the top-down YUV planes the transform takes.
bool IsRgb(const GUID& subtype);

// The bytes of one frame of `pType` as the transform reads it: RGB rows
// padded to 4 bytes, YUV planes unpadded. 0 for a subtype it does not take.
DWORD FrameBytes(IMFMediaType* pType);

// "RGB24", "RGB32", or the subtype's FOURCC ("NV12", "I420", ...).
std::string SubtypeName(const GUID& subtype);

// Copies the time and duration of one sample to another.
void CopySampleTimes(IMFSample* pFrom, IMFSample* pTo);

std::string HrText(HRESULT hr);
std::string Narrow(const std::wstring& text);
