/*
 * Leases a slot of the shared pool to run a step's bands on several threads, and falls back to a
 * plain loop on the caller while no slot is held.
 */
#include "internal/workerpool.h"

#include "enginethreads.h"
#include "internal/sharedpool.h"

#include <algorithm>

namespace vstab {

namespace {

// Bands per step that a slot's claims can count.
constexpr int kMaxBands = 0xFFFF;

}  // namespace

WorkerPool::~WorkerPool() { Stop(); }

int WorkerPool::ResolveThreadCount(int requested) {
    const int cores = UsableCores();
    if (requested <= 0) requested = AutomaticThreads(cores);
    return std::clamp(std::min(requested, cores), 1, kMaxThreads);
}

bool WorkerPool::Start(int threads) {
    Stop();
    int granted = std::clamp(std::min(threads, UsableCores()), 1, kMaxThreads);
    // One thread needs no slot: that is success if no more were asked for, failure if the cores
    // cut the request down.
    if (granted == 1) return threads <= 1;
    if (!SharedPool::Lease(m_pool, m_slot, granted)) return false;
    m_threads = granted;
    return true;
}

void WorkerPool::Stop() {
    if (m_pool) SharedPool::Return(m_pool, m_slot);
    m_pool = nullptr;
    m_slot = -1;
    m_threads = 1;
}

void WorkerPool::RunBands(int bands, BandFunction function, void* context) {
    if (!m_pool || bands <= 1 || bands > kMaxBands) {
        for (int band = 0; band < bands; ++band) function(context, band);
        return;
    }
    // The caller counts as one of the threads, so a share of 4 asks for 3 workers.
    m_pool->Run(m_slot, bands, m_threads - 1, function, context);
}

}  // namespace vstab
