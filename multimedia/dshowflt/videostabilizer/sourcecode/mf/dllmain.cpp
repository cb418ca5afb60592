// Entry point of QMFVStabilize.dll.
#include "dllmain.h"

HMODULE g_hModule = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/)
{
    if (dwReason == DLL_PROCESS_ATTACH)
    {
        g_hModule = hInstance;
    }
    return TRUE;
}
