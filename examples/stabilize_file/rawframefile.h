// Writes RGB24 samples (bottom-up rows, padded pitch) as raw BGR24 frames:
// top-down rows, no padding, one frame after the other.
#pragma once

#include "frameoutput.h"

#include <cstdio>
#include <vector>

class CRawFrameFile : public IFrameOutput {
public:
    ~CRawFrameFile() override;
    HRESULT Open(const std::wstring& path, IMFMediaType* pRgb24Type) override;
    HRESULT Write(IMFSample* pFrame) override;
    HRESULT Finish() override;
    std::string Description() const override;

private:
    std::FILE* m_file = nullptr;
    UINT32 m_nWidth = 0;
    UINT32 m_nHeight = 0;
    std::vector<unsigned char> m_picture;
};
