#include "videodecoder.h"

#include "mediasamples.h"

#include <mfapi.h>
#include <mferror.h>

using Microsoft::WRL::ComPtr;

namespace {

constexpr DWORD kVideo = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

std::string SubtypeName(const GUID& subtype) {
    if (subtype == MFVideoFormat_RGB24) return "RGB24";
    if (subtype == MFVideoFormat_RGB32) return "RGB32";
    // The other video subtypes are FOURCCs in the first four bytes.
    std::string name;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((subtype.Data1 >> shift) & 0xFF);
        name += (c >= 32 && c < 127) ? c : '?';
    }
    return name;
}

}  // namespace

HRESULT CVideoDecoder::Open(const std::wstring& path) {
    HRESULT hr = MFCreateSourceReaderFromURL(path.c_str(), nullptr, &m_pReader);
    if (FAILED(hr)) return hr;
    m_pReader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    hr = m_pReader->SetStreamSelection(kVideo, TRUE);
    if (FAILED(hr)) return hr;
    return ChooseOutputType();
}

// RGB24 straight from the reader where it converts; otherwise the decoder's
// own format, converted by the video processor.
HRESULT CVideoDecoder::ChooseOutputType() {
    ComPtr<IMFMediaType> pNative;
    HRESULT hr = m_pReader->GetNativeMediaType(kVideo, 0, &pNative);
    if (FAILED(hr)) return hr;
    hr = ReadFrameSize(pNative.Get(), m_nWidth, m_nHeight);
    if (FAILED(hr)) return hr;
    hr = CreateRgb24Type(m_nWidth, m_nHeight, pNative.Get(), m_pRgb24Type);
    if (FAILED(hr)) return hr;

    ComPtr<IMFMediaType> pRequest;
    hr = MFCreateMediaType(&pRequest);
    if (FAILED(hr)) return hr;
    pRequest->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    pRequest->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    if (SUCCEEDED(m_pReader->SetCurrentMediaType(kVideo, nullptr, pRequest.Get()))) {
        m_decodedFormat = "RGB24";
        return S_OK;
    }
    // The reader decodes to an uncompressed format of its choice.
    ComPtr<IMFMediaType> pDecoded;
    hr = m_pReader->GetCurrentMediaType(kVideo, &pDecoded);
    if (FAILED(hr)) return hr;
    GUID subtype = GUID_NULL;
    pDecoded->GetGUID(MF_MT_SUBTYPE, &subtype);
    m_decodedFormat = SubtypeName(subtype);
    if (subtype == MFVideoFormat_RGB24) return S_OK;
    m_bConvert = true;
    return m_converter.Create(pDecoded.Get(), m_pRgb24Type.Get());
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
