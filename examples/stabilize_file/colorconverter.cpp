/*
 * Converts video samples to bottom-up RGB24 through the platform's video processor MFT. Create
 * must succeed before Convert: it sets the types and keeps the frame size, the output size and who
 * allocates output samples, all of which Convert relies on. Convert puts one sample in, takes one
 * out, turns its rows over into a new sample and gives that the input's times.
 */
#include "colorconverter.h"

#include "mediasamples.h"

#include <mfapi.h>
#include <mferror.h>
#include <algorithm>
#include <cstring>

using Microsoft::WRL::ComPtr;

namespace {

// CLSID_VideoProcessorMFT of wmcodecdsp.h, which mingw-w64 does not declare.
constexpr GUID kClsidVideoProcessorMft = {0x88753b26, 0x5b24, 0x49bd, {0xb2, 0xe7, 0x0c, 0x44, 0x5c, 0x78, 0xc9, 0x82}};

// Rows turned over between a top-down and a bottom-up RGB24 frame of the
// same pitch.
HRESULT FlipRows(IMFSample* pFrom, DWORD pitch, UINT32 height, ComPtr<IMFSample>& pTo) {
    ComPtr<IMFMediaBuffer> pFromBuffer, pToBuffer;
    // Joins the sample's buffers into one, so that a row can be reached as y * pitch.
    HRESULT hr = pFrom->ConvertToContiguousBuffer(&pFromBuffer);
    if (FAILED(hr)) return hr;
    const DWORD length = pitch * height;
    hr = CreateSampleWithBuffer(length, pTo);
    if (SUCCEEDED(hr)) hr = pTo->GetBufferByIndex(0, &pToBuffer);
    if (FAILED(hr)) return hr;
    BYTE* pSource = nullptr;
    BYTE* pTarget = nullptr;
    DWORD cbSource = 0;
    hr = pFromBuffer->Lock(&pSource, nullptr, &cbSource);
    if (FAILED(hr)) return hr;
    // The size is tested before the target is locked, so the target is unlocked only where its
    // lock succeeded; the source is unlocked on both paths.
    hr = cbSource < length ? MF_E_BUFFERTOOSMALL : pToBuffer->Lock(&pTarget, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        // With 48 rows, row 0 goes to row 47 and row 47 to row 0.
        for (UINT32 y = 0; y < height; ++y)
            std::memcpy(pTarget + static_cast<size_t>(height - 1 - y) * pitch, pSource + static_cast<size_t>(y) * pitch,
                        pitch);
        pToBuffer->Unlock();
        hr = pToBuffer->SetCurrentLength(length);
    }
    pFromBuffer->Unlock();
    return hr;
}

}  // namespace

HRESULT CColorConverter::Create(IMFMediaType* pInputType, IMFMediaType* pRgb24Type) {
    HRESULT hr = CoCreateInstance(kClsidVideoProcessorMft, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&m_pProcessor));
    if (FAILED(hr)) return hr;
    hr = m_pProcessor->SetInputType(0, pInputType, 0);
    if (FAILED(hr)) return hr;
    // Top-down rows, which every video processor writes (Wine 8's writes
    // them whatever stride it is asked for); Convert turns them over into
    // the bottom-up rows of `pRgb24Type`.
    hr = ReadFrameSize(pRgb24Type, m_nWidth, m_nHeight);
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaType> pTopDown;
    hr = MFCreateMediaType(&pTopDown);
    if (SUCCEEDED(hr)) hr = pRgb24Type->CopyAllItems(pTopDown.Get());
    // A positive stride declares top-down rows, a negative one bottom-up rows.
    if (SUCCEEDED(hr)) hr = pTopDown->SetUINT32(MF_MT_DEFAULT_STRIDE, Rgb24Pitch(m_nWidth));
    if (SUCCEEDED(hr)) hr = m_pProcessor->SetOutputType(0, pTopDown.Get(), 0);
    if (FAILED(hr)) return hr;
    MFT_OUTPUT_STREAM_INFO info = {};
    hr = m_pProcessor->GetOutputStreamInfo(0, &info);
    if (FAILED(hr)) return hr;
    m_bProvidesSamples = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
    // Never less than a whole frame, even if the processor reports a smaller size, since FlipRows
    // reads pitch * height bytes.
    m_cbOutput = std::max<DWORD>(info.cbSize, Rgb24Pitch(m_nWidth) * m_nHeight);
    hr = m_pProcessor->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (SUCCEEDED(hr)) hr = m_pProcessor->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    return hr;
}

HRESULT CColorConverter::Convert(IMFSample* pInput, ComPtr<IMFSample>& pOutput) {
    HRESULT hr = m_pProcessor->ProcessInput(0, pInput, 0);
    if (FAILED(hr)) return hr;
    ComPtr<IMFSample> pOwnSample;
    if (!m_bProvidesSamples) {
        hr = CreateSampleWithBuffer(m_cbOutput, pOwnSample);
        if (FAILED(hr)) return hr;
    }
    MFT_OUTPUT_DATA_BUFFER output = {};
    output.pSample = pOwnSample.Get();
    DWORD status = 0;
    // One output is expected for each input: a processor that asks for more input makes Convert
    // fail.
    hr = m_pProcessor->ProcessOutput(0, 1, &output, &status);
    if (output.pEvents) output.pEvents->Release();
    if (FAILED(hr)) {
        // On failure no ComPtr has taken over the processor's sample yet, so it is released by
        // hand.
        if (m_bProvidesSamples && output.pSample) output.pSample->Release();
        return hr;
    }
    ComPtr<IMFSample> pTopDown;
    // Attach takes over the reference the processor handed out; a plain assignment would add a
    // second one and leak the sample.
    if (m_bProvidesSamples) pTopDown.Attach(output.pSample);
    else pTopDown = pOwnSample;
    hr = FlipRows(pTopDown.Get(), Rgb24Pitch(m_nWidth), m_nHeight, pOutput);
    if (FAILED(hr)) return hr;
    // Not every video processor carries the time stamps over.
    CopySampleTimes(pInput, pOutput.Get());
    return S_OK;
}
