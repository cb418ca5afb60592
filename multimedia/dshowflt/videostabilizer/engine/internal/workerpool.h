// A fixed set of worker threads that run the bands of one step of a frame
// together with the calling thread.
//
// Threads start in Start and stop in Stop (or the destructor); running a step
// allocates nothing and starts no thread. Bands are handed out through one
// atomic counter, so which thread runs a band changes from run to run: a
// band's work must depend only on its index, and bands must not write where
// another band reads or writes.
#pragma once

#include "enginesettings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace vstab {

class WorkerPool {
public:
    // The most threads an engine uses: beyond this the steps are memory-bound.
    static constexpr int kMaxThreads = EngineSettings::kMaxThreads;

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The thread count a setting asks for: 0 means the machine's cores, at
    // most kMaxThreads; other values are limited to 1 ... kMaxThreads.
    static int ResolveThreadCount(int requested);

    // Runs steps on `threads` threads (the caller and threads - 1 workers)
    // from now on; stops the workers of an earlier Start first. False, with
    // no worker left running, if memory or a thread cannot be had.
    bool Start(int threads);
    // Stops and joins the workers; steps then run on the caller alone.
    void Stop();
    int Threads() const { return m_workerCount + 1; }

    // Runs task(band) for every band 0 ... bands - 1 across the pool and
    // returns when all of them are done.
    template <typename Task>
    void Run(int bands, Task&& task) {
        using TaskType = std::remove_reference_t<Task>;
        RunBands(
            bands, [](void* context, int band) { (*static_cast<TaskType*>(context))(band); },
            const_cast<void*>(static_cast<const void*>(&task)));
    }

private:
    using BandFunction = void (*)(void* context, int band);

    void RunBands(int bands, BandFunction function, void* context);
    // Claims and runs bands of the step of generation `generation` until
    // none is left; a thread that comes late to a step claims nothing.
    void RunAvailableBands(uint32_t generation);
    void WorkerLoop(uint64_t generation);
    // Waits until `value` differs from `old`: spins first, then sleeps on
    // m_changed. Every change that a thread may sleep on goes through Publish.
    template <typename T>
    T WaitForChange(const std::atomic<T>& value, T old);
    void Publish();

    std::unique_ptr<std::thread[]> m_workers;
    int m_workerCount = 0;

    // The current step, published by raising m_generation. m_claims packs
    // the step's generation (high 32 bits), its band count (16 bits) and the
    // next band to hand out (low 16 bits), so that a band is claimed for one
    // step only. The caller waits for the step's bands to finish, never for
    // workers that found nothing left: a worker the system has not scheduled
    // holds no step up.
    BandFunction m_function = nullptr;
    void* m_context = nullptr;
    std::atomic<uint64_t> m_claims{0};
    std::atomic<int> m_finishedBands{0};
    std::atomic<uint64_t> m_generation{0};
    std::atomic<bool> m_stopping{false};
    std::mutex m_sleepMutex;
    std::condition_variable m_changed;
};

}  // namespace vstab
