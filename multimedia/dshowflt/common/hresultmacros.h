// Early-return helpers for HRESULT code: every failure leaves the function
// with its own code, and nothing has to be cleaned up by hand (owners do it).
// The QMF_ prefix keeps them apart from WIL's macros of the same idea.
#pragma once

#include <windows.h>

#define QMF_RETURN_IF_FAILED(expr)                \
    do {                                          \
        const HRESULT hrReturnIfFailed_ = (expr); \
        if (FAILED(hrReturnIfFailed_)) {          \
            return hrReturnIfFailed_;             \
        }                                         \
    } while (0)

#define QMF_RETURN_HR_IF(hr, condition) \
    do {                                \
        if (condition) {                \
            return (hr);                \
        }                               \
    } while (0)

#define QMF_RETURN_HR_IF_NULL(hr, ptr) QMF_RETURN_HR_IF((hr), (ptr) == nullptr)
