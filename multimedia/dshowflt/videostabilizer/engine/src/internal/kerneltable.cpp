/*
 * Builds the engine's kernel table by asking each kernel's own variant list for one entry under
 * the same tier limit.
 */
#include "kerneltable.h"

namespace vstab {

KernelTable KernelTableFor(KernelTier tier) {
    KernelTable t;
    // Records the tier asked for, even where a kernel has no variant there and gets a lower one.
    t.tier = tier;
    t.greyRow = ChooseVariant(GreyRowVariants(), tier);
    t.reduceRow = ChooseVariant(ReduceRowVariants(), tier);
    t.translationRow = ChooseVariant(TranslationRowVariants(), tier);
    t.correlationRow = ChooseVariant(CorrelationRowVariants(), tier);
    t.rotationRow = ChooseVariant(RotationRowVariants(), tier);
    t.rotateAndDifferentiate = ChooseVariant(RotateAndDifferentiateVariants(), tier);
    t.warpRow = ChooseVariant(WarpRowVariants(), tier);
    t.planeWarpRow = ChooseVariant(PlaneWarpRowVariants(), tier);
    // Shares its function type with planeWarpRow, so the compiler can't catch the two being
    // swapped.
    t.pairWarpRow = ChooseVariant(PairWarpRowVariants(), tier);
    t.planeBicubicRow = ChooseVariant(PlaneBicubicRowVariants(), tier);
    t.pairBicubicRow = ChooseVariant(PairBicubicRowVariants(), tier);
    t.bicubicRow = ChooseVariant(BicubicRowVariants(), tier);
    t.searchCost = ChooseVariant(SearchCostVariants(), tier);
    return t;
}

}  // namespace vstab
