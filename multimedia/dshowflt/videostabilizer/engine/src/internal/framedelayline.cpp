/*
 * Holds frames in a ring of equal slots within one block, so that a full line overwrites its
 * oldest frame. m_nFront and m_nCount say which slots are in use, and PushSlot advances them.
 * Allocate must succeed with a capacity above zero before a frame is pushed.
 */
#include "framedelayline.h"

#include "engineallocation.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define VSTAB_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VSTAB_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(VSTAB_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace vstab {

namespace {

// Between two buffers of the block lies a gap of at least this many bytes,
// out of bounds under AddressSanitizer, so that a step reading or writing
// past the end of one frame is still caught as with separate allocations.
constexpr size_t kGapBytes = 64;

// Rounds up to a multiple of 64 with the gap included: 100 bytes take a slot of 192, and 128 bytes
// also 192. Zero means the size would overflow.
size_t SlotSizeFor(size_t frameSize) {
    if (frameSize > SIZE_MAX - 2 * kGapBytes) return 0;
    return (frameSize + kGapBytes + kGapBytes - 1) / kGapBytes * kGapBytes;
}

}  // namespace

bool FrameDelayLine::Allocate(int capacity, size_t frameSize) {
    Free();
    if (capacity <= 0) return capacity == 0;
    const size_t slotSize = SlotSizeFor(frameSize);
    // Dividing first keeps the product below from wrapping around to a block that is too small.
    if (slotSize == 0 || slotSize > SIZE_MAX / static_cast<size_t>(capacity)) return false;
    m_pBlock = vstab::NewArray<unsigned char>(slotSize * static_cast<size_t>(capacity));
    if (!m_pBlock) return false;
    m_nCapacity = capacity;
    m_nFrameSize = frameSize;
    m_nSlotSize = slotSize;
    SetGapsPoisoned(true);
    return true;
}

bool FrameDelayLine::Allocate(int capacity, size_t frameSize, FrameDelayLine& previous) {
    if (!previous.m_pBlock || previous.m_nCapacity != capacity || previous.m_nFrameSize != frameSize)
        return Allocate(capacity, frameSize);
    Free();
    // A refusal leaves this line empty while `previous` keeps its block.
    if (!AllocationAllowed(previous.m_nSlotSize * static_cast<size_t>(capacity))) return false;
    Swap(previous);
    Clear();
    m_nFront = 0;
    return true;
}

void FrameDelayLine::Swap(FrameDelayLine& other) {
    std::swap(m_pBlock, other.m_pBlock);
    std::swap(m_nFrameSize, other.m_nFrameSize);
    std::swap(m_nSlotSize, other.m_nSlotSize);
    std::swap(m_nCapacity, other.m_nCapacity);
    std::swap(m_nFront, other.m_nFront);
    std::swap(m_nCount, other.m_nCount);
}

void FrameDelayLine::Free() {
    // Must precede the reset, as the gaps are found through the block and its sizes.
    if (m_pBlock) SetGapsPoisoned(false);
    m_pBlock.reset();
    m_nFrameSize = 0;
    m_nSlotSize = 0;
    m_nCapacity = 0;
    m_nFront = 0;
    m_nCount = 0;
}

void FrameDelayLine::SetGapsPoisoned([[maybe_unused]] bool poisoned) {
#if defined(VSTAB_ADDRESS_SANITIZER)
    for (int i = 0; i < m_nCapacity; ++i) {
        unsigned char* gap = Buffer(i) + m_nFrameSize;
        const size_t bytes = m_nSlotSize - m_nFrameSize;
        if (poisoned)
            ASAN_POISON_MEMORY_REGION(gap, bytes);
        else
            ASAN_UNPOISON_MEMORY_REGION(gap, bytes);
    }
#endif
}

void FrameDelayLine::Push(const unsigned char* frame) { std::memcpy(PushSlot(), frame, m_nFrameSize); }

// The slot counts as queued at once, before the caller has filled it.
unsigned char* FrameDelayLine::PushSlot() {
    int slot;
    if (m_nCount < m_nCapacity) {
        slot = (m_nFront + m_nCount) % m_nCapacity;
        ++m_nCount;
    } else {
        // With 3 slots, all full and the front at 0, slot 0 is handed out and the front moves to
        // 1, which makes slot 0 the newest: (1 + 2) % 3 = 0.
        slot = m_nFront;
        m_nFront = (m_nFront + 1) % m_nCapacity;
    }
    return Buffer(slot);
}

}  // namespace vstab
