// The transform's threads in a host's process: many transforms share one
// pool, its workers end after the last transform (DllCanUnloadNow says so),
// and a plug-in that releases a streaming transform in its DllMain returns
// from FreeLibrary and lets the process exit.
#include "holding_plugin.h"
#include "transform_test_support.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using transformtest::ComPtr;

constexpr wchar_t kHoldAndExit[] = L"--hold-and-exit";

// Threads of this process, counted from a system snapshot.
int ThreadsOfProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

// The workers one pool may have: usable cores minus one, at most seven.
int PoolWorkers() {
    DWORD_PTR process = 0, system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    int cores = 0;
    for (; process != 0; process &= process - 1) ++cores;
    return std::min(cores, 8) - 1;
}

// Waits (a deadline against hangs, not a measure of speed) until the DLL
// may be unloaded and the process is back to `threads` threads.
bool SettlesTo(int threads) {
    for (int i = 0; i < 1000; ++i) {
        if (transformtest::DllCanUnloadNowOf() == S_OK && ThreadsOfProcess() <= threads) return true;
        Sleep(10);
    }
    return false;
}

class TransformThreads : public transformtest::TransformTest {
protected:
    // A streaming transform of its own, engine running.
    ComPtr<IMFTransform> StreamingTransform() { return StreamOn(transformtest::CreateTransform()); }

    // Types set and a few frames through `pTransform`.
    ComPtr<IMFTransform> StreamOn(ComPtr<IMFTransform> pTransform) {
        EXPECT_TRUE(pTransform);
        if (!pTransform) return pTransform;
        EXPECT_EQ(S_OK, pTransform->SetInputType(0, transformtest::MakeType(kHeldWidth, kHeldHeight).Get(), 0));
        ComPtr<IMFMediaType> pOutput;
        EXPECT_EQ(S_OK, pTransform->GetOutputAvailableType(0, 0, &pOutput));
        EXPECT_EQ(S_OK, pTransform->SetOutputType(0, pOutput.Get(), 0));
        const DWORD length = transformtest::ImageLength(kHeldWidth, kHeldHeight);
        for (int i = 0; i < 3; ++i) {
            const std::vector<BYTE> frame = transformtest::MakeFrame(kHeldWidth, kHeldHeight, i);
            ComPtr<IMFSample> pIn = transformtest::MakeSample(length, length, frame.data());
            pIn->SetSampleTime(i * 10);
            pIn->SetSampleDuration(10);
            EXPECT_EQ(S_OK, pTransform->ProcessInput(0, pIn.Get(), 0));
            ComPtr<IMFSample> pOut = transformtest::MakeSample(length, 0);
            MFT_OUTPUT_DATA_BUFFER buffer = {};
            buffer.pSample = pOut.Get();
            DWORD status = 0;
            pTransform->ProcessOutput(0, 1, &buffer, &status);
        }
        return pTransform;
    }

    // The process's threads with no transform alive: the fixture's own
    // transform released, and the platform's threads started once.
    int IdleThreads() {
        m_pSettings.Reset();
        m_pTransform.Reset();
        StreamingTransform().Reset();
        EXPECT_TRUE(SettlesTo(1 << 20));
        return ThreadsOfProcess();
    }
};

TEST_F(TransformThreads, SixtyFourTransformsAddNoMoreThreadsThanOnePool) {
    const int idle = IdleThreads();
    ASSERT_GT(idle, 0);
    {
        std::vector<ComPtr<IMFTransform>> transforms;
        for (int i = 0; i < 64; ++i) transforms.push_back(StreamingTransform());
        EXPECT_LE(ThreadsOfProcess() - idle, PoolWorkers());
        std::printf("64 streaming transforms: %d threads above idle (one pool: at most %d)\n",
                    ThreadsOfProcess() - idle, PoolWorkers());
    }
    EXPECT_TRUE(SettlesTo(idle)) << ThreadsOfProcess() << " threads, " << idle << " when idle";
}

// Threads 1 through the transform's own IQMFVStabilize3: its engine runs on
// the streaming thread alone and starts no worker.
TEST_F(TransformThreads, ThreadsOneThroughTheTransformStartsNoWorker) {
    const int idle = IdleThreads();
    ComPtr<IMFTransform> pTransform = transformtest::CreateTransform();
    ASSERT_TRUE(pTransform);
    ComPtr<IQMFVStabilize3> pSettings3;
    ASSERT_EQ(S_OK, pTransform.As(&pSettings3));
    ASSERT_EQ(S_OK, pSettings3->ResetToDefaults());
    ASSERT_EQ(S_OK, pSettings3->put_Threads(1));
    pSettings3.Reset();
    pTransform.Reset();
    std::vector<ComPtr<IMFTransform>> transforms;
    for (int i = 0; i < 4; ++i) {
        ComPtr<IMFTransform> pOne = transformtest::CreateTransform();
        ASSERT_TRUE(pOne);
        ComPtr<IQMFVStabilize3> pOneSettings;
        ASSERT_EQ(S_OK, pOne.As(&pOneSettings));
        ASSERT_EQ(S_OK, pOneSettings->put_Threads(1));
        transforms.push_back(pOne);
    }
    // Streams on each, configured with the count set above.
    for (ComPtr<IMFTransform>& pOne : transforms) pOne = StreamOn(pOne);
    EXPECT_EQ(ThreadsOfProcess(), idle);
    transforms.clear();
    EXPECT_TRUE(SettlesTo(idle));
}

// The workers end once the last transform is gone, also when its settings
// object is still held; until then DllCanUnloadNow says no.
TEST_F(TransformThreads, WorkersEndWithTheLastTransformWhileItsSettingsAreHeld) {
    const int idle = IdleThreads();
    ComPtr<IQMFVStabilize> pSettings;
    {
        ComPtr<IMFTransform> pTransform = StreamingTransform();
        ASSERT_EQ(S_OK, pTransform.As(&pSettings));
        EXPECT_EQ(S_FALSE, transformtest::DllCanUnloadNowOf());
    }
    // The settings object alone holds the module, but no thread.
    for (int i = 0; i < 1000 && ThreadsOfProcess() > idle; ++i) Sleep(10);
    EXPECT_EQ(ThreadsOfProcess(), idle);
    pSettings.Reset();
    EXPECT_TRUE(SettlesTo(idle));
}

std::wstring PluginPath() { return qmvstab_test::ProgramDirectory() + kHoldingPluginName; }

HMODULE LoadHoldingPlugin() {
    HMODULE hPlugin = LoadLibraryW(PluginPath().c_str());
    if (!hPlugin) return nullptr;
    auto hold = reinterpret_cast<HoldStreamingTransformFn>(
        reinterpret_cast<void*>(GetProcAddress(hPlugin, kHoldStreamingTransform)));
    if (!hold || !hold(qmvstab_test::BuiltDllPath().c_str())) {
        FreeLibrary(hPlugin);
        return nullptr;
    }
    return hPlugin;
}

DWORD WINAPI FreeLibraryThread(void* hModule) {
    FreeLibrary(static_cast<HMODULE>(hModule));
    return 0;
}

// FreeLibrary of the plug-in releases the transform under the loader lock:
// it returns, and another thread's LoadLibrary is not held up for good.
TEST_F(TransformThreads, FreeLibraryOfAPluginThatReleasesAStreamingTransformReturns) {
    const int idle = IdleThreads();
    HMODULE hPlugin = LoadHoldingPlugin();
    ASSERT_TRUE(hPlugin);
    HANDLE unloader = CreateThread(nullptr, 0, FreeLibraryThread, hPlugin, 0, nullptr);
    ASSERT_TRUE(unloader);
    const DWORD waited = WaitForSingleObject(unloader, 60000);
    CloseHandle(unloader);
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "FreeLibrary of the plug-in did not return";
    HMODULE hOther = LoadLibraryW(L"oleaut32.dll");
    EXPECT_TRUE(hOther);
    if (hOther) FreeLibrary(hOther);
    EXPECT_TRUE(SettlesTo(idle));
}

// The same plug-in still holding its transform when the process ends: the
// release in its DllMain returns and the process exits with its code.
TEST(PluginAtProcessExit, ReleasesTheTransformAndExits) {
    std::wstring command = L"\"" + qmvstab_test::ProgramDirectory() + L"threads_tests.exe\" " + kHoldAndExit;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "the process did not exit";
    EXPECT_EQ(7u, code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], kHoldAndExit) == 0) return LoadHoldingPlugin() ? 7 : 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
