// Which instruction sets the fast kernels may use. SSE2 is part of every
// x86-64 CPU; AVX2 variants are compiled as separate functions (GCC and
// Clang, mingw-w64 included) and run only where the CPU reports AVX2.
// Elsewhere only the scalar kernels exist.
#pragma once

#include "kerneltier.h"

#include <span>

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

// One implementation of a kernel and the tier it needs.
template <typename Fn>
struct KernelVariant {
    const char* name;
    KernelTier tier;
    Fn fn;
};

// The fastest variant of `tier` or below; variants are listed slowest
// first, the scalar reference leading.
template <typename Fn>
Fn ChooseVariant(std::span<const KernelVariant<Fn>> variants, KernelTier tier) {
    Fn chosen = variants.front().fn;
    for (const KernelVariant<Fn>& v : variants)
        if (v.tier <= tier) chosen = v.fn;
    return chosen;
}

}  // namespace vstab
