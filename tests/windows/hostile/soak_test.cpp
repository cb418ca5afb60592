// Load and soak through the built DLL: a long stream with settings changed
// from two other threads, and many transforms at once in one process.
#include "hostile_support.h"
#include "transform_test_support.h"

#include <psapi.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using hostile::StreamChecker;
using transformtest::ComPtr;
using transformtest::ImageLength;
using transformtest::MakeFrame;
using transformtest::MakeSample;

constexpr UINT32 kWidth = 32;
constexpr UINT32 kHeight = 24;
constexpr LONGLONG kTimeStep = 10;

SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    // Wine 8 leaves PrivateUsage at 0; PagefileUsage is the same private
    // commit charge, on Windows as well.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// One transform with both types set for `width` x `height`, settings at
// their defaults and the given smoothing window.
struct Stream {
    ComPtr<IMFTransform> pTransform;
    ComPtr<IQMFVStabilize> pSettings;
    UINT32 width;
    UINT32 height;

    Stream(UINT32 w, UINT32 h, int window) : width(w), height(h) {
        pTransform = transformtest::CreateTransform();
        EXPECT_TRUE(pTransform);
        if (!pTransform) return;
        EXPECT_EQ(S_OK, pTransform.As(&pSettings));
        pSettings->ResetToDefaults();
        pSettings->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(window));
        EXPECT_EQ(S_OK, pTransform->SetInputType(0, transformtest::MakeType(w, h).Get(), 0));
        Renegotiate();
    }

    HRESULT Renegotiate() {
        ComPtr<IMFMediaType> pOutput;
        HRESULT hr = pTransform->GetOutputAvailableType(0, 0, &pOutput);
        if (SUCCEEDED(hr)) hr = pTransform->SetOutputType(0, pOutput.Get(), 0);
        return hr;
    }

    // ProcessOutput into `pOut`, answering format changes with the offered
    // output type.
    HRESULT Output(IMFSample* pOut) {
        for (;;) {
            MFT_OUTPUT_DATA_BUFFER buffer = {};
            buffer.pSample = pOut;
            DWORD status = 0;
            const HRESULT hr = pTransform->ProcessOutput(0, 1, &buffer, &status);
            if (hr != MF_E_TRANSFORM_STREAM_CHANGE) return hr;
            const HRESULT hrType = Renegotiate();
            if (FAILED(hrType)) return hrType;
        }
    }
};

// Frame i carries time i * kTimeStep and duration i + 1: a record applied
// to the wrong frame shows in either.
bool ReadFrameNumber(IMFSample* pSample, LONGLONG* pFrame) {
    LONGLONG time = 0, duration = 0;
    if (FAILED(pSample->GetSampleTime(&time)) || FAILED(pSample->GetSampleDuration(&duration))) return false;
    *pFrame = time / kTimeStep;
    return time % kTimeStep == 0 && duration == *pFrame + 1;
}

// Streams `frames` frames through `stream` and drains it; `onFrame` runs
// after each input. Every output is checked with `checker`.
void RunStream(Stream& stream, LONGLONG frames, StreamChecker& checker, const std::function<void(LONGLONG)>& onFrame) {
    const DWORD length = ImageLength(stream.width, stream.height);
    std::vector<std::vector<BYTE>> pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(MakeFrame(stream.width, stream.height, i));
    ComPtr<IMFSample> pOut = MakeSample(length, 0);
    auto take = [&](HRESULT hr, bool draining) {
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
            if (!draining) checker.NeedMoreInput();
            return;
        }
        LONGLONG frame = -1;
        if (hr != S_OK || !ReadFrameNumber(pOut.Get(), &frame)) {
            checker.Output(-1, draining);
            return;
        }
        checker.Output(frame, draining);
    };
    for (LONGLONG i = 0; i < frames && checker.Violation().empty(); ++i) {
        const std::vector<BYTE>& picture = pictures[i % pictures.size()];
        ComPtr<IMFSample> pIn = MakeSample(length, length, picture.data());
        pIn->SetSampleTime(i * kTimeStep);
        pIn->SetSampleDuration(i + 1);
        ASSERT_EQ(S_OK, stream.pTransform->ProcessInput(0, pIn.Get(), 0)) << "frame " << i;
        checker.Input(i);
        // Every frame that is ready: before a restart the engine hands out
        // the frames it holds while the input waits.
        HRESULT hr = S_OK;
        for (LONGLONG n = 0; hr == S_OK && n <= frames && checker.Violation().empty(); ++n) {
            hr = stream.Output(pOut.Get());
            take(hr, false);
        }
        if (onFrame) onFrame(i);
    }
    ASSERT_EQ(S_OK, stream.pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    for (LONGLONG n = 0; n <= frames && checker.Violation().empty(); ++n) {
        const HRESULT hr = stream.Output(pOut.Get());
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) break;
        take(hr, true);
    }
    checker.EndOfDrain();
}

// Two threads that each change settings every `interval` frames, half an
// interval apart, while the stream runs.
class SettingsChangers {
public:
    using Change = std::function<void(IQMFVStabilize*, LONGLONG round)>;

    SettingsChangers(IQMFVStabilize* pSettings, LONGLONG interval, Change first, Change second)
        : m_interval(interval) {
        m_threads.emplace_back([=, this] { Run(pSettings, 0, first); });
        m_threads.emplace_back([=, this] { Run(pSettings, interval / 2, second); });
    }
    ~SettingsChangers() { Stop(); }

    void FrameDone(LONGLONG frame) {
        if (frame % (m_interval / 2) != 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frame = frame;
        m_wake.notify_all();
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_wake.notify_all();
        }
        for (std::thread& thread : m_threads)
            if (thread.joinable()) thread.join();
    }
    LONGLONG Changes() const { return m_changes; }

private:
    void Run(IQMFVStabilize* pSettings, LONGLONG offset, const Change& change) {
        for (LONGLONG round = 0;; ++round) {
            const LONGLONG due = offset + round * m_interval;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || m_frame >= due; });
                // Rounds already due are still made after the stop, so that
                // the number of changes does not depend on scheduling.
                if (m_frame < due) return;
            }
            change(pSettings, round);
            ++m_changes;
        }
    }

    const LONGLONG m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    LONGLONG m_frame = -1;
    bool m_stop = false;
    std::atomic<LONGLONG> m_changes{0};
    std::vector<std::thread> m_threads;
};

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, MFStartup(MF_VERSION)); }
    void TearDown() override { MFShutdown(); }
};

// Settings the engine takes at a reconfiguration, changed round by round.
void ChangeEngineSettings(IQMFVStabilize* p, LONGLONG round) {
    static const qmvstab_PathSmoothingLevel kWindows[] = {qmvstab_PATHSMOOTHINGLEVEL_1, qmvstab_PATHSMOOTHINGLEVEL_2,
                                                         qmvstab_PATHSMOOTHINGLEVEL_3};
    p->put_PathSmoothingLevel(kWindows[round % 3]);
    p->put_GlobalEstimationQuality(static_cast<qmvstab_GlobalEstimationQuality>(round % 4));
    p->put_GlobalEstimationCoefficients(static_cast<qmvstab_GlobalEstimationCoefficients>(round % 2));
}

void ChangeRegionAndLook(IQMFVStabilize* p, LONGLONG round) {
    p->put_ROIEnabled(round % 2 ? VARIANT_TRUE : VARIANT_FALSE);
    p->put_ROILeft(static_cast<long>(round % 5));
    p->put_ROIRight(static_cast<long>(20 + round % 7));
    p->put_BkFillColor(static_cast<OLE_COLOR>(round * 0x010203 & 0xFFFFFF));
    p->put_InterpolationType(static_cast<qmvstab_InterpolationType>(round % 2));
}

// The settings change while the engine keeps its configuration (the way the
// property page writes a batch): no frame may be lost.
TEST_F(SoakTest, HundredThousandFramesComeOutExactlyOnceInOrder) {
    constexpr LONGLONG kFrames = 100000;
    Stream stream(kWidth, kHeight, 8);
    ASSERT_TRUE(stream.pTransform);
    ASSERT_EQ(S_OK, stream.pSettings->put_AutoReconnect(VARIANT_FALSE));
    StreamChecker checker;
    SettingsChangers changers(stream.pSettings.Get(), 300, ChangeEngineSettings, ChangeRegionAndLook);
    SIZE_T bytesAtStart = 0;
    RunStream(stream, kFrames, checker, [&](LONGLONG frame) {
        changers.FrameDone(frame);
        if (frame == 1000) bytesAtStart = PrivateBytes();
    });
    changers.Stop();
    const SIZE_T bytesAtEnd = PrivateBytes();
    EXPECT_EQ("", checker.Violation());
    EXPECT_EQ(kFrames, checker.Produced());
    EXPECT_EQ(0, checker.Lost());
    EXPECT_EQ((kFrames - 1) / 150 + 1, changers.Changes());
    const long long growth = static_cast<long long>(bytesAtEnd) - static_cast<long long>(bytesAtStart);
    std::printf("soak: %lld frames in, %lld out, %lld lost, %lld settings changes; private bytes %zu -> %zu (%+lld)\n",
                kFrames, checker.Produced(), checker.Lost(), changers.Changes(), bytesAtStart, bytesAtEnd, growth);
    // Slack for the heap's own bookkeeping; a leak of one record or sample
    // per frame would be megabytes.
    EXPECT_LT(growth, 1024 * 1024);
}

// Settings changes that reconfigure the engine, and the stabilizer switched
// off and on: the frames the engine holds come out before each restart, so
// every frame comes out once, in order, with its own time stamp.
TEST_F(SoakTest, ReconfigurationsLoseNoFrame) {
    constexpr LONGLONG kFrames = 20000;
    Stream stream(kWidth, kHeight, 8);
    ASSERT_TRUE(stream.pTransform);
    StreamChecker checker;
    auto toggleEnabled = [](IQMFVStabilize* p, LONGLONG round) {
        p->put_Enabled(round % 3 == 1 ? VARIANT_FALSE : VARIANT_TRUE);
        ChangeRegionAndLook(p, round);
    };
    SettingsChangers changers(stream.pSettings.Get(), 200, ChangeEngineSettings, toggleEnabled);
    RunStream(stream, kFrames, checker, [&](LONGLONG frame) { changers.FrameDone(frame); });
    changers.Stop();
    EXPECT_EQ("", checker.Violation());
    EXPECT_EQ(kFrames, checker.Produced());
    EXPECT_EQ(0, checker.Lost());
    std::printf("reconfiguring soak: %lld frames in, %lld out, %lld lost at restarts, %lld settings changes\n",
                kFrames, checker.Produced(), checker.Lost(), changers.Changes());
}

// ---------------------------------------------------------------------------
// Many transforms at once

struct Configuration {
    int window;
    qmvstab_GlobalEstimationCoefficients coefficients;
    qmvstab_GlobalEstimationQuality quality;
    long cropX;
    qmvstab_enumClippingOption clipping;
};

const Configuration kConfigurations[] = {
    {8, qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y, qmvstab_GLOBALESTIMATIONQUALITY_3, 0, qmvstab_CLIPPINGOPTIONS_OUTLINE},
    {4, qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA, qmvstab_GLOBALESTIMATIONQUALITY_1, 3,
     qmvstab_CLIPPINGOPTIONS_CROPANDSTRETCH},
    {12, qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y, qmvstab_GLOBALESTIMATIONQUALITY_4, 4,
     qmvstab_CLIPPINGOPTIONS_CROP},
    {16, qmvstab_GLOBALESTIMATIONCOEFFICIENTS_X_Y_THETA, qmvstab_GLOBALESTIMATIONQUALITY_2, 2,
     qmvstab_CLIPPINGOPTIONS_OUTLINE},
};

struct OutputFrame {
    LONGLONG time;
    std::vector<BYTE> bytes;
    bool operator==(const OutputFrame& other) const { return time == other.time && bytes == other.bytes; }
};

// Every output of one clip through a new transform of `config`, drain included.
std::vector<OutputFrame> RunClip(const Configuration& config, int frames) {
    constexpr UINT32 kClipWidth = 48, kClipHeight = 36;
    std::vector<OutputFrame> outputs;
    Stream stream(kClipWidth, kClipHeight, config.window);
    if (!stream.pTransform) return outputs;
    stream.pSettings->put_GlobalEstimationCoefficients(config.coefficients);
    stream.pSettings->put_GlobalEstimationQuality(config.quality);
    stream.pSettings->put_CropEnabled(config.cropX > 0 ? VARIANT_TRUE : VARIANT_FALSE);
    stream.pSettings->put_LeftRightCropMargin(config.cropX);
    stream.pSettings->put_TopBottomCropMargin(config.cropX);
    stream.pSettings->put_ClippingOption(config.clipping);
    stream.Renegotiate();
    const DWORD length = ImageLength(kClipWidth, kClipHeight);
    auto collect = [&](IMFSample* pOut) {
        outputs.push_back({hostile::TimeOf(pOut), transformtest::SampleBytes(pOut)});
    };
    for (int i = 0; i < frames; ++i) {
        const std::vector<BYTE> picture = MakeFrame(kClipWidth, kClipHeight, i);
        ComPtr<IMFSample> pIn = MakeSample(length, length, picture.data());
        pIn->SetSampleTime(i * kTimeStep);
        if (FAILED(stream.pTransform->ProcessInput(0, pIn.Get(), 0))) return {};
        ComPtr<IMFSample> pOut = MakeSample(length, 0);
        if (stream.Output(pOut.Get()) == S_OK) collect(pOut.Get());
    }
    stream.pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    for (;;) {
        ComPtr<IMFSample> pOut = MakeSample(length, 0);
        if (stream.Output(pOut.Get()) != S_OK) break;
        collect(pOut.Get());
    }
    return outputs;
}

TEST_F(SoakTest, SixteenTransformsOnTheirOwnThreadsMatchOneAlone) {
    constexpr int kTransforms = 16, kClipFrames = 120;
    std::vector<std::vector<OutputFrame>> expected;
    for (const Configuration& config : kConfigurations) {
        expected.push_back(RunClip(config, kClipFrames));
        ASSERT_EQ(static_cast<size_t>(kClipFrames), expected.back().size());
    }
    std::vector<std::vector<OutputFrame>> actual(kTransforms);
    std::vector<std::thread> threads;
    for (int t = 0; t < kTransforms; ++t)
        threads.emplace_back([&, t] { actual[t] = RunClip(kConfigurations[t % 4], kClipFrames); });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kTransforms; ++t) EXPECT_TRUE(actual[t] == expected[t % 4]) << "transform " << t;
    std::printf("%d transforms on their own threads, %d frames each: identical to one transform alone\n", kTransforms,
                kClipFrames);
}

}  // namespace
