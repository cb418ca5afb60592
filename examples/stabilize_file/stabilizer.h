// The QMFVStabilize transform as a host drives it: created from the
// registration (MFTEnumEx in the video-effect category) or straight from its
// DLL, configured through IQMFVStabilize, fed samples in a format it takes, drained at the
// end of the stream.
#pragma once

#include "options.h"

#include <mftransform.h>
#include <wrl/client.h>

#include <functional>
#include <string>

class CStabilizer {
public:
    using FrameSink = std::function<HRESULT(IMFSample*)>;

    CStabilizer() = default;
    ~CStabilizer();
    CStabilizer(const CStabilizer&) = delete;
    CStabilizer& operator=(const CStabilizer&) = delete;

    // From `dllPath` with DllGetClassObject, or, when it is empty, the
    // registered transform found with MFTEnumEx.
    HRESULT Create(const std::wstring& dllPath);
    HRESULT ApplySettings(const Options& options);
    // `pInputType` in, the output type the transform offers out;
    // MF_E_INVALIDMEDIATYPE where the transform does not take the type.
    HRESULT SetTypes(IMFMediaType* pInputType);
    IMFMediaType* OutputType() const { return m_pOutputType.Get(); }

    // One frame in; every frame the transform has ready goes to `sink`.
    HRESULT Process(IMFSample* pFrame, const FrameSink& sink);
    // End of stream: the frames the transform still holds go to `sink`.
    HRESULT Drain(const FrameSink& sink);

    int FramesIn() const { return m_nFramesIn; }
    int FramesOut() const { return m_nFramesOut; }
    int Latency() const { return m_nLatency; }
    const std::string& LastError() const { return m_lastError; }

private:
    HRESULT CreateFromRegistration();
    HRESULT CreateFromDll(const std::wstring& dllPath);
    HRESULT NegotiateOutput();
    HRESULT PullOutputs(const FrameSink& sink);
    HRESULT Fail(HRESULT hr, const std::string& what);

    HMODULE m_hDll = nullptr;  // released after the transform
    Microsoft::WRL::ComPtr<IMFTransform> m_pTransform;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pOutputType;
    DWORD m_cbOutputSample = 0;
    DWORD m_cbOutputFrame = 0;
    int m_nFramesIn = 0;
    int m_nFramesOut = 0;
    int m_nLatency = 0;  // most frames held at once
    std::string m_lastError;
};
