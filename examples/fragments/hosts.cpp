#include "fragments.h"

#include "mediaengine.h"

#include <mfapi.h>
#include <mfcaptureengine.h>
#include <mfreadwrite.h>

// Source Reader: ask for RGB24. A reader that cannot convert to it fails
// here (MF_E_TOPO_CODEC_NOT_FOUND, 0xC00D5212, on Wine 8 for I420): then
// take the decoder's type and convert with the video processor MFT.
HRESULT RequestRgb24(IMFSourceReader* pReader) {
    ComPtr<IMFMediaType> pType;
    HRESULT hr = MFCreateMediaType(&pType);
    if (SUCCEEDED(hr)) hr = pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = pType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    if (SUCCEEDED(hr))
        hr = pReader->SetCurrentMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), nullptr,
                                          pType.Get());
    return hr;
}

// Source Reader: ask for the decoders' own formats first, which the
// stabilizer takes as they are (no converter, no rounding of the chroma):
// NV12, then I420; RGB24 where the decoder gives neither. *pSubtype is the
// one the reader took.
HRESULT RequestDecoderFormat(IMFSourceReader* pReader, GUID* pSubtype) {
    const GUID wanted[] = {MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_RGB24};
    HRESULT hr = E_FAIL;
    for (const GUID& subtype : wanted) {
        ComPtr<IMFMediaType> pType;
        hr = MFCreateMediaType(&pType);
        if (SUCCEEDED(hr)) hr = pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(hr)) hr = pType->SetGUID(MF_MT_SUBTYPE, subtype);
        if (SUCCEEDED(hr))
            hr = pReader->SetCurrentMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), nullptr,
                                              pType.Get());
        if (SUCCEEDED(hr)) {
            *pSubtype = subtype;
            return hr;
        }
    }
    return hr;
}

// Source Reader of Windows 8 and later: the reader puts the stabilizer at the
// end of its chain for the stream. Ask for RGB24 first (the reader converts
// to it from the decoder's YUV if it was created with
// MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING); the reader then sets
// the stabilizer's types, and the stream's current type is its output type.
HRESULT AddToSourceReader(IMFSourceReader* pReader, IMFTransform* pStabilizer, ComPtr<IMFMediaType>& pOutputType) {
    ComPtr<IMFSourceReaderEx> pReaderEx;
    HRESULT hr = pReader->QueryInterface(IID_PPV_ARGS(&pReaderEx));
    if (FAILED(hr)) return hr;  // E_NOINTERFACE: before Windows 8, and on Wine 8
    hr = RequestRgb24(pReader);
    if (SUCCEEDED(hr))
        hr = pReaderEx->AddTransformForStream(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), pStabilizer);
    if (SUCCEEDED(hr))
        hr = pReader->GetCurrentMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), &pOutputType);
    return hr;  // MF_E_INVALIDMEDIATYPE: no RGB24 for the stabilizer
}

// Media Session: a transform node holding the IMFTransform itself, between
// the source-stream node and the output node. The topology loader adds the
// decoder, connected to the stabilizer directly where its format is one the
// stabilizer takes (NV12, I420, YUY2, RGB32, RGB24), and converters only
// where one is needed.
HRESULT AddStabilizerNode(IMFTopology* pTopology, IMFTopologyNode* pUpstream, IMFTopologyNode* pDownstream,
                          IMFTransform* pStabilizer) {
    ComPtr<IMFTopologyNode> pNode;
    HRESULT hr = MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, &pNode);
    if (SUCCEEDED(hr)) hr = pNode->SetObject(pStabilizer);
    if (SUCCEEDED(hr)) hr = pTopology->AddNode(pNode.Get());
    if (SUCCEEDED(hr)) hr = pUpstream->ConnectOutput(0, pNode.Get(), 0);
    if (SUCCEEDED(hr)) hr = pNode->ConnectOutput(0, pDownstream, 0);
    return hr;
}

// Media Engine: the effect applies from the next media resource loaded.
// FALSE: playback fails rather than running without the stabilizer.
HRESULT InsertIntoMediaEngine(IUnknown* pMediaEngine, IMFTransform* pStabilizer) {
    ComPtr<IMFMediaEngineEx> pEngine;
    HRESULT hr = pMediaEngine->QueryInterface(IID_PPV_ARGS(&pEngine));
    if (SUCCEEDED(hr)) hr = pEngine->InsertVideoEffect(pStabilizer, FALSE);
    return hr;
}

// Capture Engine: on the preview stream, before the data reaches the sinks.
HRESULT AddToCapturePreview(IUnknown* pCaptureEngine, IMFTransform* pStabilizer) {
    ComPtr<IMFCaptureEngine> pEngine;
    ComPtr<IMFCaptureSource> pSource;
    HRESULT hr = pCaptureEngine->QueryInterface(IID_PPV_ARGS(&pEngine));
    if (SUCCEEDED(hr)) hr = pEngine->GetSource(&pSource);
    if (SUCCEEDED(hr))
        hr = pSource->AddEffect(static_cast<DWORD>(MF_CAPTURE_ENGINE_PREFERRED_SOURCE_STREAM_FOR_VIDEO_PREVIEW),
                                pStabilizer);
    return hr;  // MF_E_INVALIDMEDIATYPE: no type in common (MJPEG, or an odd size)
}
