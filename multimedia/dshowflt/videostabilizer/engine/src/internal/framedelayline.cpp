#include "framedelayline.h"

#include "engineallocation.h"

#include <cstring>

namespace vstab {

bool FrameDelayLine::Allocate(int capacity, size_t frameSize) {
    Free();
    m_pBuffers = vstab::NewArray<std::unique_ptr<unsigned char[]>>(capacity);
    if (!m_pBuffers) return false;
    for (int i = 0; i < capacity; ++i) {
        m_pBuffers[i] = vstab::NewArray<unsigned char>(frameSize);
        if (!m_pBuffers[i]) {
            Free();
            return false;
        }
    }
    m_nCapacity = capacity;
    m_nFrameSize = frameSize;
    return true;
}

void FrameDelayLine::Free() {
    m_pBuffers.reset();
    m_nFrameSize = 0;
    m_nCapacity = 0;
    m_nFront = 0;
    m_nCount = 0;
}

void FrameDelayLine::Push(const unsigned char* frame) { std::memcpy(PushSlot(), frame, m_nFrameSize); }

unsigned char* FrameDelayLine::PushSlot() {
    int slot;
    if (m_nCount < m_nCapacity) {
        slot = (m_nFront + m_nCount) % m_nCapacity;
        ++m_nCount;
    } else {
        slot = m_nFront;
        m_nFront = (m_nFront + 1) % m_nCapacity;
    }
    return m_pBuffers[slot].get();
}

}  // namespace vstab
