#include "internal/workerpool.h"

#include "engineallocation.h"

#include <algorithm>
#include <new>
#include <system_error>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#define VSTAB_CPU_RELAX() _mm_pause()
#else
#define VSTAB_CPU_RELAX() std::this_thread::yield()
#endif

namespace vstab {

namespace {

// A step of a frame takes tens of microseconds to a few milliseconds, and the
// next one follows at once: spinning this long before sleeping avoids a
// wake-up per step while frames flow, and costs nothing once they stop.
constexpr int kSpinsBeforeSleep = 20000;

}  // namespace

template <typename T>
T WorkerPool::WaitForChange(const std::atomic<T>& value, T old) {
    for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
        const T now = value.load(std::memory_order_acquire);
        if (now != old) return now;
        VSTAB_CPU_RELAX();
    }
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    m_changed.wait(lock, [&] { return value.load(std::memory_order_acquire) != old; });
    return value.load(std::memory_order_acquire);
}

// Taking the mutex after the change, before notifying, means a thread that
// saw the old value under the mutex is already asleep and gets the notice.
void WorkerPool::Publish() {
    { std::lock_guard<std::mutex> lock(m_sleepMutex); }
    m_changed.notify_all();
}

WorkerPool::~WorkerPool() { Stop(); }

int WorkerPool::ResolveThreadCount(int requested) {
    if (requested <= 0) requested = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(requested, 1, kMaxThreads);
}

bool WorkerPool::Start(int threads) {
    Stop();
    const int workers = std::clamp(threads, 1, kMaxThreads) - 1;
    if (workers == 0) return true;
    // Through the engine's allocation gate, so that a test can refuse it.
    m_workers = NewArray<std::thread>(static_cast<size_t>(workers));
    if (!m_workers) return false;
    m_stopping.store(false);
    // Read before any worker starts: a worker that started after the first
    // step was published must still take part in it.
    const uint64_t generation = m_generation.load();
    for (; m_workerCount < workers; ++m_workerCount) {
        try {
            m_workers[m_workerCount] = std::thread(&WorkerPool::WorkerLoop, this, generation);
        } catch (const std::system_error&) {
            Stop();
            return false;
        }
    }
    return true;
}

void WorkerPool::Stop() {
    if (m_workers) {
        m_stopping.store(true, std::memory_order_release);
        m_generation.fetch_add(1, std::memory_order_acq_rel);
        Publish();
        for (int i = 0; i < m_workerCount; ++i) m_workers[i].join();
    }
    m_workers.reset();
    m_workerCount = 0;
}

void WorkerPool::RunBands(int bands, BandFunction function, void* context) {
    if (m_workerCount == 0 || bands <= 1) {
        for (int band = 0; band < bands; ++band) function(context, band);
        return;
    }
    m_function = function;
    m_context = context;
    m_bands = bands;
    m_nextBand.store(0, std::memory_order_relaxed);
    m_unfinishedWorkers.store(m_workerCount, std::memory_order_relaxed);
    // The release publishes the step to every worker that sees the new generation.
    m_generation.fetch_add(1, std::memory_order_release);
    Publish();

    RunAvailableBands();
    for (int left = m_unfinishedWorkers.load(std::memory_order_acquire); left != 0;)
        left = WaitForChange(m_unfinishedWorkers, left);
}

void WorkerPool::RunAvailableBands() {
    for (int band = m_nextBand.fetch_add(1, std::memory_order_relaxed); band < m_bands;
         band = m_nextBand.fetch_add(1, std::memory_order_relaxed))
        m_function(m_context, band);
}

void WorkerPool::WorkerLoop(uint64_t seen) {
    for (;;) {
        seen = WaitForChange(m_generation, seen);
        if (m_stopping.load(std::memory_order_acquire)) return;
        RunAvailableBands();
        // The release hands this worker's results to the caller.
        if (m_unfinishedWorkers.fetch_sub(1, std::memory_order_acq_rel) == 1) Publish();
    }
}

}  // namespace vstab
