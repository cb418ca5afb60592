// The DLL's module handle: set by DllMain, read by registration and by the
// pages for their resources. Test programs that link the server code set it
// to the module whose resources they use.
#include "dllmain.h"

HMODULE g_hModule = nullptr;
