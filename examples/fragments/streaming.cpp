#include "fragments.h"

#include <mfapi.h>
#include <mferror.h>

// RGB24 in, RGB24 out. The input type needs the frame size; the output type
// is the one the transform offers: the input's size, or the cropped size.
HRESULT SetStabilizerTypes(IMFTransform* pStabilizer, UINT32 width, UINT32 height) {
    const UINT32 pitch = ((24 * width + 31) / 32) * 4;  // RGB24 rows are padded to 4 bytes
    ComPtr<IMFMediaType> pInput, pOutput;
    HRESULT hr = pStabilizer->GetInputAvailableType(0, 0, &pInput);  // video, RGB24
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(pInput.Get(), MF_MT_FRAME_SIZE, width, height);
    if (SUCCEEDED(hr)) hr = pInput->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-static_cast<INT32>(pitch)));
    if (SUCCEEDED(hr)) hr = pStabilizer->SetInputType(0, pInput.Get(), 0);
    if (SUCCEEDED(hr)) hr = pStabilizer->GetOutputAvailableType(0, 0, &pOutput);
    if (SUCCEEDED(hr)) hr = pStabilizer->SetOutputType(0, pOutput.Get(), 0);
    return hr;
}

// One frame in, then every frame that is ready out.
HRESULT FeedFrame(IMFTransform* pStabilizer, IMFSample* pRgb24Frame, const FrameSink& deliver) {
    HRESULT hr = pStabilizer->ProcessInput(0, pRgb24Frame, 0);
    if (FAILED(hr)) return hr;  // MF_E_NOTACCEPTING: a sample is still held, call ProcessOutput first
    return PullFrames(pStabilizer, deliver);
}

// ProcessOutput until the transform needs more input. The caller allocates
// every output sample, of the size GetOutputStreamInfo gives.
HRESULT PullFrames(IMFTransform* pStabilizer, const FrameSink& deliver) {
    for (;;) {
        MFT_OUTPUT_STREAM_INFO info = {};
        ComPtr<IMFMediaBuffer> pBuffer;
        ComPtr<IMFSample> pSample;
        HRESULT hr = pStabilizer->GetOutputStreamInfo(0, &info);
        if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(info.cbSize, &pBuffer);
        if (SUCCEEDED(hr)) hr = MFCreateSample(&pSample);
        if (SUCCEEDED(hr)) hr = pSample->AddBuffer(pBuffer.Get());
        if (FAILED(hr)) return hr;

        MFT_OUTPUT_DATA_BUFFER output = {0, pSample.Get(), 0, nullptr};
        DWORD status = 0;
        hr = pStabilizer->ProcessOutput(0, 1, &output, &status);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;  // the engine is filling: feed the next frame
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {               // cropping changed the output size
            hr = TakeNewOutputType(pStabilizer);
            if (FAILED(hr)) return hr;
            continue;  // the held frame is processed now
        }
        if (FAILED(hr)) return hr;
        hr = deliver(pSample.Get());  // time stamps: those of the input frame it shows
        if (FAILED(hr)) return hr;
    }
}

HRESULT TakeNewOutputType(IMFTransform* pStabilizer) {
    ComPtr<IMFMediaType> pOutput;
    HRESULT hr = pStabilizer->GetOutputAvailableType(0, 0, &pOutput);
    if (SUCCEEDED(hr)) hr = pStabilizer->SetOutputType(0, pOutput.Get(), 0);
    return hr;  // downstream must now take frames of the new size
}

// The end of the stream: the frames the engine still holds come out, each
// with its own time stamps, until MF_E_TRANSFORM_NEED_MORE_INPUT.
HRESULT EndStream(IMFTransform* pStabilizer, const FrameSink& deliver) {
    HRESULT hr = pStabilizer->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    if (SUCCEEDED(hr)) hr = pStabilizer->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    if (SUCCEEDED(hr)) hr = PullFrames(pStabilizer, deliver);
    if (SUCCEEDED(hr)) hr = pStabilizer->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    return hr;
}

// A seek: everything held is dropped, and the engine starts afresh with the
// next frame (output resumes half a smoothing window later).
HRESULT Seek(IMFTransform* pStabilizer) {
    return pStabilizer->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
}
