// An engine's share of the process's worker threads: the bands of one step
// of a frame run on the calling thread and on workers of the shared pool.
//
// All engines of a process share one pool (sharedpool.*): it starts with the
// first engine that asks for more than one thread, has at most the usable
// cores minus one workers, and its workers end on their own (nobody waits
// for them) a tenth of a second after the last such engine is gone. Running a step allocates nothing
// and starts no thread. Bands are handed out through one atomic counter, so
// which thread runs a band changes from run to run: a band's work must depend
// only on its index, and bands must not write where another band reads or
// writes.
#pragma once

#include "enginesettings.h"

#include <type_traits>

namespace vstab {

class SharedPool;

class WorkerPool {
public:
    // The most threads an engine uses: beyond this the steps are memory-bound.
    static constexpr int kMaxThreads = EngineSettings::kMaxThreads;

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The thread count a setting asks for, limited to the usable cores: 0
    // means AutomaticThreads, other values are limited to 1 ... kMaxThreads.
    static int ResolveThreadCount(int requested);
    // The count 0 stands for: every usable core (at most kMaxThreads) from
    // three on, one below. With two cores the second is the host's (its
    // decoder, encoder or user interface) and sharing frames across both
    // measured slower than one thread on a busy machine.
    static constexpr int AutomaticThreads(int usableCores) {
        return usableCores >= 3 ? (usableCores < kMaxThreads ? usableCores : kMaxThreads) : 1;
    }

    // Runs steps on up to `threads` threads (the caller and workers of the
    // shared pool, never more than the usable cores) from now on. False when
    // no worker can be had (one usable core, no memory or thread for the
    // pool, every slot taken): steps then run on the caller alone.
    bool Start(int threads);
    // Steps run on the caller alone from now on; waits for no thread.
    void Stop();
    // The threads a step may run on: the bands it is split into follow it.
    int Threads() const { return m_threads; }

    // Bands a step is split into per thread (rowbands.h): more bands make
    // the wait for the last one shorter and cost each band's own start.
    static constexpr int kDefaultBandsPerThread = 2;
    int BandsPerThread() const { return m_bandsPerThread; }
    void SetBandsPerThread(int bands) { m_bandsPerThread = bands < 1 ? 1 : bands; }

    // Runs task(band) for every band 0 ... bands - 1 across the pool and
    // returns when all of them are done.
    template <typename Task>
    void Run(int bands, Task&& task) {
        using TaskType = std::remove_reference_t<Task>;
        RunBands(
            bands, [](void* context, int band) { (*static_cast<TaskType*>(context))(band); },
            const_cast<void*>(static_cast<const void*>(&task)));
    }

    using BandFunction = void (*)(void* context, int band);

private:
    void RunBands(int bands, BandFunction function, void* context);

    SharedPool* m_pool = nullptr;
    int m_slot = -1;
    int m_threads = 1;
    int m_bandsPerThread = kDefaultBandsPerThread;
};

}  // namespace vstab
