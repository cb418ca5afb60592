/*
 * Reads single attributes from the held media type. Each getter answers a null output pointer with
 * E_POINTER and an empty holder with E_UNEXPECTED, and otherwise passes on the result of the
 * attribute read.
 */
#include "mediatype.h"

namespace MediaFoundationSamples {

HRESULT MediaType::GetMajorType(GUID* pGuid) const {
    if (!pGuid) return E_POINTER;
    if (!m_pType) return E_UNEXPECTED;
    return m_pType->GetGUID(MF_MT_MAJOR_TYPE, pGuid);
}

HRESULT MediaType::GetSubType(GUID* pGuid) const {
    if (!pGuid) return E_POINTER;
    if (!m_pType) return E_UNEXPECTED;
    return m_pType->GetGUID(MF_MT_SUBTYPE, pGuid);
}

HRESULT VideoType::GetFrameDimensions(UINT32* pWidth, UINT32* pHeight) const {
    if (!pWidth || !pHeight) return E_POINTER;
    if (!m_pType) return E_UNEXPECTED;
    // Read into a local first, so that a failure leaves the caller's width and height untouched.
    UINT64 packed = 0;
    const HRESULT hr = m_pType->GetUINT64(MF_MT_FRAME_SIZE, &packed);
    if (FAILED(hr)) return hr;
    *pWidth = static_cast<UINT32>(packed >> 32);
    *pHeight = static_cast<UINT32>(packed);
    return S_OK;
}

HRESULT VideoType::GetSampleSize(UINT32* pSize) const {
    if (!pSize) return E_POINTER;
    if (!m_pType) return E_UNEXPECTED;
    return m_pType->GetUINT32(MF_MT_SAMPLE_SIZE, pSize);
}

}  // namespace MediaFoundationSamples
