/*
 * Describes and allocates video frames for the other stages and turns codes into text for their
 * messages. The pitch calculation is the base of both the RGB24 type and the RGB24 frame size, so
 * the two agree on row padding. The frame size function in turn tells the raw writer and the
 * stabilizer how many bytes a frame has, with 0 meaning that the format is not supported. The
 * functions keep no state between calls.
 */
#include "mediasamples.h"

#include <mfapi.h>

#include <cstdio>

using Microsoft::WRL::ComPtr;

// Rounds the row's bits up to whole 32-bit units. Width 5: 120 bits, (120 + 31) / 32 = 4 units, so
// 16 bytes for 15 bytes of pixels.
DWORD Rgb24Pitch(UINT32 width) { return ((24 * width + 31) / 32) * 4; }

HRESULT CreateSampleWithBuffer(DWORD cbBuffer, ComPtr<IMFSample>& pSample) {
    ComPtr<IMFMediaBuffer> pBuffer;
    HRESULT hr = MFCreateMemoryBuffer(cbBuffer, &pBuffer);
    if (SUCCEEDED(hr)) hr = MFCreateSample(&pSample);
    if (SUCCEEDED(hr)) hr = pSample->AddBuffer(pBuffer.Get());
    return hr;
}

HRESULT CreateRgb24Type(UINT32 width, UINT32 height, IMFMediaType* pModel, ComPtr<IMFMediaType>& pType) {
    HRESULT hr = MFCreateMediaType(&pType);
    if (FAILED(hr)) return hr;
    const DWORD pitch = Rgb24Pitch(width);
    pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    pType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    MFSetAttributeSize(pType.Get(), MF_MT_FRAME_SIZE, width, height);
    // The attribute is unsigned, so the negative stride is stored as its bit pattern: width 640
    // has pitch 1920 and stores 0xFFFFF880. Readers must cast it back to INT32, as
    // CRawFrameFile::Open does.
    pType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-static_cast<INT32>(pitch)));
    pType->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    pType->SetUINT32(MF_MT_SAMPLE_SIZE, pitch * height);
    pType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    pType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    UINT32 numerator = 0, denominator = 0;
    // Without a model, without a rate in it, or with a zero denominator, the type gets 30 frames a
    // second.
    if (!pModel || FAILED(MFGetAttributeRatio(pModel, MF_MT_FRAME_RATE, &numerator, &denominator)) ||
        denominator == 0) {
        numerator = 30;
        denominator = 1;
    }
    MFSetAttributeRatio(pType.Get(), MF_MT_FRAME_RATE, numerator, denominator);
    MFSetAttributeRatio(pType.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    return S_OK;
}

HRESULT ReadFrameSize(IMFMediaType* pType, UINT32& width, UINT32& height) {
    return MFGetAttributeSize(pType, MF_MT_FRAME_SIZE, &width, &height);
}

bool IsRgb(const GUID& subtype) { return subtype == MFVideoFormat_RGB24 || subtype == MFVideoFormat_RGB32; }

DWORD FrameBytes(IMFMediaType* pType) {
    GUID subtype = GUID_NULL;
    UINT32 width = 0, height = 0;
    if (FAILED(pType->GetGUID(MF_MT_SUBTYPE, &subtype)) || FAILED(ReadFrameSize(pType, width, height))) return 0;
    if (subtype == MFVideoFormat_RGB24) return Rgb24Pitch(width) * height;
    if (subtype == MFVideoFormat_RGB32) return 4 * width * height;
    if (subtype == MFVideoFormat_YUY2) return 2 * width * height;
    // A full-size luma plane plus two chroma planes of half the width and height: 640x480 gives
    // 307200 + 2 * 76800 = 460800 bytes.
    if (subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_IYUV)
        return width * height + 2 * ((width / 2) * (height / 2));
    return 0;
}

std::string SubtypeName(const GUID& subtype) {
    if (subtype == MFVideoFormat_RGB24) return "RGB24";
    if (subtype == MFVideoFormat_RGB32) return "RGB32";
    // The other video subtypes are FOURCCs in the first four bytes.
    std::string name;
    // The first character is in the lowest byte, so NV12 is read as N, V, 1, 2. Bytes outside
    // printable ASCII become question marks.
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((subtype.Data1 >> shift) & 0xFF);
        name += (c >= 32 && c < 127) ? c : '?';
    }
    return name;
}

void CopySampleTimes(IMFSample* pFrom, IMFSample* pTo) {
    LONGLONG value = 0;
    // A time or duration that the source lacks is not set on the target.
    if (SUCCEEDED(pFrom->GetSampleTime(&value))) pTo->SetSampleTime(value);
    if (SUCCEEDED(pFrom->GetSampleDuration(&value))) pTo->SetSampleDuration(value);
}

std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::string Narrow(const std::wstring& text) {
    std::string result;
    // For messages only: the result cannot be used as a path, since each unit outside ASCII turns
    // into a question mark.
    for (wchar_t c : text) result += (c < 128) ? static_cast<char>(c) : '?';
    return result;
}
