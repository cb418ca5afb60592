/*
 * Picks the kernel tier from compile-time macros plus one CPU query; a function-local static
 * caches it, with thread-safe first use.
 */
#include "simd.h"

namespace vstab {
namespace {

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

}  // namespace

KernelTier BestKernelTier() {
    static const KernelTier tier = DetectTier();
    return tier;
}

}  // namespace vstab
