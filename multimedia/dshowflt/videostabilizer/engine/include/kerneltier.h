// The instruction-set tiers of the engine's kernel variants, and the limit
// that keeps an engine below the best tier the CPU runs (for tests, and for
// comparing tiers on one machine), in the manner of dav1d's CPU flags mask.
//
// An engine picks its kernels once, in Initialize, from ActiveKernelTier():
// the best tier of this CPU, lowered by the environment variable
// QMVSTAB_CPU=scalar|sse2|avx2 (read once; other values are ignored) and by
// SetKernelTierLimit. Neither ever raises the tier above what the CPU has.
// All tiers give bit-identical output.
#pragma once

namespace vstab {

// Slowest first; every tier includes the ones before it.
enum class KernelTier { kScalar, kSse2, kAvx2 };

// The best tier this CPU and this build run, determined once.
KernelTier BestKernelTier();

// The tier Initialize chooses from: the best tier, limited by QMVSTAB_CPU
// and by SetKernelTierLimit.
KernelTier ActiveKernelTier();

// Limits the tiers of engines initialized from now on, process-wide;
// returns the previous limit. KernelTier::kAvx2 (the highest) removes the limit.
KernelTier SetKernelTierLimit(KernelTier limit);

// "scalar", "sse2", "avx2".
const char* KernelTierName(KernelTier tier);
// The tier of a name above; false for any other text (or null).
bool ParseKernelTier(const char* name, KernelTier* tier);

}  // namespace vstab
