/*
 * Keeps the records in a ring whose next free slot is (front + count) % capacity. ReserveOne must
 * succeed before PushBack: on a full ring that slot is the oldest record, and with no slots the
 * modulo divides by 0.
 */
#include "qksampleattributesqueue.h"

#include <new>
#include <utility>

bool CQKSampleAttributesQueue::ReserveOne() {
    if (m_nCount < m_nCapacity) return true;
    const size_t capacity = m_nCapacity + kBlockSize;
    std::unique_ptr<CQKMFSampleAttributes[]> pSlots(new (std::nothrow) CQKMFSampleAttributes[capacity]);
    if (!pSlots) return false;
    // Copies oldest first, which unrolls a wrapped ring: with front 7 of 10, slots 7 to 9 become 0
    // to 2 and slot 0 becomes 3.
    for (size_t i = 0; i < m_nCount; ++i) pSlots[i] = m_pSlots[(m_nFront + i) % m_nCapacity];
    m_pSlots = std::move(pSlots);
    m_nCapacity = capacity;
    m_nFront = 0;
    return true;
}

void CQKSampleAttributesQueue::PushBack(const CQKMFSampleAttributes& record) {
    m_pSlots[(m_nFront + m_nCount) % m_nCapacity] = record;
    ++m_nCount;
}

bool CQKSampleAttributesQueue::PopFront(CQKMFSampleAttributes* pRecord) {
    if (m_nCount == 0) return false;
    *pRecord = m_pSlots[m_nFront];
    m_nFront = (m_nFront + 1) % m_nCapacity;
    --m_nCount;
    return true;
}

void CQKSampleAttributesQueue::Clear() {
    m_nCount = 0;
    m_nFront = 0;
}
