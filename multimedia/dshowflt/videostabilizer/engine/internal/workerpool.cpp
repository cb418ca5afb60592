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

namespace {

constexpr uint64_t Claims(uint32_t generation, int bands, int next) {
    return uint64_t{generation} << 32 | static_cast<uint64_t>(bands) << 16 | static_cast<uint64_t>(next);
}
constexpr uint32_t ClaimGeneration(uint64_t claims) { return static_cast<uint32_t>(claims >> 32); }
constexpr int ClaimBands(uint64_t claims) { return static_cast<int>((claims >> 16) & 0xFFFF); }
constexpr int ClaimNext(uint64_t claims) { return static_cast<int>(claims & 0xFFFF); }

// Bands per step that the claims can count.
constexpr int kMaxBands = 0xFFFF;

}  // namespace

void WorkerPool::RunBands(int bands, BandFunction function, void* context) {
    if (m_workerCount == 0 || bands <= 1 || bands > kMaxBands) {
        for (int band = 0; band < bands; ++band) function(context, band);
        return;
    }
    const uint64_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    m_function = function;
    m_context = context;
    m_finishedBands.store(0, std::memory_order_relaxed);
    // The release publishes the step to every thread that claims a band of it.
    m_claims.store(Claims(static_cast<uint32_t>(generation), bands, 0), std::memory_order_release);
    m_generation.store(generation, std::memory_order_release);
    Publish();

    RunAvailableBands(static_cast<uint32_t>(generation));
    for (int done = m_finishedBands.load(std::memory_order_acquire); done != bands;)
        done = WaitForChange(m_finishedBands, done);
}

void WorkerPool::RunAvailableBands(uint32_t generation) {
    uint64_t claims = m_claims.load(std::memory_order_acquire);
    for (;;) {
        if (ClaimGeneration(claims) != generation) return;
        const int band = ClaimNext(claims), bands = ClaimBands(claims);
        if (band >= bands) return;
        if (!m_claims.compare_exchange_weak(claims, claims + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
            continue;
        m_function(m_context, band);
        // The release hands the band's results to the caller; the last band
        // wakes it if it sleeps.
        if (m_finishedBands.fetch_add(1, std::memory_order_acq_rel) == bands - 1) Publish();
        claims = m_claims.load(std::memory_order_acquire);
    }
}

void WorkerPool::WorkerLoop(uint64_t seen) {
    for (;;) {
        seen = WaitForChange(m_generation, seen);
        if (m_stopping.load(std::memory_order_acquire)) return;
        RunAvailableBands(static_cast<uint32_t>(seen));
    }
}

}  // namespace vstab
