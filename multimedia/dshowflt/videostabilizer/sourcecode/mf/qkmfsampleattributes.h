// The timing and flags of one input frame, kept while the frame is inside
// the stabilization engine and put on the output frame that shows it. A plain
// value: the transform's queue holds the records themselves.
#pragma once

#include <mfobjects.h>

class CQKMFSampleAttributes {
public:
    // Reads time, duration, discontinuity and clean point, keeping each
    // value with the result of its read.
    void CaptureFrom(IMFSample* pSample);
    // Writes the items whose read succeeded, in the same order; the results
    // of the writes are ignored.
    void ApplyTo(IMFSample* pSample) const;

    LONGLONG Time() const { return m_hnsTime; }
    LONGLONG Duration() const { return m_hnsDuration; }

private:
    HRESULT m_hrTime = E_FAIL;
    HRESULT m_hrDuration = E_FAIL;
    HRESULT m_hrDiscontinuity = E_FAIL;
    HRESULT m_hrCleanPoint = E_FAIL;
    LONGLONG m_hnsTime = 0;
    LONGLONG m_hnsDuration = 0;
    UINT32 m_nDiscontinuity = 0;
    UINT32 m_nCleanPoint = 0;
};
