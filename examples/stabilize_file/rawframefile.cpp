/*
 * Appends each frame's pixels to a plain file with no headers between them. Opening works out from
 * the media type how many bytes a frame has and whether its rows need reordering, and each write
 * relies on those values, so the type must not change in between. RGB frames go through a reused
 * picture buffer, while YUV frames are written straight from the locked sample.
 */
#include "rawframefile.h"

#include "mediasamples.h"

#include <mfapi.h>
#include <mferror.h>
#include <wrl/client.h>

#include <cstring>

using Microsoft::WRL::ComPtr;

CRawFrameFile::~CRawFrameFile() {
    // Closes the file when a run ends before Finish, which otherwise sets the pointer to null.
    if (m_file) std::fclose(m_file);
}

HRESULT CRawFrameFile::Open(const std::wstring& path, IMFMediaType* pType) {
    HRESULT hr = ReadFrameSize(pType, m_nWidth, m_nHeight);
    if (FAILED(hr)) return hr;
    GUID subtype = GUID_NULL;
    hr = pType->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) return hr;
    m_cbFrame = FrameBytes(pType);
    if (m_cbFrame == 0) return MF_E_INVALIDMEDIATYPE;
    m_format = subtype == MFVideoFormat_RGB24   ? "BGR24"
               : subtype == MFVideoFormat_RGB32 ? "BGRA"
                                                : SubtypeName(subtype);
    if (IsRgb(subtype)) {
        m_cbRgbPixel = subtype == MFVideoFormat_RGB24 ? 3 : 4;
        // RGB without a stride, or with a negative one, is bottom-up.
        const INT32 stride = static_cast<INT32>(MFGetAttributeUINT32(pType, MF_MT_DEFAULT_STRIDE, 0));
        m_bBottomUp = stride <= 0;
        m_picture.resize(m_cbRgbPixel * static_cast<size_t>(m_nWidth) * m_nHeight);
    }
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
    // Too short a sample is refused before any read past its end; of a longer one, only the first
    // m_cbFrame bytes are used.
    if (cbCurrent < m_cbFrame) {
        pBuffer->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    const unsigned char* pPicture = pData;
    size_t cbPicture = m_cbFrame;
    if (m_cbRgbPixel) {
        // Rows padded to 4 bytes, in either order, to packed top-down rows.
        const size_t rowBytes = m_cbRgbPixel * static_cast<size_t>(m_nWidth);
        // Exact, as FrameBytes is pitch times height, and the height is not zero because Open
        // refuses a frame of 0 bytes. RGB24 at 5x4: 64 / 4 = 16, with 15 bytes copied per row.
        const size_t pitch = m_cbFrame / m_nHeight;
        for (UINT32 y = 0; y < m_nHeight; ++y) {
            // With 4 bottom-up rows, output row 0 comes from stored row 3.
            const UINT32 stored = m_bBottomUp ? m_nHeight - 1 - y : y;
            std::memcpy(&m_picture[y * rowBytes], pData + stored * pitch, rowBytes);
        }
        pPicture = m_picture.data();
        cbPicture = m_picture.size();
    }
    const bool written = std::fwrite(pPicture, 1, cbPicture, m_file) == cbPicture;
    // Not before fwrite, which for YUV reads directly from the locked memory.
    pBuffer->Unlock();
    return written ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

HRESULT CRawFrameFile::Finish() {
    // Closing flushes what is still buffered, so a late write error shows up only here.
    const int result = std::fclose(m_file);
    m_file = nullptr;
    return result == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

std::string CRawFrameFile::Description() const {
    return "raw " + m_format + " frames, " + std::to_string(m_nWidth) + "x" + std::to_string(m_nHeight);
}
