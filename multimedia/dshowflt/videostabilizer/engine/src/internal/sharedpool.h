// The process's worker threads, shared by every engine (see workerpool.h).
//
// A pool is created for the first lease, with UsableCores() - 1 workers (at
// most WorkerPool::kMaxThreads - 1), and retired once it has had no lease
// for kLinger (an engine configured again returns its lease and takes a new
// one at once, which must not end and start every worker): a worker that
// has slept that long without a lease retires it, the others are woken, see
// that it retires, and end on their own; the last of its references (leases
// and workers) frees it. Nothing waits for a
// worker, so a lease may be returned anywhere, also under a DLL's loader
// lock. On Windows each worker holds a reference to the module that contains
// this code and ends with FreeLibraryAndExitThread, so the module stays
// loaded until its last worker is gone.
//
// Each lease owns one job slot. A step publishes its bands in the slot,
// posts as many wake tickets as it wants helpers, runs bands itself and then
// waits for the bands that workers took. Waits spin briefly (adaptively, by
// time), then sleep (futex on Linux, a semaphore on Windows, an atomic wait
// for the caller).
#pragma once

#include "internal/workerpool.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vstab {

// Where a thread sleeps until a word changes: a futex on Linux, a
// semaphore on Windows (a ring that finds no sleeper leaves a spurious wake
// behind, which the sleeper's loop takes as such), an atomic wait elsewhere.
class Doorbell {
public:
    Doorbell();
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    bool IsReady() const;
    // Sleeps unless `word` differs from `old`; may return early, and
    // returns after `timeout` at the latest when it is given.
    void Sleep(std::atomic<int>& word, int old);
    void Sleep(std::atomic<int>& word, int old, std::chrono::milliseconds timeout);
    // Wakes up to `count` threads sleeping on `word`.
    void Ring(std::atomic<int>& word, int count);

private:
    void* m_semaphore = nullptr;  // Windows only
};

// Wake tickets for sleeping workers: Post(n) lets n waiters through.
class WakeTickets {
public:
    bool IsReady() const { return m_bell.IsReady(); }
    void Post(int count);
    bool TryTake();
    // Takes a ticket: spins up to `spin`, then sleeps until one is posted.
    // While `idle` is set it gives up after sleeping `linger` without one:
    // false. `waited` is how long it waited.
    bool Take(std::chrono::steady_clock::duration spin, const std::atomic<bool>& idle,
              std::chrono::milliseconds linger, std::chrono::steady_clock::duration& waited);
    // Wakes every sleeper without a ticket, so that it looks at `idle` again.
    void WakeAll(int count) { m_bell.Ring(m_tickets, count); }

private:
    std::atomic<int> m_tickets{0};
    std::atomic<int> m_sleepers{0};
    Doorbell m_bell;
};

class SharedPool {
public:
    // A lease on the current pool (created if there is none) with a slot of
    // its own; false when the process has one usable core, or no pool or
    // slot could be had. `threads` is the count it may use, lowered to the
    // pool's workers + 1.
    static bool Lease(SharedPool*& pool, int& slot, int& threads);
    static void Return(SharedPool* pool, int slot);
    static int LiveWorkers();
    static void EndIdle();

    void Run(int slot, int bands, int helpers, WorkerPool::BandFunction function, void* context);

    // Leases one pool can hold at a time; more engines than this run alone.
    static constexpr int kMaxSlots = 256;
    // How long a pool without a lease keeps its workers.
    static constexpr std::chrono::milliseconds kLinger{100};

private:
    struct alignas(64) JobSlot {
        // The step's generation (high 32 bits), its band count (16 bits)
        // and the next band to hand out (low 16 bits): a band is claimed
        // for one step only.
        std::atomic<uint64_t> claims{0};
        WorkerPool::BandFunction function = nullptr;
        void* context = nullptr;
        std::atomic<int> finished{0};
        std::atomic<int> joined{0};  // workers that ran a band of the step
        std::atomic<bool> callerSleeping{false};
        Doorbell bell;
        uint32_t generation = 0;  // the owner's
        bool leased = false;      // under the process lock
    };

    explicit SharedPool(int workers) : m_workers(workers) {}
    ~SharedPool() = default;

    bool StartWorkers();
    static void WorkerMain(SharedPool* pool);
    void WorkerLoop();
    // Retires the pool if it is still without a lease; true if it is retired.
    bool RetireIfIdle();
    void RetireIfIdleLocked();
    // Runs bands of any slot's step until none is left; true if it ran one.
    bool HelpAll();
    bool RunAvailableBands(JobSlot& slot, bool helper);
    void Unref();

    const int m_workers;
    std::atomic<int> m_refs{0};
    std::atomic<bool> m_retired{false};
    std::atomic<bool> m_idle{false};  // no lease, under the process lock
    std::atomic<int> m_slotEnd{0};  // slots 0 .. m_slotEnd - 1 may be in use
    WakeTickets m_wake;
    JobSlot m_slots[kMaxSlots];
};

}  // namespace vstab
