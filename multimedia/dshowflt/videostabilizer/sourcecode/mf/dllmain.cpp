// Entry points of QMFVStabilize.dll; the COM server behind them is comserver.
#include "comserver.h"
#include "dllmain.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/)
{
    if (dwReason == DLL_PROCESS_ATTACH)
    {
        g_hModule = hInstance;
    }
    return TRUE;
}

STDAPI DllCanUnloadNow()
{
    return comserver::CanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return comserver::GetClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer()
{
    return comserver::RegisterServer(g_hModule);
}

STDAPI DllUnregisterServer()
{
    return comserver::UnregisterServer();
}
