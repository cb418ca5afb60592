#include "mft_vstabilize.h"

#include "amvideoformat.h"
#include "debugassert.h"
#include "diagtrace.h"
#include "hresultmacros.h"
#include "mediatype.h"
#include "platformseam.h"
#include "qmfvstabilize.h"
#include "qmvstabilizeimpl.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <mfapi.h>
#include <mferror.h>
#include <uuids.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

using Microsoft::WRL::ComPtr;
using MediaFoundationSamples::VideoType;
using platformseam::Platform;

namespace {

// Results that a caller's own mistake gives (a buffer too small for the
// frame, a sample without one): returned to it, not an inconsistency of
// the transform worth a debug report (which release builds leave out).
[[maybe_unused]] bool IsCallersFault(HRESULT hr) { return hr == MF_E_BUFFERTOOSMALL || hr == E_INVALIDARG || hr == E_UNEXPECTED; }

// The subtypes offered and accepted, in offer order (RGB24 first: callers
// rely on it), with the engine's format and the legacy block's bit count.
// I420 and IYUV are the same planes.
struct SupportedSubtype {
    const GUID* subtype;
    vstab::PixelFormat format;
    INT32 bitCount;
};
const SupportedSubtype kSupportedSubtypes[] = {
    {&MFVideoFormat_RGB24, vstab::PixelFormat::kBgr24, 24}, {&MFVideoFormat_NV12, vstab::PixelFormat::kNv12, 12},
    {&MFVideoFormat_YUY2, vstab::PixelFormat::kYuy2, 16},   {&MFVideoFormat_IYUV, vstab::PixelFormat::kI420, 12},
    {&MFVideoFormat_I420, vstab::PixelFormat::kI420, 12},   {&MFVideoFormat_RGB32, vstab::PixelFormat::kBgr32, 32},
};
constexpr DWORD kSupportedSubtypeCount = ARRAYSIZE(kSupportedSubtypes);

const SupportedSubtype* FindSubtype(const GUID& subtype) {
    for (const SupportedSubtype& supported : kSupportedSubtypes)
        if (subtype == *supported.subtype) return &supported;
    return nullptr;
}

bool IsSupportedSubtype(const GUID& subtype) { return FindSubtype(subtype) != nullptr; }

// The engine's packed layout of the subtype's frames: rows of the first
// plane `pitch` bytes apart, `size` bytes in all; 0 for a size the format
// cannot have (odd where it subsamples) or one beyond 32 bits.
struct PackedImage {
    UINT64 pitch = 0;
    UINT64 size = 0;
};
PackedImage PackedImageOf(vstab::PixelFormat format, INT64 width, INT64 height) {
    if (width <= 0 || height <= 0 || width > MAXLONG || height > MAXLONG) return {};
    const vstab::FrameLayout layout =
        vstab::FrameLayout::Packed(format, static_cast<int>(width), static_cast<int>(height));
    if (layout.size == 0 || layout.size > MAXDWORD) return {};
    return {static_cast<UINT64>(layout.planes[0].pitch), static_cast<UINT64>(layout.size)};
}

// Row pitch of B-bit pixels, padded to 4 bytes.
UINT64 RowStride(INT64 bitCount, INT64 width) { return static_cast<UINT64>((bitCount * width + 31) / 32) * 4; }

HRESULT CopyType(IMFMediaType* pSource, IMFMediaType** ppCopy) {
    ComPtr<IMFMediaType> pCopy;
    QMF_RETURN_IF_FAILED(Platform().CreateMediaType(&pCopy));
    QMF_RETURN_IF_FAILED(pSource->CopyAllItems(pCopy.Get()));
    *ppCopy = pCopy.Detach();
    return S_OK;
}

// Frame size with the height made positive; false when the type has none.
bool ReadFrameSize(IMFMediaType* pType, INT64* pWidth, INT64* pHeight) {
    UINT32 width = 0, height = 0;
    if (FAILED(VideoType(pType).GetFrameDimensions(&width, &height))) return false;
    *pWidth = width;
    *pHeight = std::llabs(static_cast<INT64>(static_cast<INT32>(height)));
    return true;
}

// Bit count, image size and height of the type's legacy format block. A
// block that is missing, of another format, or shorter than its header gives
// 0 for all three; a failed conversion is returned.
HRESULT ReadBitmapHeader(IMFMediaType* pType, INT32* pBitCount, DWORD* pcbSizeImage, LONG* pHeight) {
    MediaFoundationSamples::AMMediaTypeOwner amType;
    QMF_RETURN_IF_FAILED(MediaFoundationSamples::InitAMMediaTypeFromMFMediaType(pType, GUID_NULL, amType.Get()));
    const AM_MEDIA_TYPE& mt = *amType;
    const BITMAPINFOHEADER* pHeader = nullptr;
    if (mt.formattype == FORMAT_VideoInfo2 && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
        pHeader = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    else if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
        pHeader = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    *pBitCount = pHeader ? pHeader->biBitCount : 0;
    *pcbSizeImage = pHeader ? pHeader->biSizeImage : 0;
    *pHeight = pHeader ? pHeader->biHeight : 0;
    return S_OK;
}

// RGB rows are bottom-up unless the type says otherwise: a positive default
// stride, or, without one, a negative biHeight in its format block.
bool IsTopDown(IMFMediaType* pType, LONG biHeight) {
    UINT32 stride = 0;
    if (SUCCEEDED(pType->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) return static_cast<INT32>(stride) > 0;
    return biHeight < 0;
}

// Reverses the order of `rows` rows of `pitch` bytes, in place.
void FlipRows(BYTE* pData, DWORD pitch, UINT64 rows) {
    for (UINT64 top = 0, bottom = rows; top + 1 < bottom; ++top, --bottom)
        std::swap_ranges(pData + top * pitch, pData + (top + 1) * pitch, pData + (bottom - 1) * pitch);
}

// Copies `rows` rows of `pitch` bytes, the last row first.
void CopyRowsReversed(const BYTE* pSource, BYTE* pDest, DWORD pitch, UINT64 rows) {
    for (UINT64 y = 0; y < rows; ++y) std::memcpy(pDest + (rows - 1 - y) * pitch, pSource + y * pitch, pitch);
}

// Holds a media buffer locked for the life of the object.
class CBufferLock {
public:
    explicit CBufferLock(IMFMediaBuffer* pBuffer) : m_pBuffer(pBuffer) {}
    ~CBufferLock() {
        if (m_pData) m_pBuffer->Unlock();
    }
    CBufferLock(const CBufferLock&) = delete;
    CBufferLock& operator=(const CBufferLock&) = delete;

    HRESULT Lock() { return Platform().LockBuffer(m_pBuffer, &m_pData, &m_cbMaxLength, &m_cbCurrentLength); }
    // Unlocks now, to report the result.
    HRESULT Unlock() {
        m_pData = nullptr;
        return m_pBuffer->Unlock();
    }
    BYTE* Data() const { return m_pData; }
    DWORD MaxLength() const { return m_cbMaxLength; }
    DWORD CurrentLength() const { return m_cbCurrentLength; }

private:
    IMFMediaBuffer* m_pBuffer;
    BYTE* m_pData = nullptr;
    DWORD m_cbMaxLength = 0;
    DWORD m_cbCurrentLength = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and identity

HRESULT CMFTVStabilize::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    CMFTVStabilize* pTransform = new (std::nothrow) CMFTVStabilize();
    if (!pTransform) return E_OUTOFMEMORY;
    HRESULT hr = pTransform->Initialize();
    if (SUCCEEDED(hr)) hr = pTransform->QueryInterface(riid, ppv);
    pTransform->Release();
    return hr;
}

CMFTVStabilize::CMFTVStabilize() = default;

HRESULT CMFTVStabilize::Initialize() {
    // Adopts the creator's reference.
    *m_pStabilizeImpl.GetAddressOf() = new (std::nothrow) CQMVStabilizeImpl(CLSID_QMFVStabilize, this);
    if (!m_pStabilizeImpl) return E_OUTOFMEMORY;
    // Without its store the settings object has no settings to run with.
    QMF_RETURN_IF_FAILED(m_pStabilizeImpl->EnsureSettingsStore());
    // A new transform starts with the saved settings; without them it runs
    // with the defaults.
    m_pStabilizeImpl->LoadAttributes();
    return S_OK;
}

CMFTVStabilize::~CMFTVStabilize() {
    QASSERT(RefCount() == 0);
    m_pInputType.Reset();
    m_pOutputType.Reset();
    m_pSample.Reset();
    // Clients may still hold the settings interface: no notice may reach
    // this object once it is gone.
    if (m_pStabilizeImpl) {
        m_pStabilizeImpl->DetachCallback();
        m_pStabilizeImpl.Reset();
    }
    m_sampleAttributes.Clear();
}

HRESULT CMFTVStabilize::QueryOtherInterface(REFIID riid, void** ppv) {
    // The settings object is a COM identity of its own.
    if (riid == IID_IDispatch || riid == IID_IQMFVStabilize || riid == IID_IQMFVStabilize2 ||
        riid == IID_IQMFVStabilize3)
        return m_pStabilizeImpl->QueryInterface(riid, ppv);
    return ComObject::QueryOtherInterface(riid, ppv);
}

// ---------------------------------------------------------------------------
// Streams

STDMETHODIMP CMFTVStabilize::GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum,
                                             DWORD* pdwOutputMinimum, DWORD* pdwOutputMaximum) {
    if (!pdwInputMinimum || !pdwInputMaximum || !pdwOutputMinimum || !pdwOutputMaximum) return E_POINTER;
    *pdwInputMinimum = *pdwInputMaximum = *pdwOutputMinimum = *pdwOutputMaximum = 1;
    return S_OK;
}

STDMETHODIMP CMFTVStabilize::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) {
    if (!pcInputStreams || !pcOutputStreams) return E_POINTER;
    *pcInputStreams = *pcOutputStreams = 1;
    return S_OK;
}

STDMETHODIMP CMFTVStabilize::GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) { return E_NOTIMPL; }

STDMETHODIMP CMFTVStabilize::GetInputStreamInfo(DWORD dwInputStreamID, MFT_INPUT_STREAM_INFO* pStreamInfo) {
    if (!pStreamInfo) return E_POINTER;
    CScopedLock lock(m_csTransform);
    if (dwInputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    pStreamInfo->hnsMaxLatency = MaxLatency();
    pStreamInfo->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
    pStreamInfo->cbSize = m_pInputType ? m_cbInputSample : 0;
    pStreamInfo->cbMaxLookahead = 0;
    pStreamInfo->cbAlignment = 0;
    return S_OK;
}

STDMETHODIMP CMFTVStabilize::GetOutputStreamInfo(DWORD dwOutputStreamID, MFT_OUTPUT_STREAM_INFO* pStreamInfo) {
    if (!pStreamInfo) return E_POINTER;
    CScopedLock lock(m_csTransform);
    if (dwOutputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    pStreamInfo->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                           MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE;
    // The whole input image, also when cropping: the output buffer receives
    // the input copy before the engine writes the smaller frame over it.
    pStreamInfo->cbSize = m_pInputType ? ImageLength() : 0;
    pStreamInfo->cbAlignment = 0;
    return S_OK;
}

STDMETHODIMP CMFTVStabilize::GetAttributes(IMFAttributes**) { return E_NOTIMPL; }
STDMETHODIMP CMFTVStabilize::GetInputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }
STDMETHODIMP CMFTVStabilize::GetOutputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }
STDMETHODIMP CMFTVStabilize::DeleteInputStream(DWORD) { return E_NOTIMPL; }
STDMETHODIMP CMFTVStabilize::AddInputStreams(DWORD, DWORD*) { return E_NOTIMPL; }
STDMETHODIMP CMFTVStabilize::SetOutputBounds(LONGLONG, LONGLONG) { return E_NOTIMPL; }
STDMETHODIMP CMFTVStabilize::ProcessEvent(DWORD, IMFMediaEvent*) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// Offering and reading types

STDMETHODIMP CMFTVStabilize::GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType** ppType) {
    qdebug::DiagTrace(L"CMFTVStabilize::GetInputAvailableType\n");
    if (!ppType) return E_INVALIDARG;
    CScopedLock lock(m_csTransform);
    if (dwInputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (dwTypeIndex >= kSupportedSubtypeCount) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> pType;
    QMF_RETURN_IF_FAILED(Platform().CreateMediaType(&pType));
    QMF_RETURN_IF_FAILED(pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    QMF_RETURN_IF_FAILED(pType->SetGUID(MF_MT_SUBTYPE, *kSupportedSubtypes[dwTypeIndex].subtype));
    *ppType = pType.Detach();
    return S_OK;
}

STDMETHODIMP CMFTVStabilize::GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                                    IMFMediaType** ppType) {
    if (!ppType) return E_INVALIDARG;
    CScopedLock lock(m_csTransform);
    if (dwOutputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!m_pInputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (dwTypeIndex > 0) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> pType;
    QMF_RETURN_IF_FAILED(CopyType(m_pInputType.Get(), &pType));

    m_pStabilizeImpl->put_AutoReconnect(VARIANT_TRUE);
    if (m_pStabilizeImpl->IsOutputCropped()) {
        SIZE size = {m_nFrameWidth, m_nFrameHeight};
        m_pStabilizeImpl->GetOutputSize(size);
        pType->SetUINT64(MF_MT_FRAME_SIZE, PackSize(static_cast<UINT32>(size.cx), static_cast<UINT32>(size.cy)));
        pType->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
        const PackedImage cropped = PackedImageOf(m_format, size.cx, std::llabs(size.cy));
        pType->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(cropped.size));
        // The cropped rows are packed at the cropped width, in the input's
        // row order.
        UINT32 stride = 0;
        if (SUCCEEDED(pType->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) {
            const INT32 pitch = static_cast<INT32>(cropped.pitch);
            pType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(static_cast<INT32>(stride) < 0 ? -pitch : pitch));
        }
    }
    *ppType = pType.Detach();
    return S_OK;
}

STDMETHODIMP CMFTVStabilize::GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppType) {
    if (!ppType) return E_POINTER;
    CScopedLock lock(m_csTransform);
    if (dwInputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!m_pInputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyType(m_pInputType.Get(), ppType);
}

STDMETHODIMP CMFTVStabilize::GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) {
    if (!ppType) return E_POINTER;
    CScopedLock lock(m_csTransform);
    if (dwOutputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!m_pOutputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyType(m_pOutputType.Get(), ppType);
}

// ---------------------------------------------------------------------------
// Setting types

STDMETHODIMP CMFTVStabilize::SetInputType(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) {
    if (dwFlags & ~static_cast<DWORD>(MFT_SET_TYPE_TEST_ONLY)) return E_INVALIDARG;
    CScopedLock lock(m_csTransform);
    if (dwInputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    // Clearing is always allowed; a test call changes nothing.
    if (!pType) {
        if (!(dwFlags & MFT_SET_TYPE_TEST_ONLY)) m_pInputType.Reset();
        return S_OK;
    }
    if (m_pSample) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    QMF_RETURN_IF_FAILED(CheckInputType(pType));
    if (dwFlags & MFT_SET_TYPE_TEST_ONLY) return S_OK;

    // The frame copy needs the format block's bit count: a type whose format
    // cannot be read (the conversion failed) is not taken.
    QMF_RETURN_IF_FAILED(ReadInputFormat(pType));
    m_pInputType = pType;
    ResetEngineAndQueue();
    // A client that changes the frame size without draining first still has
    // the old output type: it must renegotiate before a frame of the new
    // size is written.
    if (!OutputTypeMatchesInput()) m_bFormatChange = true;
    return S_OK;
}

STDMETHODIMP CMFTVStabilize::SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType, DWORD dwFlags) {
    if (dwFlags & ~static_cast<DWORD>(MFT_SET_TYPE_TEST_ONLY)) return E_INVALIDARG;
    CScopedLock lock(m_csTransform);
    if (dwOutputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!pType) {
        if (dwFlags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
        m_pOutputType.Reset();
        m_nOutputFrameSize = kNoOutputType;
        return S_OK;
    }
    // A pending format change is answered with a new output type while the
    // sample that waits for it is held.
    if (m_pSample && !m_bFormatChange) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    QMF_RETURN_IF_FAILED(CheckOutputType(pType));
    if (dwFlags & MFT_SET_TYPE_TEST_ONLY) return S_OK;

    m_pOutputType = pType;
    UINT32 width = 0, height = 0;
    // A type without a frame size (accepted while no input type is set)
    // never matches a computed size.
    m_nOutputFrameSize = SUCCEEDED(VideoType(pType).GetFrameDimensions(&width, &height)) ? PackSize(width, height) : 0;
    if (m_bFormatChange) m_pStabilizeImpl->ClearReconnectPending();
    m_bFormatChange = false;
    return S_OK;
}

HRESULT CMFTVStabilize::CheckMediaType(IMFMediaType* pType) const {
    GUID majorType = GUID_NULL, subtype = GUID_NULL;
    QMF_RETURN_IF_FAILED(pType->GetGUID(MF_MT_MAJOR_TYPE, &majorType));
    if (majorType != MFMediaType_Video) return MF_E_INVALIDMEDIATYPE;
    QMF_RETURN_IF_FAILED(pType->GetGUID(MF_MT_SUBTYPE, &subtype));
    if (!IsSupportedSubtype(subtype)) return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

// Beyond the subtype, the frame size must be usable: present, from
// kMinFrameDimension to kMaxFrameDimension each way, even where the format
// subsamples its chroma, and the image length within 32 bits; a default
// stride, where given, must be the packed row pitch of the first plane (RGB
// rows in either order, YUV rows top-down).
HRESULT CMFTVStabilize::CheckInputType(IMFMediaType* pType) const {
    QMF_RETURN_IF_FAILED(CheckMediaType(pType));
    GUID subtype = GUID_NULL;
    QMF_RETURN_IF_FAILED(pType->GetGUID(MF_MT_SUBTYPE, &subtype));
    const vstab::PixelFormat format = FindSubtype(subtype)->format;
    INT64 width = 0, height = 0;
    if (!ReadFrameSize(pType, &width, &height)) return MF_E_INVALIDMEDIATYPE;
    if (width < kMinFrameDimension || height < kMinFrameDimension || width > kMaxFrameDimension ||
        height > kMaxFrameDimension)
        return MF_E_INVALIDMEDIATYPE;
    if (RowStride(24, width) * static_cast<UINT64>(height) > MAXDWORD) return MF_E_INVALIDMEDIATYPE;
    const PackedImage image = PackedImageOf(format, width, height);
    if (image.size == 0) return MF_E_INVALIDMEDIATYPE;
    // Frames are read with packed rows: a default stride with padded rows
    // (either sign) would be misread.
    UINT32 stride = 0;
    if (SUCCEEDED(pType->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) {
        const INT32 signedStride = static_cast<INT32>(stride);
        if (static_cast<UINT64>(std::llabs(signedStride)) != image.pitch) return MF_E_INVALIDMEDIATYPE;
        if (signedStride < 0 && vstab::FrameLayout::IsYuv(format)) return MF_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

HRESULT CMFTVStabilize::CheckOutputType(IMFMediaType* pType) {
    if (!m_pInputType) return CheckMediaType(pType);
    return FAILED(CheckTransform(m_pInputType.Get(), pType)) ? MF_E_INVALIDMEDIATYPE : S_OK;
}

HRESULT CMFTVStabilize::CheckTransform(IMFMediaType* pInput, IMFMediaType* pOutput) {
    qdebug::DiagTrace(L"CMFTVStabilize::CheckTransform\n");
    QMF_RETURN_IF_FAILED(CheckMediaType(pInput));
    GUID inputSubtype = GUID_NULL, outputSubtype = GUID_NULL;
    QMF_RETURN_IF_FAILED(pInput->GetGUID(MF_MT_SUBTYPE, &inputSubtype));
    QMF_RETURN_IF_FAILED(pOutput->GetGUID(MF_MT_SUBTYPE, &outputSubtype));
    // The output is the input's format: the same subtype.
    if (outputSubtype != inputSubtype) return E_FAIL;

    UINT32 inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    // A missing frame size on either side is a mismatch.
    if (FAILED(VideoType(pInput).GetFrameDimensions(&inWidth, &inHeight))) return E_FAIL;
    if (FAILED(VideoType(pOutput).GetFrameDimensions(&outWidth, &outHeight))) return E_FAIL;
    SIZE expected = {static_cast<LONG>(inWidth), static_cast<LONG>(inHeight)};
    if (m_pStabilizeImpl->IsOutputCropped()) m_pStabilizeImpl->GetOutputSize(expected);
    if (outWidth != static_cast<UINT32>(expected.cx) || outHeight != static_cast<UINT32>(expected.cy)) return E_FAIL;
    return S_OK;
}

HRESULT CMFTVStabilize::ReadInputFormat(IMFMediaType* pType) {
    INT64 width = 0, height = 0;
    if (!ReadFrameSize(pType, &width, &height)) return MF_E_INVALIDMEDIATYPE;
    INT32 bitCount = 0;
    DWORD cbSizeImage = 0;
    LONG biHeight = 0;
    QMF_RETURN_IF_FAILED(ReadBitmapHeader(pType, &bitCount, &cbSizeImage, &biHeight));
    GUID subtype = GUID_NULL;
    QMF_RETURN_IF_FAILED(pType->GetGUID(MF_MT_SUBTYPE, &subtype));
    const SupportedSubtype* pSupported = FindSubtype(subtype);
    if (!pSupported || bitCount != pSupported->bitCount) return MF_E_INVALIDMEDIATYPE;

    const PackedImage image = PackedImageOf(pSupported->format, width, height);
    UINT32 sampleSize = 0;
    if (FAILED(VideoType(pType).GetSampleSize(&sampleSize)) || sampleSize == 0) sampleSize = cbSizeImage;
    if (sampleSize == 0) sampleSize = static_cast<UINT32>(image.size);
    m_nFrameWidth = static_cast<INT32>(width);
    m_nFrameHeight = static_cast<INT32>(height);
    m_nBitCount = bitCount;
    m_format = pSupported->format;
    m_cbInputSample = sampleSize;
    // YUV rows are top-down, as the engine takes them; only RGB is turned.
    m_bTopDown = !vstab::FrameLayout::IsYuv(m_format) && IsTopDown(pType, biHeight);
    m_pStabilizeImpl->SetFrameFormat(m_format);
    m_nInputFrameSize = PackSize(static_cast<UINT32>(width), static_cast<UINT32>(height));
    return S_OK;
}

DWORD CMFTVStabilize::ImageLength() const {
    return static_cast<DWORD>(PackedImageOf(m_format, m_nFrameWidth, m_nFrameHeight).size);
}

LONGLONG CMFTVStabilize::MaxLatency() const {
    UINT32 numerator = 0, denominator = 0;
    if (!m_pInputType || !m_pStabilizeImpl ||
        FAILED(MFGetAttributeRatio(m_pInputType.Get(), MF_MT_FRAME_RATE, &numerator, &denominator)) ||
        numerator == 0) {
        return 0;
    }
    constexpr LONGLONG kUnitsPerSecond = 10000000;
    return m_pStabilizeImpl->DelayFrames() * kUnitsPerSecond * denominator / numerator;
}

// ---------------------------------------------------------------------------
// Status

STDMETHODIMP CMFTVStabilize::GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) {
    if (!pdwFlags) return E_POINTER;
    CScopedLock lock(m_csTransform);
    if (dwInputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    *pdwFlags = (m_pSample || m_bDraining) ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
}

STDMETHODIMP CMFTVStabilize::GetOutputStatus(DWORD* pdwFlags) {
    if (!pdwFlags) return E_POINTER;
    CScopedLock lock(m_csTransform);
    *pdwFlags = (m_pSample || m_bDraining) ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Messages and streaming state

STDMETHODIMP CMFTVStabilize::ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR /*ulParam*/) {
    CScopedLock lock(m_csTransform);
    switch (eMessage) {
    case MFT_MESSAGE_COMMAND_FLUSH:
        // Discards everything, the frames inside the engine included: a
        // drain after a flush has nothing to give.
        m_pSample.Reset();
        m_bStreaming = FALSE;
        ResetEngineAndQueue();
        return S_OK;
    case MFT_MESSAGE_COMMAND_DRAIN:
        m_bDraining = true;
        return S_OK;
    case MFT_MESSAGE_SET_D3D_MANAGER:
        return E_NOTIMPL;
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        BeginStreaming();
        return S_OK;
    case MFT_MESSAGE_NOTIFY_END_STREAMING:
        EndStreaming();
        return S_OK;
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
        // The frames inside the engine wait for a drain; the next stream's
        // BeginStreaming discards them if none comes.
        m_bStreaming = FALSE;
        return S_OK;
    default:
        return S_OK;
    }
}

void CMFTVStabilize::BeginStreaming() {
    if (m_bStreaming) return;
    m_bStreaming = TRUE;
    ResetEngineAndQueue();
}

void CMFTVStabilize::EndStreaming() {
    if (!m_bStreaming) return;
    ResetEngineAndQueue();
    m_bStreaming = FALSE;
}

void CMFTVStabilize::ResetEngineAndQueue() {
    m_pStabilizeImpl->ResetKernel();
    m_sampleAttributes.Clear();
    m_bDraining = false;
}

// ---------------------------------------------------------------------------
// Samples

STDMETHODIMP CMFTVStabilize::ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) {
    if (!pSample) return E_POINTER;
    if (dwFlags != 0) return E_INVALIDARG;
    CScopedLock lock(m_csTransform);
    if (dwInputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!m_pInputType || !m_pOutputType || m_pSample || m_bDraining) return MF_E_NOTACCEPTING;
    DWORD bufferCount = 0;
    QMF_RETURN_IF_FAILED(pSample->GetBufferCount(&bufferCount));
    if (bufferCount == 0) return E_FAIL;
    if (bufferCount > 1) return MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS;
    // A sample that cannot hold the input type's image is the caller's
    // fault, named here and not at the caller's output buffer later.
    DWORD cbSample = 0;
    QMF_RETURN_IF_FAILED(pSample->GetTotalLength(&cbSample));
    if (cbSample < ImageLength()) return E_INVALIDARG;
    BeginStreaming();
    m_pSample = pSample;
    return S_OK;
}

STDMETHODIMP CMFTVStabilize::ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                           MFT_OUTPUT_DATA_BUFFER* pOutputSamples, DWORD* pdwStatus) {
    if (dwFlags != 0) return E_INVALIDARG;
    if (!pOutputSamples || !pdwStatus) return E_POINTER;
    if (cOutputBufferCount != 1 || !pOutputSamples[0].pSample) return E_INVALIDARG;
    MFT_OUTPUT_DATA_BUFFER& output = pOutputSamples[0];
    if (m_bFormatChange) return ReportFormatChange(output, pdwStatus);

    CScopedLock lock(m_csTransform);
    bool noOutput = true;
    HRESULT hr = MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (m_pSample) {
        // A drain's last sample is kept for a buffer it fits, as the drain's
        // own frames are.
        if (m_bDraining && !OutputBufferFits(output.pSample)) return MF_E_BUFFERTOOSMALL;
        // The held sample is consumed whatever happens to it, unless a frame
        // the engine held came out before it.
        ComPtr<IMFSample> pInput = std::move(m_pSample);
        bool inputTaken = true;
        hr = ProduceOutput(pInput.Get(), output.pSample, &noOutput, &inputTaken);
        QASSERT(SUCCEEDED(hr) || IsCallersFault(hr));
        if (!inputTaken) m_pSample = std::move(pInput);
        // The last sample of a stream that has not filled the engine: the
        // drain goes on in this same call, or a client that pulls once and
        // stops at "need more input" would get none of the stream's frames.
        if (SUCCEEDED(hr) && noOutput && m_bDraining) hr = DrainOutput(output.pSample, &noOutput);
    } else if (m_bDraining) {
        hr = DrainOutput(output.pSample, &noOutput);
    }
    if (SUCCEEDED(hr) && noOutput) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return hr;
    output.dwStatus = 0;
    *pdwStatus = 0;
    return hr;
}

// The frames the engine holds have the size of the present output type:
// they come out, one per call, before the client is asked for the new type.
HRESULT CMFTVStabilize::ReportFormatChange(MFT_OUTPUT_DATA_BUFFER& output, DWORD* pdwStatus) {
    {
        CScopedLock lock(m_csTransform);
        bool handedOut = false;
        const HRESULT hr = HandOutFrameHeldBeforeRestart(output.pSample, &handedOut);
        if (FAILED(hr)) return hr;
        if (handedOut) {
            output.dwStatus = 0;
            *pdwStatus = 0;
            return S_OK;
        }
    }
    output.dwStatus |= MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
    return MF_E_TRANSFORM_STREAM_CHANGE;
}

// A buffer that cannot be read counts as fitting: its failure comes again,
// and is returned, where the frame is written.
bool CMFTVStabilize::OutputBufferFits(IMFSample* pOutput) {
    ComPtr<IMFMediaBuffer> pBuffer;
    if (FAILED(Platform().ContiguousBuffer(pOutput, &pBuffer))) return true;
    CBufferLock lock(pBuffer.Get());
    if (FAILED(lock.Lock())) return true;
    return lock.MaxLength() >= ImageLength();
}

// Whether the next frame goes through the engine as it is configured now; if
// not (a settings change waits to reconfigure it, or the stabilizer was
// switched off), the frames it holds come out first.
bool CMFTVStabilize::EngineStaysAsItIs() {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    const bool stabilize = SUCCEEDED(m_pStabilizeImpl->get_Enabled(&enabled)) && enabled;
    return stabilize && m_pStabilizeImpl->IsKernelCurrent();
}

HRESULT CMFTVStabilize::HandOutFrameHeldBeforeRestart(IMFSample* pOutput, bool* pHandedOut) {
    *pHandedOut = false;
    if (m_sampleAttributes.IsEmpty() || EngineStaysAsItIs()) return S_OK;
    return WriteHeldFrame(pOutput, pHandedOut);
}

HRESULT CMFTVStabilize::ProduceOutput(IMFSample* pInput, IMFSample* pOutput, bool* pNoOutput, bool* pInputTaken) {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    const bool stabilize = SUCCEEDED(m_pStabilizeImpl->get_Enabled(&enabled)) && enabled;
    if (!stabilize && !m_sampleAttributes.IsEmpty()) {
        // Switched off: the frames the engine still holds come out first.
        bool written = false;
        QMF_RETURN_IF_FAILED(WriteHeldFrame(pOutput, &written));
        if (written) {
            *pInputTaken = false;
            *pNoOutput = false;
            return S_OK;
        }
    }
    // The engine takes bottom-up rows: a top-down frame is staged upside
    // down into the output buffer, and the engine's frame turned back after.
    QMF_RETURN_IF_FAILED(CopyFrame(pInput, pOutput, stabilize && m_bTopDown));
    if (stabilize) return ProduceStabilized(pInput, pOutput, pNoOutput, pInputTaken);
    PassThroughTimes(pInput, pOutput);
    ResetEngineAndQueue();
    *pNoOutput = false;
    return S_OK;
}

// The queue slot is had before the engine sees the frame,
// so that a failed allocation leaves the queue aligned with the engine.
HRESULT CMFTVStabilize::ProduceStabilized(IMFSample* pInput, IMFSample* pOutput, bool* pNoOutput,
                                          bool* pInputTaken) {
    if (!m_sampleAttributes.ReserveOne()) return E_OUTOFMEMORY;
    bool noOutput = false, restarted = false;
    CQMVStabilizeImpl::FrameStep step = CQMVStabilizeImpl::FrameStep::kTaken;
    QMF_RETURN_IF_FAILED(StabilizeInPlace(pOutput, &noOutput, &restarted, &step));
    if (step == CQMVStabilizeImpl::FrameStep::kHeldFrameOut) {
        // A frame of the engine's configuration before the change; the input
        // waits for the restart.
        *pInputTaken = false;
        *pNoOutput = false;
        ApplyOldestRecord(pOutput);
        return S_OK;
    }
    if (step == CQMVStabilizeImpl::FrameStep::kNotConfigured) {
        // Settings the engine cannot run with pass the frame through, as
        // with the stabilizer off, rather than swallow it.
        PassThroughTimes(pInput, pOutput);
        m_sampleAttributes.Clear();
        *pNoOutput = false;
        return S_OK;
    }
    // An engine configured afresh for this frame (after a reset or a settings
    // change) holds none of the earlier frames: their records go.
    if (restarted) m_sampleAttributes.Clear();
    CQKMFSampleAttributes record;
    record.CaptureFrom(pInput);
    m_sampleAttributes.PushBack(record);
    *pNoOutput = noOutput;
    if (noOutput) return S_OK;
    ApplyOldestRecord(pOutput);
    return S_OK;
}

void CMFTVStabilize::ApplyOldestRecord(IMFSample* pOutput) {
    CQKMFSampleAttributes oldest;
    const bool hadRecord = m_sampleAttributes.PopFront(&oldest);
    QASSERT(hadRecord);
    if (hadRecord) oldest.ApplyTo(pOutput);
}

void CMFTVStabilize::PassThroughTimes(IMFSample* pInput, IMFSample* pOutput) {
    LONGLONG value = 0;
    if (SUCCEEDED(pInput->GetSampleDuration(&value))) pOutput->SetSampleDuration(value);
    if (SUCCEEDED(pInput->GetSampleTime(&value))) pOutput->SetSampleTime(value);
    UINT32 discontinuity = 0;
    if (SUCCEEDED(pInput->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity)))
        pOutput->SetUINT32(MFSampleExtension_Discontinuity, discontinuity);
}

// The next frame still held in the engine, with its own time stamps. When
// none is left the drain ends.
HRESULT CMFTVStabilize::DrainOutput(IMFSample* pOutput, bool* pNoOutput) {
    bool written = false;
    QMF_RETURN_IF_FAILED(WriteHeldFrame(pOutput, &written));
    *pNoOutput = !written;
    if (!written) {
        m_bDraining = false;
        m_sampleAttributes.Clear();
    }
    return S_OK;
}

// The next frame the engine holds, with its present configuration, into the
// output sample with the time stamps of the frame it shows. *pWritten is
// false when the engine holds none; a buffer too small for it keeps it.
HRESULT CMFTVStabilize::WriteHeldFrame(IMFSample* pOutput, bool* pWritten) {
    *pWritten = false;
    ComPtr<IMFMediaBuffer> pBuffer;
    QMF_RETURN_IF_FAILED(Platform().ContiguousBuffer(pOutput, &pBuffer));
    const DWORD length = ImageLength();
    CBufferLock lock(pBuffer.Get());
    QMF_RETURN_IF_FAILED(lock.Lock());
    if (lock.MaxLength() < length) return MF_E_BUFFERTOOSMALL;
    bool noOutput = true;
    m_pStabilizeImpl->DrainFrame(lock.Data(), &noOutput);
    if (!noOutput) RestoreRowOrder(lock.Data());
    QMF_RETURN_IF_FAILED(lock.Unlock());
    if (noOutput) return S_OK;
    QMF_RETURN_IF_FAILED(pBuffer->SetCurrentLength(length));
    ApplyOldestRecord(pOutput);
    *pWritten = true;
    return S_OK;
}

HRESULT CMFTVStabilize::CopyFrame(IMFSample* pInput, IMFSample* pOutput, bool reverseRows) {
    const DWORD length = ImageLength();
    ComPtr<IMFMediaBuffer> pInputBuffer, pOutputBuffer;
    QMF_RETURN_IF_FAILED(Platform().ContiguousBuffer(pInput, &pInputBuffer));
    QMF_RETURN_IF_FAILED(Platform().ContiguousBuffer(pOutput, &pOutputBuffer));
    CBufferLock inputLock(pInputBuffer.Get());
    QMF_RETURN_IF_FAILED(inputLock.Lock());
    CBufferLock outputLock(pOutputBuffer.Get());
    QMF_RETURN_IF_FAILED(outputLock.Lock());
    if (inputLock.CurrentLength() < length || outputLock.MaxLength() < length) return MF_E_BUFFERTOOSMALL;
    if (reverseRows)
        CopyRowsReversed(inputLock.Data(), outputLock.Data(), static_cast<DWORD>(RowStride(m_nBitCount, m_nFrameWidth)),
                         static_cast<UINT64>(m_nFrameHeight));
    else
        std::memcpy(outputLock.Data(), inputLock.Data(), length);
    QMF_RETURN_IF_FAILED(pOutputBuffer->SetCurrentLength(length));
    QMF_RETURN_IF_FAILED(outputLock.Unlock());
    return inputLock.Unlock();
}

HRESULT CMFTVStabilize::StabilizeInPlace(IMFSample* pOutput, bool* pNoOutput, bool* pRestarted,
                                         CQMVStabilizeImpl::FrameStep* pStep) {
    ComPtr<IMFMediaBuffer> pBuffer;
    QMF_RETURN_IF_FAILED(Platform().ContiguousBuffer(pOutput, &pBuffer));
    CBufferLock lock(pBuffer.Get());
    QMF_RETURN_IF_FAILED(lock.Lock());
    *pStep = m_pStabilizeImpl->StepFrame(lock.Data(), m_nFrameWidth, m_nFrameHeight, pNoOutput, pRestarted);
    // A frame the engine did not take is still the staged copy, whose rows
    // the engine's size (unchanged while unconfigured) turns back too.
    if (!*pNoOutput || *pStep == CQMVStabilizeImpl::FrameStep::kNotConfigured) RestoreRowOrder(lock.Data());
    return lock.Unlock();
}

// Turns the engine's bottom-up output frame, at the start of the buffer,
// into the input's row order.
void CMFTVStabilize::RestoreRowOrder(BYTE* pFrame) {
    if (!m_bTopDown) return;
    SIZE size = {m_nFrameWidth, m_nFrameHeight};
    m_pStabilizeImpl->GetKernelOutputSize(size);
    FlipRows(pFrame, static_cast<DWORD>(RowStride(m_nBitCount, size.cx)), static_cast<UINT64>(size.cy));
}

// ---------------------------------------------------------------------------
// Settings notices and property pages

// Any change that gives the output another size than the output type's
// (crop margins, cropping switched on or off, the stabilizer disabled, a
// region of interest that leaves the frame) waits for a new output type.
void CMFTVStabilize::OnSettingsChanged() {
    if (!OutputTypeMatchesInput()) m_bFormatChange = true;
}

// True without an output or input type, or when the output type's frame size
// is the one the input type gives with the present settings.
bool CMFTVStabilize::OutputTypeMatchesInput() {
    const UINT64 outputSize = m_nOutputFrameSize;
    const UINT64 inputSize = m_nInputFrameSize;
    if (outputSize == kNoOutputType || inputSize == 0) return true;
    SIZE expected = {static_cast<LONG>(inputSize >> 32), static_cast<LONG>(static_cast<UINT32>(inputSize))};
    if (m_pStabilizeImpl->IsOutputCropped()) m_pStabilizeImpl->GetOutputSize(expected);
    return PackSize(static_cast<UINT32>(expected.cx), static_cast<UINT32>(expected.cy)) == outputSize;
}

STDMETHODIMP CMFTVStabilize::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(Platform().TaskMemAlloc(2 * sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->cElems = 2;
    pPages->pElems[0] = CLSID_QMFVStabilizePropertyPage;
    pPages->pElems[1] = CLSID_QMFVStabilizeAbout;
    return S_OK;
}
