// The engine's delay line: up to `capacity` private copies of frames, oldest
// first. All buffers are allocated up front so that pushing never allocates.
#pragma once

#include <cstddef>
#include <memory>

namespace vstab {

class FrameDelayLine {
public:
    FrameDelayLine() = default;
    ~FrameDelayLine() { Free(); }
    FrameDelayLine(const FrameDelayLine&) = delete;
    FrameDelayLine& operator=(const FrameDelayLine&) = delete;

    // Allocates `capacity` buffers of `frameSize` bytes; false when memory ran out (then empty).
    bool Allocate(int capacity, size_t frameSize);
    // Allocate, taking over the block of `previous` (left empty) when it
    // has that capacity and frame size: configuring an engine again on the
    // same frames spares its largest allocation. The allocation gate is
    // asked all the same, so that the result never depends on what the
    // engine held before.
    bool Allocate(int capacity, size_t frameSize, FrameDelayLine& previous);
    void Swap(FrameDelayLine& other);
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
    unsigned char* Buffer(int index) const { return m_pBlock.get() + static_cast<size_t>(index) * m_nSlotSize; }
    const unsigned char* Slot(int i) const { return Buffer((m_nFront + i) % m_nCapacity); }
    void SetGapsPoisoned(bool poisoned);

    // The buffers lie in one block, each in a slot of m_nSlotSize bytes: one
    // allocation per Initialize instead of one per delayed frame.
    std::unique_ptr<unsigned char[]> m_pBlock;
    size_t m_nFrameSize = 0;
    size_t m_nSlotSize = 0;
    int m_nCapacity = 0;
    int m_nFront = 0;
    int m_nCount = 0;
};

}  // namespace vstab
