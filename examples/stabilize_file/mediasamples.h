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

// Copies the time and duration of one sample to another.
void CopySampleTimes(IMFSample* pFrom, IMFSample* pTo);

std::string HrText(HRESULT hr);
std::string Narrow(const std::wstring& text);
