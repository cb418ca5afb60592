#include "internal/sharedpool.h"

#include "enginethreads.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#define VSTAB_CPU_RELAX() _mm_pause()
#else
#define VSTAB_CPU_RELAX() std::this_thread::yield()
#endif

namespace vstab {

namespace {

using Clock = std::chrono::steady_clock;

// A worker spins between steps at most this long before it sleeps, and at
// least the shortest: the steps of one frame follow each other within
// microseconds, while the gap between frames (the caller's own work) is
// worth a sleep. Each worker adapts between the two to the waits it sees.
constexpr Clock::duration kShortestSpin = std::chrono::microseconds(2);
constexpr Clock::duration kLongestSpin = std::chrono::microseconds(1000);
// The caller waits only for bands that workers are already running.
constexpr Clock::duration kCallerSpin = std::chrono::microseconds(200);

// Spins until done() or `limit` has passed; the clock is read every few
// turns, as reading it costs more than a turn.
template <typename Done>
bool SpinUntil(Done done, Clock::duration limit) {
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
        for (int turn = 0; turn < 16; ++turn) {
            if (done()) return true;
            VSTAB_CPU_RELAX();
        }
        if (Clock::now() >= end) return done();
    }
}

// The process's pool and its lease count, under the process lock.
std::mutex& ProcessLock() {
    static std::mutex* lock = new std::mutex;  // never destroyed: workers may outlive static destructors
    return *lock;
}
SharedPool* g_current = nullptr;
int g_leases = 0;
std::atomic<int> g_liveWorkers{0};

constexpr uint64_t Claims(uint32_t generation, int bands, int next) {
    return uint64_t{generation} << 32 | static_cast<uint64_t>(bands) << 16 | static_cast<uint64_t>(next);
}
constexpr int ClaimBands(uint64_t claims) { return static_cast<int>((claims >> 16) & 0xFFFF); }
constexpr int ClaimNext(uint64_t claims) { return static_cast<int>(claims & 0xFFFF); }

}  // namespace

// ---- Doorbell ---------------------------------------------------------------

#if defined(_WIN32)
Doorbell::Doorbell() : m_semaphore(CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)) {}
Doorbell::~Doorbell() {
    if (m_semaphore) CloseHandle(m_semaphore);
}
bool Doorbell::IsReady() const { return m_semaphore != nullptr; }
void Doorbell::Sleep(std::atomic<int>& word, int old) {
    if (word.load() == old) WaitForSingleObject(m_semaphore, INFINITE);
}
void Doorbell::Sleep(std::atomic<int>& word, int old, std::chrono::milliseconds timeout) {
    if (word.load() == old) WaitForSingleObject(m_semaphore, static_cast<DWORD>(timeout.count()));
}
void Doorbell::Ring(std::atomic<int>&, int count) { ReleaseSemaphore(m_semaphore, count, nullptr); }
#elif defined(__linux__)
Doorbell::Doorbell() = default;
Doorbell::~Doorbell() = default;
bool Doorbell::IsReady() const { return true; }
void Doorbell::Sleep(std::atomic<int>& word, int old) {
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}
void Doorbell::Sleep(std::atomic<int>& word, int old, std::chrono::milliseconds timeout) {
    const timespec relative = {static_cast<time_t>(timeout.count() / 1000),
                               static_cast<long>(timeout.count() % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, old, &relative, nullptr, 0);
}
void Doorbell::Ring(std::atomic<int>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
#else
Doorbell::Doorbell() = default;
Doorbell::~Doorbell() = default;
bool Doorbell::IsReady() const { return true; }
void Doorbell::Sleep(std::atomic<int>& word, int old) { word.wait(old); }
void Doorbell::Sleep(std::atomic<int>& word, int old, std::chrono::milliseconds timeout) {
    if (word.load() == old) std::this_thread::sleep_for(timeout);
}
void Doorbell::Ring(std::atomic<int>& word, int) { word.notify_all(); }
#endif

// ---- WakeTickets ------------------------------------------------------------

// Sleepers are counted before they look at the tickets a last time, and
// Post counts them after adding its tickets (both sequentially consistent):
// a ticket posted while a worker goes to sleep either is seen by it or rings.
void WakeTickets::Post(int count) {
    if (count <= 0) return;
    m_tickets.fetch_add(count);
    const int sleepers = m_sleepers.load();
    if (sleepers > 0) m_bell.Ring(m_tickets, std::min(count, sleepers));
}

bool WakeTickets::TryTake() {
    for (int tickets = m_tickets.load(std::memory_order_relaxed); tickets > 0;)
        if (m_tickets.compare_exchange_weak(tickets, tickets - 1, std::memory_order_acquire)) return true;
    return false;
}

bool WakeTickets::Take(Clock::duration spin, const std::atomic<bool>& idle, std::chrono::milliseconds linger,
                       Clock::duration& waited) {
    const Clock::time_point start = Clock::now();
    if (SpinUntil([&] { return TryTake(); }, spin)) {
        waited = Clock::now() - start;
        return true;
    }
    for (Clock::time_point idleSince = Clock::time_point::max();;) {
        const bool lingering = idle.load();
        if (!lingering) idleSince = Clock::time_point::max();
        if (lingering && idleSince == Clock::time_point::max()) idleSince = Clock::now();
        if (lingering && Clock::now() - idleSince >= linger) return false;
        m_sleepers.fetch_add(1);
        if (!TryTake()) lingering ? m_bell.Sleep(m_tickets, 0, linger) : m_bell.Sleep(m_tickets, 0);
        m_sleepers.fetch_sub(1);
        if (TryTake()) {
            waited = Clock::now() - start;
            return true;
        }
    }
}

// ---- leases -----------------------------------------------------------------

bool SharedPool::Lease(SharedPool*& pool, int& slot, int& threads) {
    std::lock_guard<std::mutex> lock(ProcessLock());
    if (!g_current) {
        const int workers = std::min(UsableCores(), WorkerPool::kMaxThreads) - 1;
        if (workers <= 0) return false;
        SharedPool* created = new (std::nothrow) SharedPool(workers);
        if (!created) return false;
        if (!created->m_wake.IsReady() || !created->StartWorkers()) {
            // Workers that did start end at once and free it with the last.
            created->m_retired.store(true);
            created->m_wake.Post(created->m_workers);
            created->Unref();
            return false;
        }
        g_current = created;
    }
    SharedPool& current = *g_current;
    current.m_idle.store(false);
    for (int i = 0; i < kMaxSlots; ++i) {
        JobSlot& candidate = current.m_slots[i];
        if (candidate.leased || !candidate.bell.IsReady()) continue;
        candidate.leased = true;
        current.m_slotEnd.store(std::max(current.m_slotEnd.load(), i + 1));
        current.m_refs.fetch_add(1);
        ++g_leases;
        pool = &current;
        slot = i;
        threads = std::min(threads, current.m_workers + 1);
        return true;
    }
    return false;
}

void SharedPool::Return(SharedPool* pool, int slot) {
    {
        std::lock_guard<std::mutex> lock(ProcessLock());
        pool->m_slots[slot].leased = false;
        if (--g_leases == 0) {
            // The workers linger, then retire the pool (WorkerLoop); the
            // sleeping ones are woken to start counting.
            pool->m_idle.store(true);
            pool->m_wake.WakeAll(pool->m_workers);
        }
    }
    pool->Unref();
}

int SharedPool::LiveWorkers() { return g_liveWorkers.load(); }

int LiveWorkerThreads() { return SharedPool::LiveWorkers(); }

void SharedPool::Unref() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// ---- workers ----------------------------------------------------------------

#if defined(_WIN32)
namespace {

// Each worker holds a reference to this module, taken by the thread that
// starts it, and drops it as it ends: a FreeLibrary meanwhile leaves the
// code loaded until the worker has left it.
DWORD WINAPI WindowsWorkerEntry(void* context) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&WindowsWorkerEntry), &self);
    auto* start = static_cast<std::pair<void (*)(SharedPool*), SharedPool*>*>(context);
    const auto [main, pool] = *start;
    delete start;
    main(pool);
    FreeLibraryAndExitThread(self, 0);
}

}  // namespace
#endif

bool SharedPool::StartWorkers() {
    for (int i = 0; i < m_workers; ++i) {
        m_refs.fetch_add(1);
        g_liveWorkers.fetch_add(1);
#if defined(_WIN32)
        HMODULE self = nullptr;
        auto* start = new (std::nothrow) std::pair<void (*)(SharedPool*), SharedPool*>(&SharedPool::WorkerMain, this);
        HANDLE thread = nullptr;
        if (start && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                        reinterpret_cast<LPCWSTR>(&WindowsWorkerEntry), &self)) {
            thread = CreateThread(nullptr, 0, WindowsWorkerEntry, start, 0, nullptr);
            if (!thread) FreeLibrary(self);
        }
        if (thread) {
            CloseHandle(thread);
            continue;
        }
        delete start;
#else
        try {
            std::thread(&SharedPool::WorkerMain, this).detach();
            continue;
        } catch (const std::system_error&) {
        }
#endif
        g_liveWorkers.fetch_sub(1);
        m_refs.fetch_sub(1);
        return false;
    }
    return true;
}

void SharedPool::WorkerMain(SharedPool* pool) {
    pool->WorkerLoop();
    pool->Unref();
    g_liveWorkers.fetch_sub(1);
}

bool SharedPool::RetireIfIdle() {
    std::lock_guard<std::mutex> lock(ProcessLock());
    RetireIfIdleLocked();
    return m_retired.load();
}

void SharedPool::RetireIfIdleLocked() {
    if (!m_retired.load() && m_idle.load() && g_current == this) {
        g_current = nullptr;
        m_retired.store(true);
        m_wake.Post(m_workers);
    }
}

void SharedPool::EndIdle() {
    std::lock_guard<std::mutex> lock(ProcessLock());
    if (g_current) g_current->RetireIfIdleLocked();
}

void EndIdleWorkers() { SharedPool::EndIdle(); }

void SharedPool::WorkerLoop() {
    Clock::duration spin = kLongestSpin;
    for (;;) {
        Clock::duration waited{};
        if (!m_wake.Take(spin, m_idle, kLinger, waited)) {
            if (RetireIfIdle()) return;
            continue;
        }
        if (m_retired.load()) return;
        // A wait that a slightly longer spin would have caught stretches the
        // spin; a long one (the gap between frames) shortens it.
        spin = waited <= 2 * kLongestSpin ? std::min(kLongestSpin, std::max(spin, waited + waited / 2))
                                          : std::max(kShortestSpin, spin / 2);
        while (HelpAll()) {
        }
    }
}

bool SharedPool::HelpAll() {
    bool ran = false;
    const int end = m_slotEnd.load(std::memory_order_acquire);
    for (int i = 0; i < end; ++i) ran |= RunAvailableBands(m_slots[i], true);
    return ran;
}

bool SharedPool::RunAvailableBands(JobSlot& slot, bool helper) {
    bool ran = false;
    uint64_t claims = slot.claims.load(std::memory_order_acquire);
    for (;;) {
        const int band = ClaimNext(claims), bands = ClaimBands(claims);
        if (band >= bands) return ran;
        if (!slot.claims.compare_exchange_weak(claims, claims + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
            continue;
        // The claim succeeded for this generation, so its caller waits for
        // this band and its function and context stay as published.
        if (helper && !ran) slot.joined.fetch_add(1, std::memory_order_relaxed);
        slot.function(slot.context, band);
        ran = true;
        // The last band wakes the caller if it sleeps (a sequentially
        // consistent pair with the caller's flag).
        if (slot.finished.fetch_add(1) == bands - 1 && slot.callerSleeping.load()) slot.bell.Ring(slot.finished, 1);
        claims = slot.claims.load(std::memory_order_acquire);
    }
}

// ---- steps ------------------------------------------------------------------

void SharedPool::Run(int slotIndex, int bands, int helpers, WorkerPool::BandFunction function, void* context) {
    JobSlot& slot = m_slots[slotIndex];
    const uint32_t generation = ++slot.generation;
    slot.function = function;
    slot.context = context;
    slot.finished.store(0, std::memory_order_relaxed);
    slot.joined.store(0, std::memory_order_relaxed);
    // The release publishes the step to every thread that claims a band of it.
    slot.claims.store(Claims(generation, bands, 0), std::memory_order_release);
    const int wanted = std::min({helpers, bands - 1, m_workers});
    m_wake.Post(wanted);

    RunAvailableBands(slot, false);
    const auto done = [&] { return slot.finished.load(std::memory_order_acquire) == bands; };
    if (!SpinUntil(done, kCallerSpin)) {
        slot.callerSleeping.store(true);
        for (int finished = slot.finished.load(); finished != bands; finished = slot.finished.load())
            slot.bell.Sleep(slot.finished, finished);
        slot.callerSleeping.store(false);
    }
    // Tickets for helpers that did not come are taken back, so that no
    // worker wakes for a step that is over; one taken back from another
    // engine's step costs that step a helper, not a band.
    for (int spare = wanted - slot.joined.load(std::memory_order_relaxed); spare > 0; --spare)
        if (!m_wake.TryTake()) break;
}

}  // namespace vstab
