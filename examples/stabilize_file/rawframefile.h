// Writes frames as ffmpeg's rawvideo holds them, one after the other: RGB24
// and RGB32 samples (bottom-up rows unless the stride is positive, padded
// pitch) as top-down BGR24 and BGRA rows without padding, the YUV formats
// (top-down, unpadded planes) as they are.
#pragma once

#include "frameoutput.h"

#include <cstdio>
#include <string>
#include <vector>

class CRawFrameFile : public IFrameOutput {
public:
    ~CRawFrameFile() override;
    HRESULT Open(const std::wstring& path, IMFMediaType* pType) override;
    HRESULT Write(IMFSample* pFrame) override;
    HRESULT Finish() override;
    std::string Description() const override;

private:
    std::FILE* m_file = nullptr;
    UINT32 m_nWidth = 0;
    UINT32 m_nHeight = 0;
    std::string m_format;
    DWORD m_cbFrame = 0;       // the bytes Write reads from each sample
    DWORD m_cbRgbPixel = 0;    // 3 or 4 for RGB, 0 for the YUV formats
    bool m_bBottomUp = false;  // RGB rows stored last first
    std::vector<unsigned char> m_picture;
};
