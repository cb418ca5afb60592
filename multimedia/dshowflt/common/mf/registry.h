// Registration of one in-process COM class under HKEY_CLASSES_ROOT\CLSID.
#pragma once

#include <windows.h>

namespace MediaFoundationSamples {

// Writes CLSID\{clsid} (default value: the friendly name) and its
// InprocServer32 subkey (default value: the path of `hModule`, value
// ThreadingModel). Stops at the first error and returns it.
HRESULT RegisterObject(HMODULE hModule, REFCLSID clsid, LPCWSTR pszFriendlyName, LPCWSTR pszThreadingModel);

// Deletes CLSID\{clsid} with all its subkeys.
HRESULT UnregisterObject(REFCLSID clsid);

}  // namespace MediaFoundationSamples
