// The rows of one step of a frame split into consecutive bands for the
// worker pool.
#pragma once

#include "workerpool.h"

#include <algorithm>
#include <cstdint>

namespace vstab {

// Bands per thread of a step: threads that finish early take the bands of
// one that the system runs late.
constexpr int kBandsPerThread = WorkerPool::kDefaultBandsPerThread;
// The classic mode's steps: a frame has ten to twenty of them, and each
// waits for its last band, which a thread that the system preempts (another
// process on the core) holds up; with more bands the other threads take
// more of the step meanwhile. Four bands a thread halved that wait. The
// rotation model's steps (milliseconds each) take eight, for two more
// rotated border rows a band.
constexpr int kFineBandsPerThread = 4;
constexpr int kRotationBandsPerThread = 8;
// The most bands a step is split into on `threads` threads.
constexpr int MaxRowBands(int threads, int bandsPerThread = kBandsPerThread) {
    return threads > 1 ? bandsPerThread * threads : 1;
}
// The most bands any pool splits a step into.
constexpr int kMostRowBands = MaxRowBands(WorkerPool::kMaxThreads, kRotationBandsPerThread);

// How many bands rows of a step are split into: MaxRowBands of the pool, at
// most maxBands (the bands of scratch the step has), and none shorter than
// minRows, so that a small level stays on one thread where waking the others
// would cost more than they save.
inline int RowBandCount(const WorkerPool& pool, int rows, int minRows, int maxBands) {
    return std::max(1, std::min({rows / minRows, maxBands, MaxRowBands(pool.Threads(), pool.BandsPerThread())}));
}

// The first row of band `band` of `bands` over rows first .. end - 1.
inline int RowBandStart(int first, int end, int bands, int band) {
    return first + static_cast<int>(int64_t{end - first} * band / bands);
}

// Runs task(band, from, to) for the bands of rows first .. end - 1: the
// bands are consecutive, in band order, and together cover every row once;
// every boundary between two bands lies on a multiple of `align` rows
// (counted from row 0), for steps whose rows come in groups that one band
// must write whole (the chroma row of two 4:2:0 luma rows, the rolling
// shutter's bands of rows that share one correction). Which thread runs a
// band varies: a band writes only its own rows and its own scratch (band
// index), and its results depend on its rows alone.
template <typename Task>
void RunAlignedRowBands(WorkerPool& pool, int first, int end, int minRows, int maxBands, int align, Task&& task) {
    const int rows = end - first;
    if (rows <= 0) return;
    const int bands = RowBandCount(pool, rows, minRows, maxBands);
    if (bands == 1) {
        task(0, first, end);
        return;
    }
    const auto start = [&](int band) {
        if (band == 0) return first;
        if (band == bands) return end;
        return std::max(first, RowBandStart(first, end, bands, band) / align * align);
    };
    pool.Run(bands, [&](int band) { task(band, start(band), start(band + 1)); });
}

// RunAlignedRowBands for rows without groups.
template <typename Task>
void RunRowBands(WorkerPool& pool, int first, int end, int minRows, int maxBands, Task&& task) {
    RunAlignedRowBands(pool, first, end, minRows, maxBands, 1, task);
}

}  // namespace vstab
