#include "rawframefile.h"

#include "mediasamples.h"

#include <mferror.h>
#include <wrl/client.h>

#include <cstring>

using Microsoft::WRL::ComPtr;

CRawFrameFile::~CRawFrameFile() {
    if (m_file) std::fclose(m_file);
}

HRESULT CRawFrameFile::Open(const std::wstring& path, IMFMediaType* pRgb24Type) {
    HRESULT hr = ReadFrameSize(pRgb24Type, m_nWidth, m_nHeight);
    if (FAILED(hr)) return hr;
    m_picture.resize(3 * static_cast<size_t>(m_nWidth) * m_nHeight);
    m_file = _wfopen(path.c_str(), L"wb");
    return m_file ? S_OK : HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
}

HRESULT CRawFrameFile::Write(IMFSample* pFrame) {
    ComPtr<IMFMediaBuffer> pBuffer;
    HRESULT hr = pFrame->ConvertToContiguousBuffer(&pBuffer);
    if (FAILED(hr)) return hr;
    BYTE* pData = nullptr;
    DWORD cbCurrent = 0;
    hr = pBuffer->Lock(&pData, nullptr, &cbCurrent);
    if (FAILED(hr)) return hr;
    const DWORD pitch = Rgb24Pitch(m_nWidth);
    const size_t rowBytes = 3 * static_cast<size_t>(m_nWidth);
    if (cbCurrent < pitch * m_nHeight) {
        pBuffer->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    for (UINT32 y = 0; y < m_nHeight; ++y)
        std::memcpy(&m_picture[y * rowBytes], pData + static_cast<size_t>(m_nHeight - 1 - y) * pitch, rowBytes);
    pBuffer->Unlock();
    return std::fwrite(m_picture.data(), 1, m_picture.size(), m_file) == m_picture.size()
               ? S_OK
               : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

HRESULT CRawFrameFile::Finish() {
    const int result = std::fclose(m_file);
    m_file = nullptr;
    return result == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

std::string CRawFrameFile::Description() const {
    return "raw BGR24 frames, " + std::to_string(m_nWidth) + "x" + std::to_string(m_nHeight);
}
