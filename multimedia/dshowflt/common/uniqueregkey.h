// Owner of an open registry key: closes it when it goes out of scope.
#pragma once

#include <windows.h>

class CUniqueRegKey {
public:
    CUniqueRegKey() = default;
    ~CUniqueRegKey() { Reset(); }
    CUniqueRegKey(const CUniqueRegKey&) = delete;
    CUniqueRegKey& operator=(const CUniqueRegKey&) = delete;

    HKEY Get() const { return m_hKey; }
    // For the out-parameter of RegOpenKeyEx and RegCreateKeyEx; closes any key held.
    HKEY* Put() {
        Reset();
        return &m_hKey;
    }
    void Reset() {
        if (m_hKey) {
            RegCloseKey(m_hKey);
            m_hKey = nullptr;
        }
    }

private:
    HKEY m_hKey = nullptr;
};
