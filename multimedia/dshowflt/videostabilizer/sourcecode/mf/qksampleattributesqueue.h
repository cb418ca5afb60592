// First-in first-out queue of sample-attribute records, held by value. Its
// slots grow in blocks of 10 and are reused, so a steady stream allocates
// nothing per frame; growing never throws, it reports failure. Like the
// records, the queue lives under its owner's lock.
#pragma once

#include "qkmfsampleattributes.h"

#include <cstddef>
#include <memory>

class CQKSampleAttributesQueue {
public:
    static constexpr size_t kBlockSize = 10;

    CQKSampleAttributesQueue() = default;
    CQKSampleAttributesQueue(const CQKSampleAttributesQueue&) = delete;
    CQKSampleAttributesQueue& operator=(const CQKSampleAttributesQueue&) = delete;

    // Makes room for one more record; false when memory cannot be had.
    bool ReserveOne();
    // Appends a copy at the back. The room must be reserved.
    void PushBack(const CQKMFSampleAttributes& record);
    // Moves the oldest record out; false when the queue is empty.
    bool PopFront(CQKMFSampleAttributes* pRecord);
    void Clear();

    size_t Size() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

private:
    std::unique_ptr<CQKMFSampleAttributes[]> m_pSlots;
    size_t m_nCapacity = 0;
    size_t m_nFront = 0;
    size_t m_nCount = 0;
};
