// Owns the array of activation objects MFTEnumEx returns: releases each
// object and frees the array.
#pragma once

#include <mfapi.h>
#include <mfobjects.h>
#include <objbase.h>

class CActivateArray {
public:
    CActivateArray() = default;
    CActivateArray(const CActivateArray&) = delete;
    CActivateArray& operator=(const CActivateArray&) = delete;
    ~CActivateArray() {
        for (UINT32 i = 0; i < m_count; ++i) m_ppActivate[i]->Release();
        CoTaskMemFree(m_ppActivate);
    }
    IMFActivate*** Put() { return &m_ppActivate; }
    UINT32* PutCount() { return &m_count; }
    UINT32 Count() const { return m_count; }
    IMFActivate* At(UINT32 i) const { return m_ppActivate[i]; }

private:
    IMFActivate** m_ppActivate = nullptr;
    UINT32 m_count = 0;
};
