/*
 * Streams pictures through a Media Foundation video transform held in m_pTransform, which Create
 * has to set before the other steps can run. Negotiate fixes the frame sizes that Feed relies on,
 * so it comes before streaming. Feed packs a picture into a sample and hands it over, then
 * PullOutputs collects what is ready; a draining EndStream goes through the same loop. An output
 * frame has its time checked against the recorded input times, then is unpacked and written to
 * m_out. A failure comes back as an HRESULT, with its text left in m_lastError.
 */
#include "transformhost.h"

#include "activatearray.h"
#include "qmfvstabilize.h"

#include <enginesettings.h>

#include <mfapi.h>
#include <mferror.h>

#include <cstring>

using Microsoft::WRL::ComPtr;

namespace {

// Bottom-up rows padded to a multiple of 4 bytes, as the transform takes them.
DWORD Pitch(int width) { return ((24 * static_cast<DWORD>(width) + 31) / 32) * 4; }

// Stream pictures are top-down, so picture row 0 lands in the frame's last row. With width 5 a row
// has 15 bytes and the pitch is (120 + 31) / 32 * 4 = 16, which leaves one byte of padding. The
// frame must have room for height * pitch bytes.
void PackBottomUp(const unsigned char* picture, int width, int height, BYTE* frame) {
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    const DWORD pitch = Pitch(width);
    for (int y = 0; y < height; ++y) {
        BYTE* row = frame + static_cast<size_t>(height - 1 - y) * pitch;
        std::memcpy(row, picture + y * rowBytes, rowBytes);
        // Clears the 0 to 3 padding bytes, so that the sample holds no leftover memory contents.
        std::memset(row + rowBytes, 0, pitch - rowBytes);
    }
}

// The inverse of PackBottomUp: steps through the frame by pitch but copies only the pixel bytes,
// so the padding is dropped. It reads whole rows without a length check; WriteOutput compares the
// buffer's length first.
void UnpackBottomUp(const BYTE* frame, int width, int height, unsigned char* picture) {
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    const DWORD pitch = Pitch(width);
    for (int y = 0; y < height; ++y)
        std::memcpy(picture + y * rowBytes, frame + static_cast<size_t>(height - 1 - y) * pitch, rowBytes);
}

// Ten characters and the terminator fit the 16 bytes; E_FAIL gives 0x80004005.
std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Stops at the first step that fails. The sample keeps its own reference to the buffer, while
// pBuffer lets the caller lock the memory directly.
HRESULT CreateSampleWithBuffer(DWORD cbBuffer, ComPtr<IMFSample>& pSample, ComPtr<IMFMediaBuffer>& pBuffer) {
    HRESULT hr = MFCreateMemoryBuffer(cbBuffer, &pBuffer);
    if (SUCCEEDED(hr)) hr = MFCreateSample(&pSample);
    if (SUCCEEDED(hr)) hr = pSample->AddBuffer(pBuffer.Get());
    return hr;
}

}  // namespace

// Returns the code it was given, so that a caller can record the reason and return in one
// statement.
HRESULT CTransformHost::Fail(HRESULT hr, const std::string& what) {
    m_lastError = what + " failed (" + HrText(hr) + ")";
    return hr;
}

HRESULT CTransformHost::Create() {
    CActivateArray activates;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_ALL, nullptr, nullptr, activates.Put(),
                           activates.PutCount());
    if (FAILED(hr)) return Fail(hr, "MFTEnumEx");
    for (UINT32 i = 0; i < activates.Count(); ++i) {
        GUID clsid = GUID_NULL;
        // An entry whose class identifier cannot be read is passed over instead of ending the
        // search; the comparison runs only after a successful read.
        if (FAILED(activates.At(i)->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) || clsid != CLSID_QMFVStabilize)
            continue;
        hr = activates.At(i)->ActivateObject(IID_PPV_ARGS(&m_pTransform));
        // The first match decides: if its activation fails, the remaining entries are not tried.
        return FAILED(hr) ? Fail(hr, "activating QMFVStabilize") : S_OK;
    }
    return Fail(MF_E_NOT_FOUND, "finding QMFVStabilize among the video effects");
}

// The put_ calls sit in array initializers, so each group runs in full and in the order written,
// and the first failure in it is then reported. A failure leaves the settings already written in
// place. The fill color is passed reversed because RGB puts its first argument in the low byte:
// fill[2] becomes the low byte and fill[0] the third.
HRESULT CTransformHost::ApplySettings(const RawOptions& o) {
    ComPtr<IQMFVStabilize> pSettings;
    HRESULT hr = m_pTransform.As(&pSettings);
    if (FAILED(hr)) return Fail(hr, "querying IQMFVStabilize");
    // VARIANT_TRUE is -1, not 1, so a plain conversion from bool would give a different value.
    const auto flag = [](bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; };
    // Every setting is written: the transform starts with the settings saved
    // in the registry, whatever they are.
    const HRESULT results[] = {
        pSettings->put_AutoReconnect(VARIANT_TRUE),
        pSettings->put_Enabled(VARIANT_TRUE),
        pSettings->put_ROIEnabled(flag(o.roiEnabled)),
        pSettings->put_ROILeft(o.roi.left),
        pSettings->put_ROITop(o.roi.top),
        pSettings->put_ROIRight(o.roi.right),
        pSettings->put_ROIBottom(o.roi.bottom),
        pSettings->put_GlobalEstimationCoefficients(static_cast<qmvstab_GlobalEstimationCoefficients>(o.coefficients)),
        pSettings->put_GlobalEstimationQuality(static_cast<qmvstab_GlobalEstimationQuality>(o.quality)),
        pSettings->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(o.window)),
        pSettings->put_BkFillColor(RGB(o.fill[2], o.fill[1], o.fill[0])),
        pSettings->put_CropEnabled(flag(o.cropEnabled)),
        pSettings->put_LeftRightCropMargin(o.marginX),
        pSettings->put_TopBottomCropMargin(o.marginY),
        pSettings->put_InterpolationType(static_cast<qmvstab_InterpolationType>(o.interpolation)),
        pSettings->put_ClippingOption(static_cast<qmvstab_enumClippingOption>(o.clipping)),
    };
    for (HRESULT result : results)
        if (FAILED(result)) return Fail(result, "setting the stabilizer's settings");

    // IQMFVStabilize2's settings as qmvstab --raw takes them: the engine's
    // defaults (the classic mode, no automatic zoom) unless --mode, --zoom
    // or --max-zoom say otherwise.
    ComPtr<IQMFVStabilize2> pSettings2;
    hr = m_pTransform.As(&pSettings2);
    if (FAILED(hr)) return Fail(hr, "querying IQMFVStabilize2");
    const HRESULT results2[] = {
        pSettings2->put_StabilizationMode(static_cast<qmvstab_enumStabilizationMode>(o.mode)),
        pSettings2->put_AutoZoom(flag(o.autoZoom)),
        pSettings2->put_MaxZoom(o.maxZoomPercent),
    };
    for (HRESULT result : results2)
        if (FAILED(result)) return Fail(result, "setting the stabilizer's settings");

    // IQMFVStabilize3's: --latency, --rolling-shutter, and --motion again as
    // the model, which alone holds similarity.
    ComPtr<IQMFVStabilize3> pSettings3;
    hr = m_pTransform.As(&pSettings3);
    if (FAILED(hr)) return Fail(hr, "querying IQMFVStabilize3");
    const HRESULT results3[] = {
        pSettings3->put_Latency(o.latency),
        pSettings3->put_MotionModel(static_cast<qmvstab_enumMotionModel>(o.coefficients)),
        pSettings3->put_RollingShutter(o.rollingShutter),
    };
    for (HRESULT result : results3)
        if (FAILED(result)) return Fail(result, "setting the stabilizer's settings");
    return S_OK;
}

// The input type is set before the output type is asked for, since what the transform offers as
// output can depend on its input.
HRESULT CTransformHost::Negotiate(int width, int height) {
    ComPtr<IMFMediaType> pType;
    HRESULT hr = m_pTransform->GetInputAvailableType(0, 0, &pType);
    if (FAILED(hr)) return Fail(hr, "GetInputAvailableType");
    // Width goes in the high 32 bits and height in the low ones: 640x480 is stored as
    // 0x00000280000001E0.
    pType->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(width) << 32 | static_cast<UINT32>(height));
    // A negative stride declares the rows bottom-up, matching PackBottomUp; width 5 gives -16,
    // stored as its unsigned bit pattern.
    pType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-static_cast<INT32>(Pitch(width))));
    pType->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    pType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    pType->SetUINT64(MF_MT_FRAME_RATE, static_cast<UINT64>(30) << 32 | 1);
    pType->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, static_cast<UINT64>(1) << 32 | 1);
    pType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    hr = m_pTransform->SetInputType(0, pType.Get(), 0);
    if (FAILED(hr)) return Fail(hr, "SetInputType for " + std::to_string(width) + "x" + std::to_string(height));
    // Kept only once the transform has accepted the type, as Feed computes its buffer length from
    // these.
    m_nWidth = width;
    m_nHeight = height;
    m_picture.resize(3 * static_cast<size_t>(width) * height);
    return RenegotiateOutput();
}

// Takes the first type offered. Besides Negotiate, PullOutputs calls this when the stream changes,
// so the sizes read at the end may change mid-stream.
HRESULT CTransformHost::RenegotiateOutput() {
    ComPtr<IMFMediaType> pType;
    HRESULT hr = m_pTransform->GetOutputAvailableType(0, 0, &pType);
    if (FAILED(hr)) return Fail(hr, "GetOutputAvailableType");
    hr = m_pTransform->SetOutputType(0, pType.Get(), 0);
    if (FAILED(hr)) return Fail(hr, "SetOutputType");
    return ReadOutputSize();
}

// Reads the size back from the type in force instead of assuming the input's. The shift yields the
// width, and the cast to UINT32 cuts the width off to leave the height.
HRESULT CTransformHost::ReadOutputSize() {
    ComPtr<IMFMediaType> pType;
    HRESULT hr = m_pTransform->GetOutputCurrentType(0, &pType);
    if (FAILED(hr)) return Fail(hr, "GetOutputCurrentType");
    UINT64 size = 0;
    hr = pType->GetUINT64(MF_MT_FRAME_SIZE, &size);
    if (FAILED(hr)) return Fail(hr, "reading the output frame size");
    m_nOutputWidth = static_cast<int>(size >> 32);
    m_nOutputHeight = static_cast<int>(static_cast<UINT32>(size));
    MFT_OUTPUT_STREAM_INFO info = {};
    hr = m_pTransform->GetOutputStreamInfo(0, &info);
    if (FAILED(hr)) return Fail(hr, "GetOutputStreamInfo");
    // PullOutputs allocates its output buffers with this size, so it has to be refreshed together
    // with the type.
    m_cbOutputBuffer = info.cbSize;
    return S_OK;
}

HRESULT CTransformHost::BeginStream() {
    HRESULT hr = m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (SUCCEEDED(hr)) hr = m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    return FAILED(hr) ? Fail(hr, "starting the stream") : S_OK;
}

HRESULT CTransformHost::Feed(const unsigned char* picture, LONGLONG time, LONGLONG duration) {
    const DWORD length = Pitch(m_nWidth) * static_cast<DWORD>(m_nHeight);
    ComPtr<IMFSample> pSample;
    ComPtr<IMFMediaBuffer> pBuffer;
    HRESULT hr = CreateSampleWithBuffer(length, pSample, pBuffer);
    if (FAILED(hr)) return Fail(hr, "creating an input sample");
    BYTE* pData = nullptr;
    hr = pBuffer->Lock(&pData, nullptr, nullptr);
    if (FAILED(hr)) return Fail(hr, "locking an input buffer");
    PackBottomUp(picture, m_nWidth, m_nHeight, pData);
    pBuffer->Unlock();
    // A new memory buffer reports a current length of 0, so without this the transform would see
    // an empty sample.
    pBuffer->SetCurrentLength(length);
    pSample->SetSampleTime(time);
    pSample->SetSampleDuration(duration);

    hr = m_pTransform->ProcessInput(0, pSample.Get(), 0);
    if (FAILED(hr)) return Fail(hr, "ProcessInput");
    // Recorded after the transform took the frame, so that a refused one does not shift the
    // numbering, and before PullOutputs, which may already get this frame back and look its time
    // up.
    m_inputTimes.push_back(time);
    return PullOutputs();
}

HRESULT CTransformHost::EndStream(bool drain) {
    HRESULT hr = m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    if (FAILED(hr)) return Fail(hr, "MFT_MESSAGE_NOTIFY_END_OF_STREAM");
    if (drain) {
        // After the drain command PullOutputs runs until the transform asks for input again, which
        // means nothing is held any more. This precedes the end-of-streaming message, on which a
        // transform may release its resources.
        hr = m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
        if (FAILED(hr)) return Fail(hr, "MFT_MESSAGE_COMMAND_DRAIN");
        hr = PullOutputs();
        if (FAILED(hr)) return hr;
    }
    hr = m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    return FAILED(hr) ? Fail(hr, "MFT_MESSAGE_NOTIFY_END_STREAMING") : S_OK;
}

// ProcessOutput until the transform needs more input; a stream change is
// answered by taking the type it now offers.
HRESULT CTransformHost::PullOutputs() {
    for (;;) {
        ComPtr<IMFSample> pSample;
        ComPtr<IMFMediaBuffer> pBuffer;
        // The host supplies the sample, a new one for each pass; the size is read again here
        // because a stream change may have altered it.
        HRESULT hr = CreateSampleWithBuffer(m_cbOutputBuffer, pSample, pBuffer);
        if (FAILED(hr)) return Fail(hr, "creating an output sample");
        MFT_OUTPUT_DATA_BUFFER output = {};
        output.pSample = pSample.Get();
        DWORD status = 0;
        hr = m_pTransform->ProcessOutput(0, 1, &output, &status);
        // The caller owns any event collection handed back, whatever the result of the call.
        if (output.pEvents) output.pEvents->Release();
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            hr = RenegotiateOutput();
            if (FAILED(hr)) return hr;
            // A stream change delivers no frame, so the frame count stays as it is and the next
            // pass asks again with a buffer of the new size.
            continue;
        }
        if (FAILED(hr)) return Fail(hr, "ProcessOutput");
        // Checked before writing, so that a frame with the wrong time does not reach the output.
        hr = CheckTimeStamp(pSample.Get());
        if (FAILED(hr)) return hr;
        hr = WriteOutput(pSample.Get());
        if (FAILED(hr)) return hr;
    }
}

// The n-th output frame shows the n-th input frame and carries its time.
HRESULT CTransformHost::CheckTimeStamp(IMFSample* pSample) {
    LONGLONG time = 0;
    const HRESULT hr = pSample->GetSampleTime(&time);
    if (FAILED(hr)) return Fail(hr, "reading an output time stamp");
    // With 3 frames written the index is 3, so this one must carry the fourth input's time, and
    // the message calls it frame 4. The bounds test catches a transform that returns more frames
    // than it was fed.
    const size_t index = static_cast<size_t>(m_nFramesOut);
    if (index >= m_inputTimes.size() || m_inputTimes[index] != time) {
        m_lastError = "output frame " + std::to_string(m_nFramesOut + 1) + " carries time " + std::to_string(time) +
                      ", not that of input frame " + std::to_string(m_nFramesOut + 1);
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT CTransformHost::WriteOutput(IMFSample* pSample) {
    ComPtr<IMFMediaBuffer> pBuffer;
    HRESULT hr = pSample->ConvertToContiguousBuffer(&pBuffer);
    if (FAILED(hr)) return Fail(hr, "reading an output sample");
    BYTE* pData = nullptr;
    DWORD cbCurrent = 0;
    hr = pBuffer->Lock(&pData, nullptr, &cbCurrent);
    if (FAILED(hr)) return Fail(hr, "locking an output buffer");
    // The two sizes differ by the row padding: a 5x2 frame needs 32 bytes in the sample but 30 in
    // the file.
    const DWORD needed = Pitch(m_nOutputWidth) * static_cast<DWORD>(m_nOutputHeight);
    const size_t size = 3 * static_cast<size_t>(m_nOutputWidth) * m_nOutputHeight;
    if (cbCurrent < needed) {
        pBuffer->Unlock();
        m_lastError = "an output sample holds " + std::to_string(cbCurrent) + " bytes, fewer than its frame's " +
                      std::to_string(needed);
        return E_UNEXPECTED;
    }
    UnpackBottomUp(pData, m_nOutputWidth, m_nOutputHeight, m_picture.data());
    pBuffer->Unlock();
    if (std::fwrite(m_picture.data(), 1, size, m_out) != size) {
        m_lastError = "cannot write the output";
        return E_FAIL;
    }
    // Counted only after a complete write, which keeps the count in step with the index
    // CheckTimeStamp uses.
    ++m_nFramesOut;
    return S_OK;
}
