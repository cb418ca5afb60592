// The DLL's own module handle, recorded when the DLL is loaded.
#pragma once

#include <windows.h>

extern HMODULE g_hModule;
