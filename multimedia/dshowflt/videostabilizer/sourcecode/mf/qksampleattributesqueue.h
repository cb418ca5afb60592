// First-in first-out queue of sample-attribute records. Its slots grow in
// blocks of 10 and are reused; growing never throws, it reports failure.
// Like the records, the queue lives under its owner's lock.
#pragma once

#include "qkmfsampleattributes.h"

#include <cstddef>

class CQKSampleAttributesQueue {
public:
    static constexpr size_t kBlockSize = 10;

    CQKSampleAttributesQueue() = default;
    ~CQKSampleAttributesQueue();
    CQKSampleAttributesQueue(const CQKSampleAttributesQueue&) = delete;
    CQKSampleAttributesQueue& operator=(const CQKSampleAttributesQueue&) = delete;

    // Makes room for one more record; false when memory cannot be had.
    bool ReserveOne();
    // Appends at the back, taking a reference. The room must be reserved.
    void PushBack(CQKMFSampleAttributes* pRecord);
    // Removes the oldest record and hands its reference to the caller; null
    // when the queue is empty.
    CQKMFSampleAttributes* PopFront();
    // Releases every record.
    void Clear();

    size_t Size() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

private:
    CQKMFSampleAttributes** m_ppSlots = nullptr;
    size_t m_nCapacity = 0;
    size_t m_nFront = 0;
    size_t m_nCount = 0;
};
