/*
 * Turns a Media Foundation video type into an AM_MEDIA_TYPE with a newly allocated format block.
 * InitAMMediaTypeFromMFMediaType hands the work to mfplat's export where it was found and
 * otherwise to BuildAMVideoType, which reads the attributes itself. That path copies the GUIDs and
 * sample flags, picks one of two header layouts, then fills the common fields and the bitmap
 * header. The caller owns the resulting block, which AMMediaTypeOwner::Free gives back.
 */
#include "amvideoformat.h"

#include "platformseam.h"

#include <amvideo.h>
#include <mferror.h>
#include <dvdmedia.h>
#include <uuids.h>

#include <cstdlib>
#include <cstring>

namespace MediaFoundationSamples {

namespace {

typedef HRESULT(STDAPICALLTYPE* InitAMFromMFFn)(IMFMediaType*, GUID, AM_MEDIA_TYPE*);

InitAMFromMFFn PlatformConversion() {
    if (PlatformLacksAMConversion()) return nullptr;
    HMODULE hMfplat = GetModuleHandleW(L"mfplat.dll");
    if (!hMfplat) return nullptr;
    return reinterpret_cast<InitAMFromMFFn>(
        reinterpret_cast<void*>(GetProcAddress(hMfplat, "MFInitAMMediaTypeFromMFMediaType")));
}

struct SubtypeBits {
    DWORD fourcc;  // Data1 of the subtype GUID
    WORD bitCount;
    bool rgb;
};

// The uncompressed subtypes whose bit count the format block states.
constexpr SubtypeBits kSubtypeBits[] = {
    {20, 24, true},  // MFVideoFormat_RGB24 (D3DFMT_R8G8B8)
    {21, 32, true},  // MFVideoFormat_ARGB32
    {22, 32, true},  // MFVideoFormat_RGB32
    {23, 16, true},  // MFVideoFormat_RGB565
    {24, 16, true},  // MFVideoFormat_RGB555
    {41, 8, true},   // MFVideoFormat_RGB8
    {MAKEFOURCC('A', 'Y', 'U', 'V'), 32, false},
    {MAKEFOURCC('Y', 'U', 'Y', '2'), 16, false},
    {MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, false},
    {MAKEFOURCC('N', 'V', '1', '2'), 12, false},
    {MAKEFOURCC('I', '4', '2', '0'), 12, false},
    {MAKEFOURCC('I', 'Y', 'U', 'V'), 12, false},
    {MAKEFOURCC('Y', 'V', '1', '2'), 12, false},
};

// Clears Data1 and compares the rest with the shared base, then looks Data1 up in the table. Null
// means a foreign GUID or an unlisted subtype, such as a compressed one.
const SubtypeBits* FindSubtype(const GUID& subtype) {
    // Video subtypes are {FOURCC-0000-0010-8000-00AA00389B71}.
    GUID base = subtype;
    base.Data1 = 0;
    static const GUID kVideoBase = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    if (base != kVideoBase) return nullptr;
    for (const SubtypeBits& entry : kSubtypeBits)
        if (entry.fourcc == subtype.Data1) return &entry;
    return nullptr;
}

BITMAPINFOHEADER BuildBitmapHeader(IMFMediaType* pType, const GUID& subtype) {
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biPlanes = 1;
    UINT64 frameSize = 0;
    pType->GetUINT64(MF_MT_FRAME_SIZE, &frameSize);
    const UINT32 width = static_cast<UINT32>(frameSize >> 32);
    // The low half is read as signed and made positive, so the stride alone decides the sign of
    // biHeight.
    const LONG height = std::labs(static_cast<LONG>(static_cast<UINT32>(frameSize)));
    bmi.biWidth = static_cast<LONG>(width);
    bmi.biHeight = height;

    const SubtypeBits* bits = FindSubtype(subtype);
    bmi.biBitCount = bits ? bits->bitCount : 0;
    bmi.biCompression = bits && bits->rgb ? BI_RGB : subtype.Data1;
    // RGB rows are bottom-up unless the type says top-down.
    INT32 stride = 0;
    // The stride is a signed value kept in a UINT32 attribute. Positive means top-down, which the
    // header expresses as a negative height; a missing stride stays 0 and leaves the height
    // positive.
    if (bits && bits->rgb && SUCCEEDED(pType->GetUINT32(MF_MT_DEFAULT_STRIDE, reinterpret_cast<UINT32*>(&stride))) &&
        stride > 0)
        bmi.biHeight = -height;

    UINT32 sampleSize = 0;
    if (SUCCEEDED(pType->GetUINT32(MF_MT_SAMPLE_SIZE, &sampleSize))) {
        bmi.biSizeImage = sampleSize;
    } else if (bits) {
        // RGB rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, so (120 + 31) / 32 * 4
        // = 16 bytes. Other formats round up to whole bytes: 640 pixels at 12 bits give 960, and
        // 480 such rows 460800.
        const UINT64 rowBytes = bits->rgb ? ((static_cast<UINT64>(bits->bitCount) * width + 31) / 32) * 4
                                          : (static_cast<UINT64>(bits->bitCount) * width + 7) / 8;
        const UINT64 size = rowBytes * static_cast<UINT64>(height);
        // A size beyond 32 bits is stated as 0 rather than cut to its low bits.
        bmi.biSizeImage = size <= MAXDWORD ? static_cast<DWORD>(size) : 0;
    }
    return bmi;
}

// Source and target rectangles stay empty: the whole frame.
void FillVideoInfoCommon(IMFMediaType* pType, DWORD* pBitRate, REFERENCE_TIME* pAvgTimePerFrame) {
    UINT32 bitRate = 0;
    if (SUCCEEDED(pType->GetUINT32(MF_MT_AVG_BITRATE, &bitRate))) *pBitRate = bitRate;
    UINT64 rate = 0;
    if (SUCCEEDED(pType->GetUINT64(MF_MT_FRAME_RATE, &rate))) {
        // Frame duration in 100 ns units, rounded down: 30000/1001 gives 10000000 * 1001 / 30000 =
        // 333666. A zero numerator cannot be divided by, so the duration then stays 0.
        const UINT64 numerator = rate >> 32, denominator = static_cast<UINT32>(rate);
        if (numerator != 0) *pAvgTimePerFrame = static_cast<REFERENCE_TIME>(10000000ull * denominator / numerator);
    }
}

bool IsInterlaced(IMFMediaType* pType) {
    UINT32 mode = MFVideoInterlace_Progressive;
    return SUCCEEDED(pType->GetUINT32(MF_MT_INTERLACE_MODE, &mode)) && mode != MFVideoInterlace_Progressive;
}

// The block has to come from the COM task allocator, because AMMediaTypeOwner::Free returns it
// with CoTaskMemFree.
HRESULT AllocateFormat(AM_MEDIA_TYPE* pAMType, ULONG cbFormat) {
    pAMType->pbFormat = static_cast<BYTE*>(platformseam::Platform().TaskMemAlloc(cbFormat));
    if (!pAMType->pbFormat) return E_OUTOFMEMORY;
    std::memset(pAMType->pbFormat, 0, cbFormat);
    pAMType->cbFormat = cbFormat;
    return S_OK;
}

HRESULT BuildVideoInfo(IMFMediaType* pType, const GUID& subtype, AM_MEDIA_TYPE* pAMType) {
    const HRESULT hr = AllocateFormat(pAMType, sizeof(VIDEOINFOHEADER));
    if (FAILED(hr)) return hr;
    pAMType->formattype = FORMAT_VideoInfo;
    auto* pInfo = reinterpret_cast<VIDEOINFOHEADER*>(pAMType->pbFormat);
    FillVideoInfoCommon(pType, &pInfo->dwBitRate, &pInfo->AvgTimePerFrame);
    pInfo->bmiHeader = BuildBitmapHeader(pType, subtype);
    return S_OK;
}

HRESULT BuildVideoInfo2(IMFMediaType* pType, const GUID& subtype, AM_MEDIA_TYPE* pAMType) {
    const HRESULT hr = AllocateFormat(pAMType, sizeof(VIDEOINFOHEADER2));
    if (FAILED(hr)) return hr;
    pAMType->formattype = FORMAT_VideoInfo2;
    auto* pInfo = reinterpret_cast<VIDEOINFOHEADER2*>(pAMType->pbFormat);
    FillVideoInfoCommon(pType, &pInfo->dwBitRate, &pInfo->AvgTimePerFrame);
    pInfo->bmiHeader = BuildBitmapHeader(pType, subtype);
    // The header states the picture's aspect ratio: frame size times pixel shape.
    UINT64 pixelAspect = static_cast<UINT64>(1) << 32 | 1;
    // A type without the attribute keeps the 1:1 set above. For 720 x 576 with 16:15 pixels the
    // products are 11520 and 8640, which is 4:3.
    pType->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &pixelAspect);
    const UINT64 x = static_cast<UINT64>(pInfo->bmiHeader.biWidth) * (pixelAspect >> 32);
    const UINT64 y = static_cast<UINT64>(std::labs(pInfo->bmiHeader.biHeight)) * static_cast<UINT32>(pixelAspect);
    // If either product exceeds 32 bits, both fields stay 0 from the zeroed block.
    if (x <= MAXDWORD && y <= MAXDWORD) {
        pInfo->dwPictAspectRatioX = static_cast<DWORD>(x);
        pInfo->dwPictAspectRatioY = static_cast<DWORD>(y);
    }
    return S_OK;
}

}  // namespace

void AMMediaTypeOwner::Free() {
    if (m_mediaType.pbFormat) CoTaskMemFree(m_mediaType.pbFormat);
    if (m_mediaType.pUnk) m_mediaType.pUnk->Release();
    m_mediaType = AM_MEDIA_TYPE();
}

bool PlatformLacksAMConversion() {
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    return hNtdll && GetProcAddress(hNtdll, "wine_get_version") != nullptr;
}

// The structure is overwritten without freeing what it held, so an owner being reused needs Free
// first. After a failure it may hold GUIDs already read, but no format block.
HRESULT BuildAMVideoType(IMFMediaType* pType, REFGUID formatType, AM_MEDIA_TYPE* pAMType) {
    if (!pType || !pAMType) return E_POINTER;
    *pAMType = AM_MEDIA_TYPE();
    HRESULT hr = pType->GetGUID(MF_MT_MAJOR_TYPE, &pAMType->majortype);
    if (FAILED(hr)) return hr;
    if (pAMType->majortype != MFMediaType_Video) return MF_E_INVALIDMEDIATYPE;
    hr = pType->GetGUID(MF_MT_SUBTYPE, &pAMType->subtype);
    if (FAILED(hr)) return hr;

    pAMType->bFixedSizeSamples = MFGetAttributeUINT32(pType, MF_MT_FIXED_SIZE_SAMPLES, FALSE);
    // A type that does not say its samples are independent counts as temporally compressed.
    pAMType->bTemporalCompression = !MFGetAttributeUINT32(pType, MF_MT_ALL_SAMPLES_INDEPENDENT, FALSE);
    pAMType->lSampleSize = MFGetAttributeUINT32(pType, MF_MT_SAMPLE_SIZE, 0);

    // GUID_NULL picks the second layout for interlaced types and the first otherwise; a type
    // without an interlace mode counts as progressive.
    const bool wantInfo2 = formatType == FORMAT_VideoInfo2 || (formatType == GUID_NULL && IsInterlaced(pType));
    if (wantInfo2) return BuildVideoInfo2(pType, pAMType->subtype, pAMType);
    if (formatType == FORMAT_VideoInfo || formatType == GUID_NULL)
        return BuildVideoInfo(pType, pAMType->subtype, pAMType);
    return MF_E_INVALIDMEDIATYPE;
}

HRESULT InitAMMediaTypeFromMFMediaType(IMFMediaType* pType, REFGUID formatType, AM_MEDIA_TYPE* pAMType) {
    if (!pType || !pAMType) return E_POINTER;
    // Looked up at the first call with valid pointers and kept for the life of the process, a null
    // result included.
    static const InitAMFromMFFn platform = PlatformConversion();
    if (platform) return platform(pType, formatType, pAMType);
    return BuildAMVideoType(pType, formatType, pAMType);
}

}  // namespace MediaFoundationSamples
