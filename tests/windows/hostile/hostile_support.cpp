/*
 * Implements a media buffer that counts its references, its locks and the live objects of its
 * class, two small helpers for samples, and a checker of frame order. The checker must be told of
 * events in the order they happen: inputs, requests for more input, outputs, and last the end of
 * the drain. It keeps the first violation only, and a frame that breaks a rule does not move its
 * counters.
 */
#include "hostile_support.h"

#include <algorithm>

namespace hostile {

CountingBuffer::CountingBuffer(DWORD cbMax, DWORD cbCurrent) : m_data(cbMax), m_cbCurrent(cbCurrent) { ++s_nAlive; }

CountingBuffer::~CountingBuffer() { --s_nAlive; }

STDMETHODIMP CountingBuffer::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IMFMediaBuffer) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = static_cast<IMFMediaBuffer*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CountingBuffer::AddRef() { return ++m_nRefCount; }

STDMETHODIMP_(ULONG) CountingBuffer::Release() {
    // Kept in a local because the members are gone after delete.
    const ULONG count = --m_nRefCount;
    if (count == 0) delete this;
    return count;
}

STDMETHODIMP CountingBuffer::Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) {
    if (!ppbBuffer) return E_POINTER;
    ++m_nLocks;
    *ppbBuffer = m_data.data();
    if (pcbMaxLength) *pcbMaxLength = static_cast<DWORD>(m_data.size());
    if (pcbCurrentLength) *pcbCurrentLength = m_cbCurrent;
    return S_OK;
}

STDMETHODIMP CountingBuffer::Unlock() {
    // An Unlock without a Lock is refused and leaves the count at 0, so it cannot hide a lock left
    // open.
    if (m_nLocks == 0) return E_UNEXPECTED;
    --m_nLocks;
    return S_OK;
}

STDMETHODIMP CountingBuffer::GetCurrentLength(DWORD* pcbCurrentLength) {
    if (!pcbCurrentLength) return E_POINTER;
    *pcbCurrentLength = m_cbCurrent;
    return S_OK;
}

STDMETHODIMP CountingBuffer::SetCurrentLength(DWORD cbCurrentLength) {
    if (cbCurrentLength > m_data.size()) return E_INVALIDARG;
    m_cbCurrent = cbCurrentLength;
    return S_OK;
}

STDMETHODIMP CountingBuffer::GetMaxLength(DWORD* pcbMaxLength) {
    if (!pcbMaxLength) return E_POINTER;
    *pcbMaxLength = static_cast<DWORD>(m_data.size());
    return S_OK;
}

ComPtr<IMFSample> SampleOf(std::vector<IMFMediaBuffer*> buffers) {
    ComPtr<IMFSample> pSample;
    if (FAILED(MFCreateSample(&pSample))) return nullptr;
    for (IMFMediaBuffer* pBuffer : buffers) pSample->AddBuffer(pBuffer);
    return pSample;
}

LONGLONG TimeOf(IMFSample* pSample) {
    // Stays -1 if the sample has no time stamp.
    LONGLONG time = -1;
    pSample->GetSampleTime(&time);
    return time;
}

void StreamChecker::Fail(const std::string& text) {
    if (m_violation.empty()) m_violation = text;
}

void StreamChecker::NeedMoreInput() {
    // Keeps the first request of a row: the refill starts with the input that was last in at that
    // moment.
    if (m_refillStart < 0) m_refillStart = m_lastInput;
}

void StreamChecker::Output(LONGLONG frame, bool draining) {
    const std::string where = "frame " + std::to_string(frame) + " (next expected " + std::to_string(m_nextExpected) +
                              ", last input " + std::to_string(m_lastInput) + "): ";
    if (frame < m_nextExpected) return Fail(where + "out twice or out of order");
    if (frame > m_lastInput) return Fail(where + "never went in");
    // Example: frame 5 is expected and more input was asked for after frame 10. Frame 10 may come
    // next and adds 5 to m_lost; frame 8 is a violation.
    const bool afterRefill = m_refillStart >= 0 && frame >= m_refillStart;
    const bool passedThrough = !draining && frame == m_lastInput;
    if (frame != m_nextExpected && !afterRefill && !passedThrough)
        return Fail(where + "frames lost where none is discarded");
    m_lost += frame - m_nextExpected;
    m_nextExpected = frame + 1;
    m_refillStart = -1;
    ++m_produced;
}

void StreamChecker::EndOfDrain() {
    // Also holds for an empty stream, where 0 is expected and the last input is -1.
    if (m_nextExpected != m_lastInput + 1)
        Fail("the drain ended at frame " + std::to_string(m_nextExpected) + ", the last input was " +
             std::to_string(m_lastInput));
}

}  // namespace hostile
