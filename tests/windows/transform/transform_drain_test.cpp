// The drain at the end of a stream of any length: the sample ProcessInput
// still holds and every frame of the engine's delay line, also of one that
// is still filling, come out after MFT_MESSAGE_COMMAND_DRAIN, in order, with
// their own time stamps and the engine's own bytes. Both ways clients pull,
// with and without an end-of-stream notice before the drain.
#include "engine_reference.h"
#include "transform_test_support.h"

#include <string>
#include <tuple>

namespace transformtest {
namespace {

constexpr UINT32 kWidth = 64;
constexpr UINT32 kHeight = 48;

// Stream lengths around the engine's delay of window / 2 frames.
enum class Length { One, Two, HalfMinusOne, Half, HalfPlusOne, ThreeWindows };

int FrameCount(Length length, int window) {
    switch (length) {
    case Length::One: return 1;
    case Length::Two: return 2;
    case Length::HalfMinusOne: return window / 2 - 1;
    case Length::Half: return window / 2;
    case Length::HalfPlusOne: return window / 2 + 1;
    case Length::ThreeWindows: return 3 * window;
    }
    return 0;
}

enum class Pulling {
    AfterEachInput,  // ProcessOutput until it needs more input, after every input
    OnlyWhenRefused  // ProcessOutput only when ProcessInput refuses, and after the drain
};

using DrainCase = std::tuple<int /*window*/, Length, Pulling, bool /*end of stream first*/>;

class DrainTest : public TransformTest, public ::testing::WithParamInterface<DrainCase> {
protected:
    // Every frame ProcessOutput has until it needs more input.
    void PullAll(std::vector<ComPtr<IMFSample>>& outputs, int limit) {
        for (;;) {
            ComPtr<IMFSample> pOut;
            const HRESULT hr = Output(&pOut);
            if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return;
            ASSERT_EQ(S_OK, hr);
            outputs.push_back(pOut);
            ASSERT_LE(outputs.size(), static_cast<size_t>(limit)) << "more frames out than in";
        }
    }
};

LONGLONG TimeOf(int frame) { return 400000 * static_cast<LONGLONG>(frame) + 7; }
LONGLONG DurationOf(int frame) { return 400000 + frame; }

TEST_P(DrainTest, EveryFrameComesOutWithItsTimeStamps) {
    const auto [window, length, pulling, endOfStreamFirst] = GetParam();
    const int count = FrameCount(length, window);
    ResetSettings(window);
    SetTypes(kWidth, kHeight);

    std::vector<std::vector<BYTE>> frames;
    for (int i = 0; i < count; ++i) frames.push_back(MakeFrame(kWidth, kHeight, i));
    EngineConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.window = window;
    const std::vector<std::vector<BYTE>> expected = EngineOutputs(config, frames);
    ASSERT_EQ(static_cast<size_t>(count), expected.size()) << "the engine itself";

    std::vector<ComPtr<IMFSample>> outputs;
    for (int i = 0; i < count; ++i) {
        HRESULT hr = Input(frames[i], TimeOf(i), DurationOf(i));
        if (pulling == Pulling::OnlyWhenRefused && hr == MF_E_NOTACCEPTING) {
            ASSERT_NO_FATAL_FAILURE(PullAll(outputs, count));
            hr = Input(frames[i], TimeOf(i), DurationOf(i));
        }
        ASSERT_EQ(S_OK, hr) << "frame " << i;
        if (pulling == Pulling::AfterEachInput) {
            ASSERT_NO_FATAL_FAILURE(PullAll(outputs, count));
        }
    }
    if (endOfStreamFirst) {
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0));
    }
    ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    ASSERT_NO_FATAL_FAILURE(PullAll(outputs, count));

    ASSERT_EQ(static_cast<size_t>(count), outputs.size());
    for (int i = 0; i < count; ++i) {
        LONGLONG time = -1, duration = -1;
        outputs[i]->GetSampleTime(&time);
        outputs[i]->GetSampleDuration(&duration);
        EXPECT_EQ(TimeOf(i), time) << "output " << i;
        EXPECT_EQ(DurationOf(i), duration) << "output " << i;
        EXPECT_TRUE(SampleBytes(outputs[i].Get()) == expected[i]) << "output " << i;
    }
    // The drain is over: the transform takes the next stream's input.
    DWORD flags = 0;
    ASSERT_EQ(S_OK, m_pTransform->GetInputStatus(0, &flags));
    EXPECT_EQ(static_cast<DWORD>(MFT_INPUT_STATUS_ACCEPT_DATA), flags);
    EXPECT_EQ(S_OK, Input(frames[0], 0));
}

std::string CaseName(const ::testing::TestParamInfo<DrainCase>& info) {
    static const char* const kLengths[] = {"1", "2", "HalfMinus1", "Half", "HalfPlus1", "ThreeWindows"};
    const auto [window, length, pulling, endOfStreamFirst] = info.param;
    return "Window" + std::to_string(window) + "_Frames" + kLengths[static_cast<int>(length)] +
           (pulling == Pulling::AfterEachInput ? "_PullEach" : "_PullWhenRefused") +
           (endOfStreamFirst ? "_EndOfStream" : "");
}

INSTANTIATE_TEST_SUITE_P(Lengths, DrainTest,
                         ::testing::Combine(::testing::Values(4, 32, 128),
                                            ::testing::Values(Length::One, Length::Two, Length::HalfMinusOne,
                                                              Length::Half, Length::HalfPlusOne,
                                                              Length::ThreeWindows),
                                            ::testing::Values(Pulling::AfterEachInput, Pulling::OnlyWhenRefused),
                                            ::testing::Bool()),
                         CaseName);

}  // namespace
}  // namespace transformtest
