/*
 * Carries four items from one Media Foundation sample to another; each read's HRESULT gates the
 * matching write, so an item absent on the input is not written as 0.
 */
#include "qkmfsampleattributes.h"

#include <mfapi.h>

// Replaces all four results, so a reused record keeps none from an earlier frame.
void CQKMFSampleAttributes::CaptureFrom(IMFSample* pSample) {
    m_hrTime = pSample->GetSampleTime(&m_hnsTime);
    m_hrDuration = pSample->GetSampleDuration(&m_hnsDuration);
    m_hrDiscontinuity = pSample->GetUINT32(MFSampleExtension_Discontinuity, &m_nDiscontinuity);
    m_hrCleanPoint = pSample->GetUINT32(MFSampleExtension_CleanPoint, &m_nCleanPoint);
}

void CQKMFSampleAttributes::ApplyTo(IMFSample* pSample) const {
    if (SUCCEEDED(m_hrTime)) pSample->SetSampleTime(m_hnsTime);
    if (SUCCEEDED(m_hrDuration)) pSample->SetSampleDuration(m_hnsDuration);
    if (SUCCEEDED(m_hrDiscontinuity)) pSample->SetUINT32(MFSampleExtension_Discontinuity, m_nDiscontinuity);
    if (SUCCEEDED(m_hrCleanPoint)) pSample->SetUINT32(MFSampleExtension_CleanPoint, m_nCleanPoint);
}
