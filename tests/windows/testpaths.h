// Paths of the files under test, for the Windows test programs.
#pragma once

#include <windows.h>

#include <string>

namespace qmvstab_test {

// The folder of the running test program, with a trailing backslash.
inline std::wstring ProgramDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size())
        {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// QMFVStabilize.dll as built: the build puts it next to the test programs.
inline std::wstring BuiltDllPath()
{
    return ProgramDirectory() + QMVSTAB_DLL_NAME;
}

} // namespace qmvstab_test
