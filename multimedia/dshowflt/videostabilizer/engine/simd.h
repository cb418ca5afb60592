// Which instruction sets the fast kernels may use, and the run-time check
// that picks them. SSE2 is part of every x86-64 CPU; AVX2 variants are
// compiled as separate functions (GCC and Clang, mingw-w64 included) and run
// only where the CPU reports AVX2. Elsewhere only the scalar kernels exist.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define VSTAB_HAVE_SSE2 1
#include <emmintrin.h>
#endif

#if defined(VSTAB_HAVE_SSE2) && (defined(__GNUC__) || defined(__clang__))
#define VSTAB_HAVE_AVX2 1
#include <immintrin.h>
#define VSTAB_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace vstab {

// The instruction sets of the kernel variants, slowest first.
enum class KernelTier { kScalar, kSse2, kAvx2 };

// The best tier this CPU runs, determined once.
KernelTier BestKernelTier();

}  // namespace vstab

#include <span>

namespace vstab {

// One implementation of a kernel and the tier it needs.
template <typename Fn>
struct KernelVariant {
    const char* name;
    KernelTier tier;
    Fn fn;
};

// The fastest variant this CPU runs; variants are listed slowest first, the
// scalar reference leading.
template <typename Fn>
Fn ChooseVariant(std::span<const KernelVariant<Fn>> variants) {
    Fn chosen = variants.front().fn;
    for (const KernelVariant<Fn>& v : variants)
        if (v.tier <= BestKernelTier()) chosen = v.fn;
    return chosen;
}

}  // namespace vstab
