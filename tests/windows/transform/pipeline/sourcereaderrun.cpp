/*
 * Decodes a clip frame by frame and pushes each picture through the stabilizer by hand, keeping
 * both what went in and what came out for comparison. The reader is opened first, because the
 * media type it settles on decides whether a converter sits in between and what the stabilizer is
 * told to expect. The pull loop then moves samples from reader to optional converter to
 * stabilizer, and finished samples gather in one shared list. At the end the converter is drained
 * before the stabilizer, and time stamps are compared before the frames are written.
 */
#include "sourcereaderrun.h"

#include "pipelinesupport.h"

#include <mferror.h>
#include <mfreadwrite.h>

namespace pipeline {
namespace {

// Wine's video processor, CLSID_VideoProcessorMFT.
const CLSID kVideoProcessor = {0x88753b26, 0x5b24, 0x49bd, {0xb2, 0xe7, 0x0c, 0x44, 0x5c, 0x78, 0xc9, 0x82}};

// The sample takes its own reference to the buffer, so the local pointer can go at the end of the
// function without freeing the memory. `cbSize` is the buffer's capacity; the transform that fills
// it sets the length in use.
bool NewSample(DWORD cbSize, ComPtr<IMFSample>& pSample) {
    ComPtr<IMFMediaBuffer> pBuffer;
    PIPELINE_CHECK(MFCreateMemoryBuffer(cbSize, &pBuffer), "MFCreateMemoryBuffer");
    PIPELINE_CHECK(MFCreateSample(&pSample), "MFCreateSample");
    PIPELINE_CHECK(pSample->AddBuffer(pBuffer.Get()), "AddBuffer");
    return true;
}

// Every sample `pTransform` has ready, into caller-allocated samples.
bool PullAll(IMFTransform* pTransform, std::vector<ComPtr<IMFSample>>& samples, const char* who) {
    MFT_OUTPUT_STREAM_INFO info = {};
    PIPELINE_CHECK(pTransform->GetOutputStreamInfo(0, &info), std::string(who) + ": GetOutputStreamInfo");
    // Each turn needs a new sample, because the earlier ones are kept in `samples` and a reused
    // one would have its picture overwritten.
    for (;;) {
        MFT_OUTPUT_DATA_BUFFER output = {};
        ComPtr<IMFSample> pSample;
        // A transform that brings its own samples must be called with a null `pSample`; otherwise
        // the caller has to supply one of at least `cbSize` bytes.
        if (!(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES)) {
            if (!NewSample(info.cbSize, pSample)) return false;
            output.pSample = pSample.Get();
        }
        DWORD status = 0;
        const HRESULT hr = pTransform->ProcessOutput(0, 1, &output, &status);
        // The caller owns the event collection, so it is released before the result is looked at
        // and does not leak when the call failed.
        if (output.pEvents) output.pEvents->Release();
        // This is the normal way out of the loop, not an error, so it must be tested before the
        // check below turns failures into a failed run.
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return true;
        PIPELINE_CHECK(hr, std::string(who) + ": ProcessOutput");
        // For a sample the transform provided, the new ComPtr adds a reference of its own, and the
        // next line gives back the one ProcessOutput handed over. A sample made here is already
        // owned by `pSample` and needs no extra release.
        samples.push_back(pSample ? pSample : ComPtr<IMFSample>(output.pSample));
        if (!pSample && output.pSample) output.pSample->Release();
    }
}

// ProcessInput, pulling first when the transform holds a sample already.
bool Push(IMFTransform* pTransform, IMFSample* pSample, std::vector<ComPtr<IMFSample>>& outputs, const char* who) {
    // A refused sample was not taken, so the same one can be offered again once the pending output
    // is out. What is pulled on the way goes to `outputs` and keeps its place in the order. A
    // second refusal counts as a failure.
    HRESULT hr = pTransform->ProcessInput(0, pSample, 0);
    if (hr == MF_E_NOTACCEPTING) {
        if (!PullAll(pTransform, outputs, who)) return false;
        hr = pTransform->ProcessInput(0, pSample, 0);
    }
    PIPELINE_CHECK(hr, std::string(who) + ": ProcessInput");
    return true;
}

// The two messages only change the transform's state; the held frames come out through the
// ProcessOutput calls in PullAll, which ends when the transform asks for more input.
bool Drain(IMFTransform* pTransform, std::vector<ComPtr<IMFSample>>& outputs, const char* who) {
    PIPELINE_CHECK(pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), std::string(who) + ": end of stream");
    PIPELINE_CHECK(pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), std::string(who) + ": drain");
    return PullAll(pTransform, outputs, who);
}

// The type is partial: it has no frame size, stride or rate. That is enough to ask the reader for
// a format, but a caller that gives it to a transform must add the size first. Null when the type
// cannot be created.
ComPtr<IMFMediaType> VideoType(const GUID& subtype) {
    ComPtr<IMFMediaType> pType;
    if (FAILED(MFCreateMediaType(&pType))) return nullptr;
    pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    pType->SetGUID(MF_MT_SUBTYPE, subtype);
    return pType;
}

// The decoder's own NV12 or I420, for the stabilizer as they are.
bool OpenNativeDecoder(IMFSourceReader* pReader, bool i420First, ComPtr<IMFMediaType>& pType) {
    const DWORD stream = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
    // Deselecting everything has to come first, since the other way round it would switch the
    // video stream off again. Audio in the clip is then not read at all.
    PIPELINE_CHECK(pReader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE), "deselecting the streams");
    PIPELINE_CHECK(pReader->SetStreamSelection(stream, TRUE), "selecting the video stream");
    const GUID order[2] = {i420First ? MFVideoFormat_I420 : MFVideoFormat_NV12,
                           i420First ? MFVideoFormat_NV12 : MFVideoFormat_I420};
    for (const GUID& subtype : order) {
        // A refusal only means that the decoder lacks this format, so the next one is tried; the
        // run fails when both are refused.
        if (FAILED(pReader->SetCurrentMediaType(stream, nullptr, VideoType(subtype).Get()))) continue;
        // The type is read back because the request named only the subtype, while the geometry and
        // the stabilizer need the full type with its frame size.
        PIPELINE_CHECK(pReader->GetCurrentMediaType(stream, &pType), "GetCurrentMediaType");
        FrameGeometry geometry;
        if (!GeometryOf(pType.Get(), geometry)) return false;
        std::printf("source reader: %s from the decoder, no video processor\npix-fmt: %s\n", PixFmtName(geometry),
                    PixFmtName(geometry));
        return true;
    }
    return Fail("the reader gives neither NV12 nor I420");
}

// The reader's RGB24 output, or, where it cannot convert, its I420 output
// and a video processor from I420 to RGB24.
bool OpenDecoder(IMFSourceReader* pReader, ComPtr<IMFTransform>& pConverter, ComPtr<IMFMediaType>& pRgbType) {
    const DWORD stream = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
    PIPELINE_CHECK(pReader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE), "deselecting the streams");
    PIPELINE_CHECK(pReader->SetStreamSelection(stream, TRUE), "selecting the video stream");
    // On success `pConverter` stays null, and RunSourceReader takes that as the sign to feed the
    // reader's samples directly.
    if (SUCCEEDED(pReader->SetCurrentMediaType(stream, nullptr, VideoType(MFVideoFormat_RGB24).Get()))) {
        PIPELINE_CHECK(pReader->GetCurrentMediaType(stream, &pRgbType), "GetCurrentMediaType");
        std::printf("source reader: RGB24 from the reader\n");
        return true;
    }
    PIPELINE_CHECK(pReader->SetCurrentMediaType(stream, nullptr, VideoType(MFVideoFormat_I420).Get()),
                   "SetCurrentMediaType(I420)");
    ComPtr<IMFMediaType> pI420;
    PIPELINE_CHECK(pReader->GetCurrentMediaType(stream, &pI420), "GetCurrentMediaType");
    PIPELINE_CHECK(CoCreateInstance(kVideoProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&pConverter)),
                   "creating the video processor");
    // The input type is set before the output type, as the processor decides what it can produce
    // from what it is given.
    PIPELINE_CHECK(pConverter->SetInputType(0, pI420.Get(), 0), "video processor: SetInputType(I420)");
    pRgbType = VideoType(MFVideoFormat_RGB24);
    UINT32 width = 0, height = 0;
    PIPELINE_CHECK(MFGetAttributeSize(pI420.Get(), MF_MT_FRAME_SIZE, &width, &height), "reading the frame size");
    // VideoType leaves the size out, so it is copied from the decoded type; equal sizes on both
    // sides also mean that the processor converts the colours without scaling.
    PIPELINE_CHECK(MFSetAttributeSize(pRgbType.Get(), MF_MT_FRAME_SIZE, width, height), "writing the frame size");
    PIPELINE_CHECK(pConverter->SetOutputType(0, pRgbType.Get(), 0), "video processor: SetOutputType(RGB24)");
    PIPELINE_CHECK(pConverter->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), "video processor: begin");
    std::printf("source reader: I420 from the reader, RGB24 from the video processor\n");
    return true;
}

// The order matters: the output types on offer depend on the input type, so that is set first. The
// stabilizer's first offer is then accepted unchanged, and streaming begins only when both types
// stand.
bool Negotiate(IMFTransform* pStabilizer, IMFMediaType* pRgbType) {
    PIPELINE_CHECK(pStabilizer->SetInputType(0, pRgbType, 0), "stabilizer: SetInputType");
    ComPtr<IMFMediaType> pOutput;
    PIPELINE_CHECK(pStabilizer->GetOutputAvailableType(0, 0, &pOutput), "stabilizer: GetOutputAvailableType");
    PIPELINE_CHECK(pStabilizer->SetOutputType(0, pOutput.Get(), 0), "stabilizer: SetOutputType");
    PIPELINE_CHECK(pStabilizer->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), "stabilizer: begin");
    return true;
}

// The n-th frame out shows the n-th frame fed: same count, same stamps.
bool CheckTimeStamps(const std::vector<RawFrame>& fed, const std::vector<RawFrame>& out, int expectedFrames) {
    if (static_cast<int>(fed.size()) != expectedFrames)
        return Fail("the source reader gave " + std::to_string(fed.size()) + " frames of " +
                    std::to_string(expectedFrames));
    // Equal counts are required before the loop, so `out[i]` exists for each `i` in `fed`. With
    // 100 frames fed and 98 out, the run fails here and no index goes past the end.
    if (out.size() != fed.size())
        return Fail("the stabilizer gave " + std::to_string(out.size()) + " frames for " + std::to_string(fed.size()));
    for (size_t i = 0; i < fed.size(); ++i) {
        if (out[i].time != fed[i].time || out[i].duration != fed[i].duration)
            return Fail("output " + std::to_string(i) + " carries time " + std::to_string(out[i].time) + "+" +
                        std::to_string(out[i].duration) + ", the frame fed " + std::to_string(fed[i].time) + "+" +
                        std::to_string(fed[i].duration));
    }
    return true;
}

}  // namespace

bool RunSourceReader(const std::wstring& clip, int window, int expectedFrames, const std::wstring& fedPath,
                     const std::wstring& outPath, NativeFormat native) {
    ComPtr<IMFSourceReader> pReader;
    PIPELINE_CHECK(MFCreateSourceReaderFromURL(clip.c_str(), nullptr, &pReader), "MFCreateSourceReaderFromURL");
    ComPtr<IMFTransform> pConverter, pStabilizer;
    ComPtr<IMFMediaType> pRgbType;
    // In a native run `pRgbType` holds the decoder's NV12 or I420 type despite its name, and
    // `pConverter` stays null.
    const bool opened = native == NativeFormat::kNone
                            ? OpenDecoder(pReader.Get(), pConverter, pRgbType)
                            : OpenNativeDecoder(pReader.Get(), native == NativeFormat::kI420First, pRgbType);
    if (!opened) return false;
    if (!CreateStabilizer(window, pStabilizer) || !Negotiate(pStabilizer.Get(), pRgbType.Get())) return false;
    // This one geometry, taken from the stabilizer's input type, is used to read the frames fed
    // and also the frames that come out.
    FrameGeometry geometry;
    if (!GeometryOf(pRgbType.Get(), geometry)) return false;

    std::vector<RawFrame> fed, out;
    std::vector<ComPtr<IMFSample>> outputs;
    const auto feed = [&](const std::vector<ComPtr<IMFSample>>& rgbSamples) {
        for (const ComPtr<IMFSample>& pRgb : rgbSamples) {
            RawFrame frame;
            if (!ToRaw(pRgb.Get(), geometry, frame)) return false;
            // The frame is recorded before it is pushed, so `fed` shows it as it went in and in
            // feeding order. Push may add to `outputs` at the same time, when the stabilizer has
            // to be emptied first.
            fed.push_back(std::move(frame));
            if (!Push(pStabilizer.Get(), pRgb.Get(), outputs, "stabilizer")) return false;
        }
        return true;
    };
    for (;;) {
        DWORD streamIndex = 0, flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> pSample;
        // The reader was created without a callback, so this call blocks until it has a sample or
        // a stream event.
        PIPELINE_CHECK(pReader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &streamIndex, &flags, &time, &pSample),
                       "ReadSample");
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
        // No sample without the end-of-stream flag is no error: the reader reports gaps and format
        // changes that way, and the next read goes on.
        if (!pSample) continue;
        std::vector<ComPtr<IMFSample>> rgbSamples;
        if (pConverter) {
            // The converter is emptied after each input, so its RGB24 frames reach the stabilizer
            // before the next picture is decoded.
            if (!Push(pConverter.Get(), pSample.Get(), rgbSamples, "video processor") ||
                !PullAll(pConverter.Get(), rgbSamples, "video processor"))
                return false;
        } else {
            rgbSamples.push_back(pSample);
        }
        if (!feed(rgbSamples)) return false;
    }
    if (pConverter) {
        std::vector<ComPtr<IMFSample>> rgbSamples;
        // Frames still inside the converter are fed to the stabilizer here; draining the
        // stabilizer first would end its stream without them.
        if (!Drain(pConverter.Get(), rgbSamples, "video processor") || !feed(rgbSamples)) return false;
    }
    if (!Drain(pStabilizer.Get(), outputs, "stabilizer")) return false;
    for (const ComPtr<IMFSample>& pOut : outputs) {
        RawFrame frame;
        if (!ToRaw(pOut.Get(), geometry, frame)) return false;
        out.push_back(std::move(frame));
    }
    std::printf("source reader: %zu frames fed, %zu out (%ux%u, %s)\n", fed.size(), out.size(), geometry.width,
                geometry.height, geometry.topDown ? "top-down" : "bottom-up");
    // The && chain stops at the first failure, so no frame file is written when the counts or time
    // stamps are wrong.
    return CheckTimeStamps(fed, out, expectedFrames) && WriteFrames(fedPath, fed) && WriteFrames(outPath, out);
}

}  // namespace pipeline
