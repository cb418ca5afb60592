// The module whose resources (dialog templates, strings, icons) the pages
// use and whose folder holds its own help files; the DLL sets it when it
// is loaded.
#pragma once

#include <windows.h>

extern HMODULE g_hModule;
