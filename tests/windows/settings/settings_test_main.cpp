// The settings tests run against the real platform: COM in the
// multithreaded apartment (the settings object is registered "Both") and a
// started Media Foundation.
#include <gtest/gtest.h>

#include <mfapi.h>
#include <objbase.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::fprintf(stderr, "CoInitializeEx failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 2;
    }
    hr = MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET);
    if (FAILED(hr)) {
        std::fprintf(stderr, "MFStartup failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    MFShutdown();
    CoUninitialize();
    return result;
}
