// The engine's delay line: up to `capacity` private copies of frames, oldest
// first. All buffers are allocated up front so that pushing never allocates.
#pragma once

#include <cstddef>
#include <memory>

namespace vstab {

class FrameDelayLine {
public:
    // Allocates `capacity` buffers of `frameSize` bytes; false when memory ran out (then empty).
    bool Allocate(int capacity, size_t frameSize);
    void Free();
    // Forgets every queued frame; the buffers stay allocated.
    void Clear() { m_nCount = 0; }

    int Count() const { return m_nCount; }
    int Capacity() const { return m_nCapacity; }
    bool IsFull() const { return m_nCount == m_nCapacity; }
    // Copies `frame` in at the back; when full, the oldest buffer is reused.
    void Push(const unsigned char* frame);
    // The buffer at the back, for the caller to fill with a frame: Push
    // without the copy.
    unsigned char* PushSlot();
    const unsigned char* Oldest() const { return Slot(0); }
    const unsigned char* Newest() const { return Slot(m_nCount - 1); }

private:
    const unsigned char* Slot(int i) const { return m_pBuffers[(m_nFront + i) % m_nCapacity].get(); }

    std::unique_ptr<std::unique_ptr<unsigned char[]>[]> m_pBuffers;
    size_t m_nFrameSize = 0;
    int m_nCapacity = 0;
    int m_nFront = 0;
    int m_nCount = 0;
};

}  // namespace vstab
