// The kernels one engine runs: one variant of each, picked once from a tier
// when the engine is configured. Every kernel that has fast variants is
// reached through here, never through a choice of its own.
#pragma once

#include "bicubickernels.h"
#include "kerneltier.h"
#include "normalsums.h"
#include "pyramidkernels.h"
#include "rotationkernels.h"
#include "searchkernels.h"
#include "warpkernels.h"

namespace vstab {

struct KernelTable {
    KernelTier tier = KernelTier::kScalar;  // the tier the kernels were chosen for
    GreyRowFn greyRow = nullptr;
    ReduceRowFn reduceRow = nullptr;
    TranslationRowFn translationRow = nullptr;
    RotationRowFn rotationRow = nullptr;
    CorrelationRowFn correlationRow = nullptr;
    RotateAndDifferentiateFn rotateAndDifferentiate = nullptr;
    WarpRowFn warpRow = nullptr;
    PlaneWarpRowFn planeWarpRow = nullptr;
    PlaneWarpRowFn pairWarpRow = nullptr;
    BicubicRowFn bicubicRow = nullptr;
    PlaneBicubicRowFn planeBicubicRow = nullptr;
    PlaneBicubicRowFn pairBicubicRow = nullptr;
    SearchCostFn searchCost = nullptr;
};

// The fastest variant of every kernel at `tier` or below; `tier` itself is
// not checked against the CPU (ActiveKernelTier() does that).
KernelTable KernelTableFor(KernelTier tier);

}  // namespace vstab
