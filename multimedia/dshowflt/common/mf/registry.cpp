/*
 * Writes and deletes the registry entries through which COM finds an in-process class.
 * Registration builds the key name from the class identifier, creates the class key, then opens
 * the server key through that key's handle, so the parent has to come first. The helpers turn
 * Win32 error codes into HRESULTs, and a failure ends the sequence with the entries written so far
 * left in place.
 */
#include "registry.h"

#include "uniqueregkey.h"

#include <objbase.h>

#include <cwchar>

namespace MediaFoundationSamples {

namespace {

constexpr DWORD kKeyNameChars = MAX_PATH;


HRESULT CreateKey(HKEY hParent, LPCWSTR pszName, CUniqueRegKey& key) {
    const LONG error = RegCreateKeyExW(hParent, pszName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                       key.Put(), nullptr);
    return HRESULT_FROM_WIN32(error);
}

// Stored lengths include the terminating zero.
HRESULT SetStringValue(HKEY hKey, LPCWSTR pszValueName, LPCWSTR pszData) {
    const DWORD cb = static_cast<DWORD>((wcslen(pszData) + 1) * sizeof(WCHAR));
    return HRESULT_FROM_WIN32(
        RegSetValueExW(hKey, pszValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszData), cb));
}

HRESULT SetAnsiStringValue(HKEY hKey, LPCSTR pszValueName, LPCSTR pszData) {
    // The size is in bytes: an ANSI path of 8 characters is stored as 9 bytes.
    const DWORD cb = static_cast<DWORD>(strlen(pszData) + 1);
    return HRESULT_FROM_WIN32(
        RegSetValueExA(hKey, pszValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszData), cb));
}

HRESULT ClassKeyName(REFCLSID clsid, WCHAR (&name)[kKeyNameChars]) {
    // A GUID in braces takes 38 characters, plus the terminating zero; with the 6 characters of
    // the prefix the key name comes to 44.
    WCHAR clsidText[39];
    if (StringFromGUID2(clsid, clsidText, ARRAYSIZE(clsidText)) == 0) return E_FAIL;
    const int written = swprintf(name, kKeyNameChars, L"CLSID\\%ls", clsidText);
    return written < 0 ? E_FAIL : S_OK;
}

HRESULT ModulePathAnsi(HMODULE hModule, CHAR (&path)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameA(hModule, path, MAX_PATH);
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    // A full buffer means the path may have been cut.
    if (length >= MAX_PATH) return E_FAIL;
    return S_OK;
}

}  // namespace

HRESULT RegisterObject(HMODULE hModule, REFCLSID clsid, LPCWSTR pszFriendlyName, LPCWSTR pszThreadingModel) {
    WCHAR keyName[kKeyNameChars];
    HRESULT hr = ClassKeyName(clsid, keyName);
    if (FAILED(hr)) return hr;

    CUniqueRegKey classKey;
    hr = CreateKey(HKEY_CLASSES_ROOT, keyName, classKey);
    if (FAILED(hr)) return hr;
    // A null value name addresses the key's default value.
    hr = SetStringValue(classKey.Get(), nullptr, pszFriendlyName);
    if (FAILED(hr)) return hr;

    CUniqueRegKey serverKey;
    hr = CreateKey(classKey.Get(), L"InprocServer32", serverKey);
    if (FAILED(hr)) return hr;
    CHAR modulePath[MAX_PATH];
    hr = ModulePathAnsi(hModule, modulePath);
    if (FAILED(hr)) return hr;
    hr = SetAnsiStringValue(serverKey.Get(), nullptr, modulePath);
    if (FAILED(hr)) return hr;
    return SetStringValue(serverKey.Get(), L"ThreadingModel", pszThreadingModel);
}

HRESULT UnregisterObject(REFCLSID clsid) {
    WCHAR keyName[kKeyNameChars];
    const HRESULT hr = ClassKeyName(clsid, keyName);
    if (FAILED(hr)) return hr;
    // A class that is not registered gives ERROR_FILE_NOT_FOUND as a failed HRESULT, so a second
    // call in a row does not succeed.
    return HRESULT_FROM_WIN32(RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName));
}

}  // namespace MediaFoundationSamples
