#include "videodecoder.h"

#include "mediasamples.h"

#include <mfapi.h>
#include <mferror.h>

using Microsoft::WRL::ComPtr;

namespace {

constexpr DWORD kVideo = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

// The formats the transform takes, the decoders' own first: asked for in
// this order, they need no converter and keep the chroma as decoded.
const GUID kTakenSubtypes[] = {MFVideoFormat_NV12, MFVideoFormat_I420,  MFVideoFormat_IYUV,
                               MFVideoFormat_YUY2, MFVideoFormat_RGB32, MFVideoFormat_RGB24};

bool IsTaken(const GUID& subtype) {
    for (const GUID& taken : kTakenSubtypes)
        if (subtype == taken) return true;
    return false;
}

}  // namespace

HRESULT CVideoDecoder::Open(const std::wstring& path) {
    HRESULT hr = MFCreateSourceReaderFromURL(path.c_str(), nullptr, &m_pReader);
    if (FAILED(hr)) return hr;
    m_pReader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    hr = m_pReader->SetStreamSelection(kVideo, TRUE);
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaType> pNative;
    hr = m_pReader->GetNativeMediaType(kVideo, 0, &pNative);
    if (FAILED(hr)) return hr;
    hr = ReadFrameSize(pNative.Get(), m_nWidth, m_nHeight);
    if (FAILED(hr)) return hr;
    hr = CreateRgb24Type(m_nWidth, m_nHeight, pNative.Get(), m_pRgb24Type);
    if (FAILED(hr)) return hr;
    GUID nativeSubtype = GUID_NULL;
    pNative->GetGUID(MF_MT_SUBTYPE, &nativeSubtype);
    return ChooseDecodedType(nativeSubtype);
}

HRESULT CVideoDecoder::RequestSubtype(const GUID& subtype) {
    ComPtr<IMFMediaType> pRequest;
    HRESULT hr = MFCreateMediaType(&pRequest);
    if (FAILED(hr)) return hr;
    pRequest->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    pRequest->SetGUID(MF_MT_SUBTYPE, subtype);
    return m_pReader->SetCurrentMediaType(kVideo, nullptr, pRequest.Get());
}

// An uncompressed file's own format as it is; for a compressed one the first
// format the transform takes that the reader gives; failing those the
// reader's own choice, which the caller converts if the transform refuses it.
HRESULT CVideoDecoder::ChooseDecodedType(const GUID& nativeSubtype) {
    HRESULT hr = E_FAIL;
    if (IsTaken(nativeSubtype)) hr = RequestSubtype(nativeSubtype);
    for (const GUID& subtype : kTakenSubtypes) {
        if (SUCCEEDED(hr)) break;
        hr = RequestSubtype(subtype);
    }
    ComPtr<IMFMediaType> pDecoded;
    hr = m_pReader->GetCurrentMediaType(kVideo, &pDecoded);
    if (FAILED(hr)) return hr;
    GUID subtype = GUID_NULL;
    pDecoded->GetGUID(MF_MT_SUBTYPE, &subtype);
    m_decodedFormat = SubtypeName(subtype);
    // The reader's RGB24 as the transform's contract describes it: bottom-up
    // rows padded to 4 bytes.
    m_pFrameType = subtype == MFVideoFormat_RGB24 ? m_pRgb24Type : pDecoded;
    return S_OK;
}

// RGB24 from the reader where it converts; otherwise the video processor
// between the reader's type and RGB24.
HRESULT CVideoDecoder::ConvertToRgb24() {
    if (IsRgb24()) return S_OK;
    if (SUCCEEDED(RequestSubtype(MFVideoFormat_RGB24))) {
        m_pFrameType = m_pRgb24Type;
        return S_OK;
    }
    HRESULT hr = m_converter.Create(m_pFrameType.Get(), m_pRgb24Type.Get());
    if (FAILED(hr)) return hr;
    m_bConvert = true;
    m_pFrameType = m_pRgb24Type;
    return S_OK;
}

HRESULT CVideoDecoder::ReadFrame(ComPtr<IMFSample>& pFrame) {
    pFrame.Reset();
    for (;;) {
        DWORD flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> pSample;
        HRESULT hr = m_pReader->ReadSample(kVideo, 0, nullptr, &flags, &time, &pSample);
        if (FAILED(hr)) return hr;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return S_OK;
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) return MF_E_INVALIDMEDIATYPE;
        if (!pSample) continue;  // a gap in the stream
        if (!m_bConvert) {
            pFrame = pSample;
            return S_OK;
        }
        return m_converter.Convert(pSample.Get(), pFrame);
    }
}
