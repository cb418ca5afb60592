// The transform's delay follows the path planner's latency: with Latency L
// the first output comes after L + 1 inputs, the drain gives the rest, and
// the input stream's hnsMaxLatency says how long a frame is held.
#include "transform_test_support.h"

#include <string>

namespace transformtest {
namespace {

struct LatencyCase {
    const char* name;
    qmvstab_enumStabilizationMode mode;
    int window;
    long latency;
    int delay;  // frames an output lags behind its input
};

const LatencyCase kLatencyCases[] = {
    {"PreciseLatency0", qmvstab_STABILIZATIONMODE_PRECISE, 8, 0, 0},
    {"PreciseLatency2", qmvstab_STABILIZATIONMODE_PRECISE, 8, 2, 2},
    {"PreciseLatency3", qmvstab_STABILIZATIONMODE_PRECISE, 32, 3, 3},
    {"PreciseHalfTheWindow", qmvstab_STABILIZATIONMODE_PRECISE, 8, -1, 4},
    {"PreciseLatencyBeyondHalf", qmvstab_STABILIZATIONMODE_PRECISE, 8, 9, 4},
    {"ClassicIgnoresTheLatency", qmvstab_STABILIZATIONMODE_CLASSIC, 8, 1, 4},
};

class LatencyTest : public TransformTest, public ::testing::WithParamInterface<LatencyCase> {
protected:
    void Configure() {
        ResetSettings(GetParam().window);
        ComPtr<IQMFVStabilize3> pSettings3;
        ASSERT_EQ(S_OK, m_pTransform.As(&pSettings3));
        ASSERT_EQ(S_OK, pSettings3->put_StabilizationMode(GetParam().mode));
        ASSERT_EQ(S_OK, pSettings3->put_AutoZoom(VARIANT_TRUE));
        ASSERT_EQ(S_OK, pSettings3->put_Latency(GetParam().latency));
    }
};

TEST_P(LatencyTest, TheFirstOutputComesAfterTheLatencyAndTheDrainGivesTheRest) {
    Configure();
    SetTypes(64, 48);
    const int count = 12;
    std::vector<LONGLONG> times;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(S_OK, Input(MakeFrame(64, 48, i), 1000 * i));
        ComPtr<IMFSample> pOut;
        const HRESULT hr = Output(&pOut);
        if (i < GetParam().delay) {
            EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, hr) << "input " << i + 1;
            continue;
        }
        ASSERT_EQ(S_OK, hr) << "input " << i + 1;
        LONGLONG time = -1;
        pOut->GetSampleTime(&time);
        times.push_back(time);
    }
    ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    for (;;) {
        ComPtr<IMFSample> pOut;
        const HRESULT hr = Output(&pOut);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) break;
        ASSERT_EQ(S_OK, hr);
        LONGLONG time = -1;
        pOut->GetSampleTime(&time);
        times.push_back(time);
        ASSERT_LE(times.size(), static_cast<size_t>(count));
    }
    ASSERT_EQ(static_cast<size_t>(count), times.size());
    for (int i = 0; i < count; ++i) EXPECT_EQ(1000 * i, times[i]) << "output " << i;
}

// The platform's definition: the longest time between an input sample and
// its output, in 100 ns units; here the delay in frames at 30 frames a
// second.
TEST_P(LatencyTest, TheInputStreamReportsTheDelayAsItsLatency) {
    Configure();
    ComPtr<IMFMediaType> pType = MakeType(64, 48);
    ASSERT_EQ(S_OK, MFSetAttributeRatio(pType.Get(), MF_MT_FRAME_RATE, 30, 1));
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, pType.Get(), 0));
    MFT_INPUT_STREAM_INFO info = {};
    ASSERT_EQ(S_OK, m_pTransform->GetInputStreamInfo(0, &info));
    EXPECT_EQ(info.hnsMaxLatency, GetParam().delay * 10000000LL / 30);
}

INSTANTIATE_TEST_SUITE_P(Settings, LatencyTest, testing::ValuesIn(kLatencyCases),
                         [](const testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace transformtest
