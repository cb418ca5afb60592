#include "qksampleattributesqueue.h"

#include <new>

CQKSampleAttributesQueue::~CQKSampleAttributesQueue() {
    Clear();
    delete[] m_ppSlots;
}

bool CQKSampleAttributesQueue::ReserveOne() {
    if (m_nCount < m_nCapacity) return true;
    const size_t capacity = m_nCapacity + kBlockSize;
    CQKMFSampleAttributes** ppSlots = new (std::nothrow) CQKMFSampleAttributes*[capacity];
    if (!ppSlots) return false;
    for (size_t i = 0; i < m_nCount; ++i) ppSlots[i] = m_ppSlots[(m_nFront + i) % m_nCapacity];
    delete[] m_ppSlots;
    m_ppSlots = ppSlots;
    m_nCapacity = capacity;
    m_nFront = 0;
    return true;
}

void CQKSampleAttributesQueue::PushBack(CQKMFSampleAttributes* pRecord) {
    pRecord->AddRef();
    m_ppSlots[(m_nFront + m_nCount) % m_nCapacity] = pRecord;
    ++m_nCount;
}

CQKMFSampleAttributes* CQKSampleAttributesQueue::PopFront() {
    if (m_nCount == 0) return nullptr;
    CQKMFSampleAttributes* pRecord = m_ppSlots[m_nFront];
    m_nFront = (m_nFront + 1) % m_nCapacity;
    --m_nCount;
    return pRecord;
}

void CQKSampleAttributesQueue::Clear() {
    while (CQKMFSampleAttributes* pRecord = PopFront()) pRecord->Release();
    m_nFront = 0;
}
