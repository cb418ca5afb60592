#include "stabilizer.h"

#include "activatearray.h"
#include "mediasamples.h"
#include "qmfvstabilize.h"

#include <mfapi.h>
#include <mferror.h>

#include <algorithm>

using Microsoft::WRL::ComPtr;

CStabilizer::~CStabilizer() {
    m_pOutputType.Reset();
    m_pTransform.Reset();
    if (m_hDll) FreeLibrary(m_hDll);
}

HRESULT CStabilizer::Fail(HRESULT hr, const std::string& what) {
    m_lastError = what + " failed (" + HrText(hr) + ")";
    return hr;
}

HRESULT CStabilizer::Create(const std::wstring& dllPath) {
    return dllPath.empty() ? CreateFromRegistration() : CreateFromDll(dllPath);
}

// The transform registers without media type lists, so the enumeration asks
// for no input or output type and picks the stabilizer by class identifier.
HRESULT CStabilizer::CreateFromRegistration() {
    CActivateArray activates;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT, nullptr,
                           nullptr, activates.Put(), activates.PutCount());
    if (FAILED(hr)) return Fail(hr, "MFTEnumEx");
    for (UINT32 i = 0; i < activates.Count(); ++i) {
        GUID clsid = GUID_NULL;
        if (FAILED(activates.At(i)->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) || clsid != CLSID_QMFVStabilize)
            continue;
        hr = activates.At(i)->ActivateObject(IID_PPV_ARGS(&m_pTransform));
        return FAILED(hr) ? Fail(hr, "activating QMFVStabilize") : S_OK;
    }
    return Fail(MF_E_NOT_FOUND, "finding QMFVStabilize among the video effects (is it registered?)");
}

HRESULT CStabilizer::CreateFromDll(const std::wstring& dllPath) {
    m_hDll = LoadLibraryW(dllPath.c_str());
    if (!m_hDll) return Fail(HRESULT_FROM_WIN32(GetLastError()), "loading " + Narrow(dllPath));
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(m_hDll, "DllGetClassObject")));
    if (!getClassObject) return Fail(HRESULT_FROM_WIN32(GetLastError()), "finding DllGetClassObject");
    ComPtr<IClassFactory> pFactory;
    HRESULT hr = getClassObject(CLSID_QMFVStabilize, IID_PPV_ARGS(&pFactory));
    if (FAILED(hr)) return Fail(hr, "DllGetClassObject");
    hr = pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&m_pTransform));
    return FAILED(hr) ? Fail(hr, "creating QMFVStabilize") : S_OK;
}

// A new transform starts with the settings saved in the registry; the
// options change only what they name.
HRESULT CStabilizer::ApplySettings(const Options& o) {
    ComPtr<IQMFVStabilize> pSettings;
    HRESULT hr = m_pTransform.As(&pSettings);
    if (FAILED(hr)) return Fail(hr, "querying IQMFVStabilize");
    if (o.defaults && FAILED(hr = pSettings->ResetToDefaults())) return Fail(hr, "ResetToDefaults");
    // These setters always succeed (only put_BkFillColor can fail); values
    // out of range are dealt with when the engine is configured.
    pSettings->put_Enabled(VARIANT_TRUE);
    if (o.window) pSettings->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(o.window));
    if (o.rotation) pSettings->put_GlobalEstimationCoefficients(qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA);
    if (o.cropX >= 0) {
        pSettings->put_CropEnabled(VARIANT_TRUE);
        pSettings->put_LeftRightCropMargin(o.cropX);
        pSettings->put_TopBottomCropMargin(o.cropY);
    }
    if (o.clipping >= 0) pSettings->put_ClippingOption(static_cast<qmvstab_enumClippingOption>(o.clipping));
    return S_OK;
}

HRESULT CStabilizer::SetTypes(IMFMediaType* pInputType) {
    HRESULT hr = m_pTransform->SetInputType(0, pInputType, 0);
    if (FAILED(hr)) return Fail(hr, "SetInputType");
    hr = NegotiateOutput();
    if (FAILED(hr)) return hr;
    hr = m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (SUCCEEDED(hr)) hr = m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    return FAILED(hr) ? Fail(hr, "starting the stream") : S_OK;
}

// The one output type the transform offers: the input's size, or the
// cropped size while the settings crop.
HRESULT CStabilizer::NegotiateOutput() {
    ComPtr<IMFMediaType> pType;
    HRESULT hr = m_pTransform->GetOutputAvailableType(0, 0, &pType);
    if (FAILED(hr)) return Fail(hr, "GetOutputAvailableType");
    hr = m_pTransform->SetOutputType(0, pType.Get(), 0);
    if (FAILED(hr)) return Fail(hr, "SetOutputType");
    // Caller-allocated samples of the size the transform asks for: the whole
    // input image, also when the output is cropped.
    MFT_OUTPUT_STREAM_INFO info = {};
    hr = m_pTransform->GetOutputStreamInfo(0, &info);
    if (FAILED(hr)) return Fail(hr, "GetOutputStreamInfo");
    m_cbOutputFrame = FrameBytes(pType.Get());
    if (m_cbOutputFrame == 0) return Fail(MF_E_INVALIDMEDIATYPE, "reading the output format");
    m_cbOutputSample = std::max(info.cbSize, m_cbOutputFrame);
    m_pOutputType = pType;
    return S_OK;
}

HRESULT CStabilizer::Process(IMFSample* pFrame, const FrameSink& sink) {
    HRESULT hr = m_pTransform->ProcessInput(0, pFrame, 0);
    if (FAILED(hr)) return Fail(hr, "ProcessInput");
    ++m_nFramesIn;
    return PullOutputs(sink);
}

HRESULT CStabilizer::Drain(const FrameSink& sink) {
    HRESULT hr = m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    if (SUCCEEDED(hr)) hr = m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    if (FAILED(hr)) return Fail(hr, "draining");
    hr = PullOutputs(sink);
    if (FAILED(hr)) return hr;
    hr = m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    return FAILED(hr) ? Fail(hr, "ending the stream") : S_OK;
}

// ProcessOutput until the transform needs more input.
HRESULT CStabilizer::PullOutputs(const FrameSink& sink) {
    for (;;) {
        ComPtr<IMFSample> pSample;
        HRESULT hr = CreateSampleWithBuffer(m_cbOutputSample, pSample);
        if (FAILED(hr)) return Fail(hr, "creating an output sample");
        MFT_OUTPUT_DATA_BUFFER output = {};
        output.pSample = pSample.Get();
        DWORD status = 0;
        hr = m_pTransform->ProcessOutput(0, 1, &output, &status);
        if (output.pEvents) output.pEvents->Release();
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
            m_nLatency = std::max(m_nLatency, m_nFramesIn - m_nFramesOut);
            return S_OK;
        }
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            // Settings changed the cropped size: take the new output type.
            // (This program's sinks keep one frame size, so it stops here.)
            hr = NegotiateOutput();
            if (FAILED(hr)) return hr;
            return Fail(MF_E_TRANSFORM_STREAM_CHANGE, "the output size changed in the middle of the stream");
        }
        if (FAILED(hr)) return Fail(hr, "ProcessOutput");
        // A cropped frame sits at the start of a buffer that still holds the
        // whole input image's length: give the sink the frame's own length.
        ComPtr<IMFMediaBuffer> pBuffer;
        if (SUCCEEDED(pSample->GetBufferByIndex(0, &pBuffer))) pBuffer->SetCurrentLength(m_cbOutputFrame);
        ++m_nFramesOut;
        hr = sink(pSample.Get());
        if (FAILED(hr)) return hr;
    }
}
