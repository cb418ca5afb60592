// The COM server behind the DLL's exports: the class table, the factories,
// the unload test, and self-registration of the classes, the transform
// categories and the type library.
#pragma once

#include <windows.h>

namespace comserver {

// The version of the type library in the module (QMFVStabilizeLib): 1.1
// added IQMFVStabilize2, 1.2 IQMFVStabilize3. Clients that ask
// LoadRegTypeLib for 1.0 or 1.1 get it too.
inline constexpr WORD kTypeLibMajorVersion = 1;
inline constexpr WORD kTypeLibMinorVersion = 2;

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT CanUnloadNow();
// `hModule` is the DLL whose path is registered and whose type library
// resource is loaded.
HRESULT RegisterServer(HMODULE hModule);
HRESULT UnregisterServer();

// Registers the type library that is a resource of `hModule`, for its path.
// A failure is shown to the user (through the function below) and changes
// nothing else.
void RegisterTypeLibrary(HMODULE hModule);

// How a failure to register the type library reaches the user. Tests put a
// recorder here: a message box blocks until someone closes it.
typedef int(WINAPI* MessageBoxFn)(HWND hWnd, LPCWSTR pszText, LPCWSTR pszCaption, UINT uType);
// Null restores MessageBoxW.
void SetMessageBoxFunction(MessageBoxFn pfn);

}  // namespace comserver
