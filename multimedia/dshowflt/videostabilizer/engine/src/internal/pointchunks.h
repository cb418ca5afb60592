// Items of a step (the precise estimator's points) in fixed chunks whose
// boundaries do not depend on the thread count: sums of doubles taken chunk
// by chunk, then added up in chunk order, give the same bits on every
// thread count.
#pragma once

#include "rowbands.h"

#include <algorithm>

namespace vstab {

// Runs chunk(index, from, to) for the chunks of `size` items (the last one
// shorter) of items 0 .. count - 1: chunk `index` holds items index * size
// on. Chunks run in bands of at least minItems items across `pool` (the
// caller alone without one, or where the items are too few to share): each
// chunk on one thread, whole.
template <typename Task>
void RunChunks(WorkerPool* pool, int count, int size, int minItems, int maxBands, Task&& chunk) {
    const auto band = [&](int, int first, int end) {
        for (int from = first; from < end; from += size) chunk(from / size, from, std::min(from + size, end));
    };
    if (pool)
        RunAlignedRowBands(*pool, 0, count, minItems, maxBands, size, band);
    else if (count > 0)
        band(0, 0, count);
}

// The chunks of `size` items that `count` items fill.
constexpr int ChunkCount(int count, int size) { return (count + size - 1) / size; }

}  // namespace vstab
