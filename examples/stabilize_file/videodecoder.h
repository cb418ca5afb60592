// Decodes the first video stream of a file with the Source Reader into
// RGB24 frames with bottom-up rows: the reader converts where it can, the
// video processor (CColorConverter) where it cannot.
#pragma once

#include "colorconverter.h"

#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <string>

class CVideoDecoder {
public:
    HRESULT Open(const std::wstring& path);
    // The next frame, or a null sample at the end of the stream.
    HRESULT ReadFrame(Microsoft::WRL::ComPtr<IMFSample>& pFrame);

    UINT32 Width() const { return m_nWidth; }
    UINT32 Height() const { return m_nHeight; }
    IMFMediaType* Rgb24Type() const { return m_pRgb24Type.Get(); }
    bool UsesVideoProcessor() const { return m_bConvert; }
    // What the reader decodes to, for the report ("RGB24", "I420", ...).
    const std::string& DecodedFormat() const { return m_decodedFormat; }

private:
    HRESULT ChooseOutputType();

    Microsoft::WRL::ComPtr<IMFSourceReader> m_pReader;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pRgb24Type;
    CColorConverter m_converter;
    bool m_bConvert = false;
    UINT32 m_nWidth = 0;
    UINT32 m_nHeight = 0;
    std::string m_decodedFormat;
};
