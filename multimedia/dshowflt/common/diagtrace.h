// Diagnostics trace: lines for the debugger, only in debug builds and only
// while switched on. No behaviour depends on it.
#pragma once

#include <windows.h>

#include <atomic>

namespace qdebug {

inline std::atomic<bool>& DiagTraceSwitch() {
    static std::atomic<bool> enabled{false};
    return enabled;
}

inline void SetDiagTraceEnabled(bool enabled) { DiagTraceSwitch() = enabled; }

inline void DiagTrace([[maybe_unused]] const wchar_t* line) {
#ifndef NDEBUG
    if (DiagTraceSwitch()) OutputDebugStringW(line);
#endif
}

}  // namespace qdebug
