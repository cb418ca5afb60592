// Decodes the first video stream of a file with the Source Reader: in the
// decoder's own format where it is one the transform takes (NV12, I420,
// YUY2, ...), fed to it as it is; otherwise, or where the transform refuses
// the type, as RGB24 frames with bottom-up rows, converted by the reader
// where it can and by the video processor (CColorConverter) where it cannot.
#pragma once

#include "colorconverter.h"

#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <string>

class CVideoDecoder {
public:
    HRESULT Open(const std::wstring& path);
    // The frames from now on as RGB24 (FrameType() becomes RGB24).
    HRESULT ConvertToRgb24();
    // The next frame, or a null sample at the end of the stream.
    HRESULT ReadFrame(Microsoft::WRL::ComPtr<IMFSample>& pFrame);

    UINT32 Width() const { return m_nWidth; }
    UINT32 Height() const { return m_nHeight; }
    // The type of the frames ReadFrame gives.
    IMFMediaType* FrameType() const { return m_pFrameType.Get(); }
    bool IsRgb24() const { return m_pFrameType.Get() == m_pRgb24Type.Get(); }
    bool UsesVideoProcessor() const { return m_bConvert; }
    // What the reader decodes to, for the report ("RGB24", "I420", ...).
    const std::string& DecodedFormat() const { return m_decodedFormat; }

private:
    HRESULT RequestSubtype(const GUID& subtype);
    HRESULT ChooseDecodedType(const GUID& nativeSubtype);

    Microsoft::WRL::ComPtr<IMFSourceReader> m_pReader;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pRgb24Type;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pFrameType;
    CColorConverter m_converter;
    bool m_bConvert = false;
    UINT32 m_nWidth = 0;
    UINT32 m_nHeight = 0;
    std::string m_decodedFormat;
};
