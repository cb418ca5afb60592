/*
 * Picks the instruction-set tier of the engine's kernels. The active tier is the lowest of three
 * bounds: what the processor offers, what QMVSTAB_CPU names and a limit set at run time. The first
 * two are worked out once and kept, while the limit is an atomic read again at each query.
 */
#include "kerneltier.h"

#include "internal/simd.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vstab {
namespace {

constexpr KernelTier kHighestTier = KernelTier::kAvx2;

// AVX2 needs both the build flag and a run-time check; SSE2 rests on the build flag alone.
KernelTier DetectTier() {
#if defined(VSTAB_HAVE_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return KernelTier::kAvx2;
#endif
#if defined(VSTAB_HAVE_SSE2)
    return KernelTier::kSse2;
#else
    return KernelTier::kScalar;
#endif
}

// QMVSTAB_CPU, or the highest tier when it is unset or names no tier.
KernelTier EnvironmentLimit() {
    KernelTier tier = kHighestTier;
    if (!ParseKernelTier(std::getenv("QMVSTAB_CPU"), &tier)) return kHighestTier;
    return tier;
}

std::atomic<KernelTier> g_limit{kHighestTier};

}  // namespace

KernelTier BestKernelTier() {
    static const KernelTier tier = DetectTier();
    return tier;
}

KernelTier ActiveKernelTier() {
    static const KernelTier environment = EnvironmentLimit();
    return std::min({BestKernelTier(), environment, g_limit.load()});
}

// Returns the limit it replaces, so that a caller can put it back.
KernelTier SetKernelTierLimit(KernelTier limit) { return g_limit.exchange(limit); }

const char* KernelTierName(KernelTier tier) {
    switch (tier) {
        case KernelTier::kScalar: return "scalar";
        case KernelTier::kSse2: return "sse2";
        case KernelTier::kAvx2: return "avx2";
    }
    return "unknown";
}

bool ParseKernelTier(const char* name, KernelTier* tier) {
    if (!name) return false;
    for (KernelTier t : {KernelTier::kScalar, KernelTier::kSse2, KernelTier::kAvx2}) {
        if (std::strcmp(name, KernelTierName(t)) == 0) {
            *tier = t;
            return true;
        }
    }
    return false;
}

}  // namespace vstab
