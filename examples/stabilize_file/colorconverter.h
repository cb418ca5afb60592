// The platform's video processor MFT (CLSID_VideoProcessorMFT) converting
// decoded YUV frames (I420, NV12, ...) to RGB24 with bottom-up rows, for
// Source Readers that cannot convert to RGB24 themselves.
#pragma once

#include <mftransform.h>
#include <wrl/client.h>

class CColorConverter {
public:
    HRESULT Create(IMFMediaType* pInputType, IMFMediaType* pRgb24Type);
    // One frame in, one frame out (the video processor holds nothing back).
    HRESULT Convert(IMFSample* pInput, Microsoft::WRL::ComPtr<IMFSample>& pOutput);

private:
    Microsoft::WRL::ComPtr<IMFTransform> m_pProcessor;
    UINT32 m_nWidth = 0;
    UINT32 m_nHeight = 0;
    DWORD m_cbOutput = 0;
    bool m_bProvidesSamples = false;
};
