/*
 * Sets up a Sink Writer with one video stream and passes it the stabilized frames. Opening settles
 * the codec first, then builds the encoded type from the frames' type, names the container and
 * starts the writer. Writing needs the stream index obtained there, and finishing completes the
 * file. When a step of opening fails, its name is kept so that the description can show it in the
 * error message.
 */
#include "sinkwriterfile.h"

#include "mediasamples.h"

#include <mfapi.h>

using Microsoft::WRL::ComPtr;

namespace {

bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
    const std::wstring end(suffix);
    // Keeps the pointer below from landing before the start of a text shorter than the suffix. The
    // comparison ignores case, so ".MP4" matches too.
    if (text.size() < end.size()) return false;
    return _wcsicmp(text.c_str() + text.size() - end.size(), suffix) == 0;
}

const char* CodecName(OutputCodec codec) {
    switch (codec) {
    case OutputCodec::Mjpeg: return "MJPEG";
    case OutputCodec::H264: return "H.264";
    // Covers Rgb24, which stands for any uncompressed format, so the frames' own format is named
    // separately in Description.
    default:
        return "uncompressed";
    }
}

// The container named outright, not left to the extension.
HRESULT CreateWriterAttributes(const std::wstring& path, ComPtr<IMFAttributes>& pAttributes) {
    HRESULT hr = MFCreateAttributes(&pAttributes, 1);
    if (FAILED(hr)) return hr;
    if (EndsWith(path, L".mp4")) return pAttributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_MPEG4);
    if (EndsWith(path, L".avi")) return pAttributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_AVI);
    if (EndsWith(path, L".wmv") || EndsWith(path, L".asf"))
        return pAttributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_ASF);
    // For other extensions the attributes stay empty and the writer goes by the path.
    return S_OK;
}

}  // namespace

HRESULT CSinkWriterFile::Open(const std::wstring& path, IMFMediaType* pFrameType) {
    GUID subtype = GUID_NULL;
    pFrameType->GetGUID(MF_MT_SUBTYPE, &subtype);
    m_format = SubtypeName(subtype);
    // Has to come before CreateEncodedType, which tests for the resolved codec. A codec given on
    // the command line is kept whatever the extension.
    if (m_codec == OutputCodec::FromExtension)
        m_codec = EndsWith(path, L".mp4") ? OutputCodec::H264 : OutputCodec::Rgb24;
    ComPtr<IMFMediaType> pEncoded;
    HRESULT hr = CreateEncodedType(pFrameType, pEncoded);
    if (FAILED(hr)) return Fail(hr, "describing the encoded stream");
    ComPtr<IMFAttributes> pAttributes;
    hr = CreateWriterAttributes(path, pAttributes);
    if (FAILED(hr)) return Fail(hr, "describing the container");
    hr = MFCreateSinkWriterFromURL(path.c_str(), nullptr, pAttributes.Get(), &m_pWriter);
    if (FAILED(hr)) return Fail(hr, "MFCreateSinkWriterFromURL");
    // Gives the index that SetInputMediaType and later WriteSample use; the stream and its input
    // type must both be in place before BeginWriting.
    hr = m_pWriter->AddStream(pEncoded.Get(), &m_stream);
    if (FAILED(hr)) return Fail(hr, "AddStream");
    // The writer inserts the encoder that turns the frames into the stream's type.
    hr = m_pWriter->SetInputMediaType(m_stream, pFrameType, nullptr);
    if (FAILED(hr)) return Fail(hr, "SetInputMediaType");
    hr = m_pWriter->BeginWriting();
    return FAILED(hr) ? Fail(hr, "BeginWriting") : S_OK;
}

// Hands `hr` back unchanged, so Open can record the step and return in one statement.
HRESULT CSinkWriterFile::Fail(HRESULT hr, const char* step) {
    m_failedStep = step;
    return hr;
}

HRESULT CSinkWriterFile::CreateEncodedType(IMFMediaType* pFrameType, ComPtr<IMFMediaType>& pType) const {
    if (m_codec == OutputCodec::Rgb24) {
        HRESULT hr = MFCreateMediaType(&pType);
        // The stream gets the very type of the frames, so there is nothing to encode, and size,
        // stride and rate carry over.
        return SUCCEEDED(hr) ? pFrameType->CopyAllItems(pType.Get()) : hr;
    }
    HRESULT hr = MFCreateMediaType(&pType);
    if (FAILED(hr)) return hr;
    UINT32 width = 0, height = 0, numerator = 30, denominator = 1;
    ReadFrameSize(pFrameType, width, height);
    // If the frames' type has no rate, the 30/1 set above stays.
    MFGetAttributeRatio(pFrameType, MF_MT_FRAME_RATE, &numerator, &denominator);
    pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    pType->SetGUID(MF_MT_SUBTYPE, m_codec == OutputCodec::H264 ? MFVideoFormat_H264 : MFVideoFormat_MJPG);
    // Two bytes a pixel each second, whatever the frame rate: 640x480 gives 4,915,200 bits per
    // second.
    pType->SetUINT32(MF_MT_AVG_BITRATE, 8 * width * height * 2);
    pType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    MFSetAttributeSize(pType.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(pType.Get(), MF_MT_FRAME_RATE, numerator, denominator);
    MFSetAttributeRatio(pType.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    return S_OK;
}

HRESULT CSinkWriterFile::Write(IMFSample* pFrame) { return m_pWriter->WriteSample(m_stream, pFrame); }

// Called once, after the last frame; without it the writer does not complete the file.
HRESULT CSinkWriterFile::Finish() { return m_pWriter->Finalize(); }

std::string CSinkWriterFile::Description() const {
    std::string text = std::string("Sink Writer, ") + CodecName(m_codec) + " from " + m_format;
    // A failed AddStream, for example, gives "Sink Writer, H.264 from NV12 (AddStream failed)".
    if (!m_failedStep.empty()) text += " (" + m_failedStep + " failed)";
    return text;
}
