// The platform calls that the transform and its settings depend on, made
// through one table so that tests can make each of them fail. The table holds
// the real functions until a test replaces an entry; every module (the DLL, a
// test program linking the server code) has a table of its own.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfobjects.h>
#include <objbase.h>

namespace platformseam {

struct PlatformFunctions {
    HRESULT(STDAPICALLTYPE* CreateMediaType)(IMFMediaType** ppType);
    HRESULT(STDAPICALLTYPE* CreateAttributes)(IMFAttributes** ppAttributes, UINT32 cInitialSize);
    LPVOID(STDAPICALLTYPE* TaskMemAlloc)(SIZE_T cb);
    HRESULT (*ContiguousBuffer)(IMFSample* pSample, IMFMediaBuffer** ppBuffer);
    HRESULT (*LockBuffer)(IMFMediaBuffer* pBuffer, BYTE** ppData, DWORD* pcbMax, DWORD* pcbCurrent);
    LSTATUS(APIENTRY* RegOpenKeyEx)(HKEY hKey, LPCWSTR pszSubKey, DWORD options, REGSAM sam, PHKEY phResult);
    LSTATUS(APIENTRY* RegQueryValueEx)(HKEY hKey, LPCWSTR pszName, LPDWORD pReserved, LPDWORD pType, LPBYTE pData,
                                       LPDWORD pcbData);
    LSTATUS(APIENTRY* RegCreateKeyEx)(HKEY hKey, LPCWSTR pszSubKey, DWORD reserved, LPWSTR pszClass, DWORD options,
                                      REGSAM sam, const LPSECURITY_ATTRIBUTES pSecurity, PHKEY phResult,
                                      LPDWORD pdwDisposition);
    LSTATUS(APIENTRY* RegSetValueEx)(HKEY hKey, LPCWSTR pszName, DWORD reserved, DWORD type, const BYTE* pData,
                                     DWORD cbData);
};

inline HRESULT RealContiguousBuffer(IMFSample* pSample, IMFMediaBuffer** ppBuffer) {
    return pSample->ConvertToContiguousBuffer(ppBuffer);
}

inline HRESULT RealLockBuffer(IMFMediaBuffer* pBuffer, BYTE** ppData, DWORD* pcbMax, DWORD* pcbCurrent) {
    return pBuffer->Lock(ppData, pcbMax, pcbCurrent);
}

inline PlatformFunctions RealPlatform() {
    return {MFCreateMediaType, MFCreateAttributes, CoTaskMemAlloc,   RealContiguousBuffer, RealLockBuffer,
            RegOpenKeyExW,     RegQueryValueExW,   RegCreateKeyExW, RegSetValueExW};
}

// The table in use; tests assign entries and restore RealPlatform() after.
inline PlatformFunctions& Platform() {
    static PlatformFunctions table = RealPlatform();
    return table;
}

}  // namespace platformseam
