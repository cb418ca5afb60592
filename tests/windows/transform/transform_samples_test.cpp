// The transform's sample flow: input and output checks, the engine's delay
// and the time stamps across it, the drain, pass-through, buffer checks,
// the format change after a crop change, and the property-page list.
#include "engine_reference.h"
#include "transform_test_support.h"

#include <algorithm>
#include <cstring>

namespace transformtest {
namespace {

using SampleTest = TransformTest;

// Nearly all frames here, including those fed to the reference engine, have this size. The crop
// cases derive from it: margins of 4 and 2 are taken from both sides, so 64 x 48 becomes 56 x 44.
constexpr UINT32 kWidth = 64;
constexpr UINT32 kHeight = 48;

// The result of the call is ignored: a sample without a time stamp leaves the -1 in place, so -1
// reads as "none". That works because the times the tests expect are never negative.
LONGLONG TimeOf(IMFSample* pSample) {
    LONGLONG time = -1;
    pSample->GetSampleTime(&time);
    return time;
}

// Works like TimeOf: -1 means that the sample carries no duration, which the flags test relies on.
LONGLONG DurationOf(IMFSample* pSample) {
    LONGLONG duration = -1;
    pSample->GetSampleDuration(&duration);
    return duration;
}

// The start value is neither 0 nor MFT_OUTPUT_STATUS_SAMPLE_READY, so a call that fails without
// writing the flags can't pass for either answer.
DWORD OutputStatus(IMFTransform* pTransform) {
    DWORD flags = 0xFFFF;
    pTransform->GetOutputStatus(&flags);
    return flags;
}

// Engine outputs for frames 0..count-1 with the settings' defaults and
// `window`, drained at the end: what the transform must deliver.
std::vector<std::vector<BYTE>> EngineOutputs(int count, int window) {
    std::vector<std::vector<BYTE>> frames;
    // The third argument picks the picture. The tests feed MakeFrame with the same index, so entry
    // i of the result can be compared with the transform's output for input i.
    for (int i = 0; i < count; ++i) frames.push_back(MakeFrame(kWidth, kHeight, i));
    EngineConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.window = window;
    // Qualified to reach the function of the enclosing namespace that takes a config and frames,
    // not this helper of the same name.
    return transformtest::EngineOutputs(config, frames);
}

TEST_F(SampleTest, InputIsRefusedUntilBothTypesAreSet) {
    const std::vector<BYTE> frame = MakeFrame(kWidth, kHeight, 0);
    // The size goes into the fixture by hand, since this test needs the moments before and between
    // the two type calls and so can't use SetTypes.
    m_width = kWidth;
    m_height = kHeight;
    EXPECT_EQ(MF_E_NOTACCEPTING, Input(frame, 0));
    ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(kWidth, kHeight).Get(), 0));
    EXPECT_EQ(MF_E_NOTACCEPTING, Input(frame, 0));
    ASSERT_EQ(S_OK, m_pTransform->SetOutputType(0, MakeType(kWidth, kHeight).Get(), 0));
    EXPECT_EQ(S_OK, Input(frame, 0));
    // The transform holds one input sample at a time. Frame 0 has not been fetched by
    // ProcessOutput yet, so a second input is turned away even though both types are set.
    EXPECT_EQ(MF_E_NOTACCEPTING, Input(frame, 1));
}

TEST_F(SampleTest, InputSampleChecks) {
    SetTypes(kWidth, kHeight);
    const DWORD length = ImageLength(kWidth, kHeight);
    ComPtr<IMFSample> pEmpty;
    ASSERT_EQ(S_OK, MFCreateSample(&pEmpty));
    // A sample without any buffer has no image to read and is refused with its own code, unlike
    // the sample with two buffers below.
    EXPECT_EQ(E_FAIL, m_pTransform->ProcessInput(0, pEmpty.Get(), 0));
    ComPtr<IMFSample> pTwo = MakeSample(length, length);
    ComPtr<IMFMediaBuffer> pSecond;
    MFCreateMemoryBuffer(length, &pSecond);
    pTwo->AddBuffer(pSecond.Get());
    EXPECT_EQ(MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS, m_pTransform->ProcessInput(0, pTwo.Get(), 0));
    // The sample itself is well formed here, so only the nonzero flags argument can cause the
    // refusal.
    EXPECT_EQ(E_INVALIDARG, m_pTransform->ProcessInput(0, MakeSample(length, length).Get(), 1));
    // After three refusals the transform must still accept data and have nothing ready: a refused
    // sample must not take the single input slot.
    DWORD flags = 0;
    ASSERT_EQ(S_OK, m_pTransform->GetInputStatus(0, &flags));
    EXPECT_EQ(static_cast<DWORD>(MFT_INPUT_STATUS_ACCEPT_DATA), flags);
    EXPECT_EQ(0u, OutputStatus(m_pTransform.Get()));
}

TEST_F(SampleTest, OutputArgumentChecks) {
    SetTypes(kWidth, kHeight);
    ComPtr<IMFSample> pSample = MakeSample(ImageLength(kWidth, kHeight), 0);
    MFT_OUTPUT_DATA_BUFFER buffers[2] = {};
    // Both entries get a valid sample, so in the next call the buffer count of 2 is the only thing
    // wrong.
    buffers[0].pSample = buffers[1].pSample = pSample.Get();
    DWORD status = 0;
    EXPECT_EQ(E_INVALIDARG, m_pTransform->ProcessOutput(0, 2, buffers, &status));
    EXPECT_EQ(E_INVALIDARG, m_pTransform->ProcessOutput(1, 1, buffers, &status));
    EXPECT_EQ(E_POINTER, m_pTransform->ProcessOutput(0, 1, nullptr, &status));
    EXPECT_EQ(E_POINTER, m_pTransform->ProcessOutput(0, 1, buffers, nullptr));
    MFT_OUTPUT_DATA_BUFFER noSample = {};
    // No input has been given yet, but the answer is still the argument error and not a request
    // for more input: the arguments are checked before the held sample is looked for.
    EXPECT_EQ(E_INVALIDARG, m_pTransform->ProcessOutput(0, 1, &noSample, &status));
    // The same buffers with correct arguments get past the checks, and only now does the missing
    // input show.
    EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, m_pTransform->ProcessOutput(0, 1, buffers, &status));
}

// The first window/2 frames fill the engine; each later input gives the
// frame window/2 earlier, and a drain gives the rest: every frame once, in
// order, with its own time stamps, and the engine's own bytes.
TEST_F(SampleTest, DelayTimeStampsAndDrainGiveEveryFrame) {
    // The delay depends on the window, so three sizes are run through the one transform, with
    // delays of 2, 4 and 16 frames.
    for (int window : {4, 8, 32}) {
        SCOPED_TRACE(window);
        ResetSettings(window);
        SetTypes(kWidth, kHeight);
        // Three frames more than the window, so both ways out are used. With a window of 4 there
        // are 7 frames: inputs 0 and 1 give nothing, inputs 2 to 6 give frames 0 to 4, and the
        // drain gives frames 5 and 6.
        const int count = window + 3;
        const std::vector<std::vector<BYTE>> expected = EngineOutputs(count, window);
        std::vector<ComPtr<IMFSample>> outputs;
        for (int i = 0; i < count; ++i) {
            // Time and duration differ for each frame and from each other, so stamps that went to
            // the wrong frame, or were swapped, would show.
            ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), 1000 * i, 10 + i));
            ComPtr<IMFSample> pOut;
            DWORD status = 0xFFFF, bufferStatus = 0xFFFF;
            const HRESULT hr = Output(&pOut, &status, &bufferStatus);
            if (i < window / 2) {
                EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, hr) << "frame " << i;
                // With no output produced, the caller's status must be left as it was, so the
                // start value is still there.
                EXPECT_EQ(0xFFFFu, status);
                continue;
            }
            ASSERT_EQ(S_OK, hr) << "frame " << i;
            EXPECT_EQ(0u, status);
            EXPECT_EQ(0u, bufferStatus);
            // The samples are kept and compared after the drain, when the outputs of both phases
            // form one sequence.
            outputs.push_back(pOut);
        }
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0));
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
        // While frames are still to be drained, new input is refused, so that it can't mix with
        // the end of the old stream.
        EXPECT_EQ(MF_E_NOTACCEPTING, Input(MakeFrame(kWidth, kHeight, 0), 0));
        for (;;) {
            ComPtr<IMFSample> pOut;
            const HRESULT hr = Output(&pOut);
            // During a drain this code means that the engine is empty, not that the client should
            // send a frame at once.
            if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) break;
            ASSERT_EQ(S_OK, hr);
            outputs.push_back(pOut);
            // Bounds the loop: a drain that kept giving frames would otherwise never end the test.
            ASSERT_LE(outputs.size(), static_cast<size_t>(count));
        }
        ASSERT_EQ(static_cast<size_t>(count), outputs.size());
        ASSERT_EQ(expected.size(), outputs.size());
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(1000 * i, TimeOf(outputs[i].Get())) << "output " << i;
            EXPECT_EQ(10 + i, DurationOf(outputs[i].Get())) << "output " << i;
            // The bytes must match the reference exactly; no tolerance is allowed for rounding.
            EXPECT_TRUE(SampleBytes(outputs[i].Get()) == expected[i]) << "output " << i;
        }
        // The drain is over: input is accepted again.
        EXPECT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 0), 0));
        // The engine was emptied by the drain, so this frame is the first of a new filling phase
        // and nothing is due yet.
        EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
        // One frame is still inside at this point. The next pass expects its own frame 0 as its
        // first output, so this one must not carry over into it.
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0));
    }
}

// With a window of 4 the output lags the input by two frames, so attributes copied from the
// current input rather than from the delayed frame would be caught.
TEST_F(SampleTest, FlagsTravelWithTheirFrame) {
    ResetSettings(4);
    SetTypes(kWidth, kHeight);
    for (int i = 0; i < 4; ++i) {
        // The sample is built by hand instead of through Input, because the test sets attributes
        // on it and leaves out the duration.
        ComPtr<IMFSample> pSample = MakeSample(ImageLength(kWidth, kHeight), ImageLength(kWidth, kHeight),
                                               MakeFrame(kWidth, kHeight, i).data());
        pSample->SetSampleTime(i);
        // Set on every input, as 1 for frame 0 and 0 for the rest, so the output must carry an
        // explicit 0 later and not just lack the attribute.
        pSample->SetUINT32(MFSampleExtension_Discontinuity, i == 0);
        // Set on frame 1 only; on the other frames the attribute is absent, which must stay
        // distinct from a value of 0.
        if (i == 1) pSample->SetUINT32(MFSampleExtension_CleanPoint, 1);
        ASSERT_EQ(S_OK, m_pTransform->ProcessInput(0, pSample.Get(), 0));
        ComPtr<IMFSample> pOut;
        if (i < 2) {
            EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output(&pOut));
            continue;
        }
        ASSERT_EQ(S_OK, Output(&pOut));
        // Input 2 brings out frame 0 and input 3 brings out frame 1. Frames 2 and 3 stay in the
        // engine when the test ends.
        const int shown = i - 2;
        EXPECT_EQ(shown, TimeOf(pOut.Get()));
        // The default of 7 stands for "not set". Frame 0 must give discontinuity 1 and no clean
        // point, and frame 1 discontinuity 0 and clean point 1.
        EXPECT_EQ(shown == 0 ? 1u : 0u, MFGetAttributeUINT32(pOut.Get(), MFSampleExtension_Discontinuity, 7));
        EXPECT_EQ(shown == 1 ? 1u : 7u, MFGetAttributeUINT32(pOut.Get(), MFSampleExtension_CleanPoint, 7));
        // Input time stamps without a duration give none.
        EXPECT_EQ(-1, DurationOf(pOut.Get()));
    }
}

TEST_F(SampleTest, EndOfStreamWithoutDrainDiscardsAtTheNextStream) {
    ResetSettings(4);
    SetTypes(kWidth, kHeight);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), i));
        // The result is not checked: the call only moves the held sample into the engine and frees
        // the input slot. After three rounds frame 0 has come out and frames 1 and 2 are inside.
        Output();
    }
    ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0));
    // The next stream starts afresh: half a window before the first output,
    // which is the new stream's first frame.
    for (int i = 0; i < 3; ++i) {
        // The pictures repeat those of the first stream, so the times from 100 upwards are what
        // tells a new frame from a leftover stamped 1 or 2.
        ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), 100 + i));
        ComPtr<IMFSample> pOut;
        const HRESULT hr = Output(&pOut);
        if (i < 2) {
            EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, hr);
        } else {
            ASSERT_EQ(S_OK, hr);
            // Had frames 1 and 2 survived, the first output would have come earlier and with an
            // old time.
            EXPECT_EQ(100, TimeOf(pOut.Get()));
        }
    }
}

TEST_F(SampleTest, FlushDiscardsTheHeldSampleAndTheEngineFrames) {
    ResetSettings(4);
    SetTypes(kWidth, kHeight);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), i));
        Output();
    }
    // There is no Output call after this input, so frame 3 stays in the transform's input slot
    // while frames 1 and 2 are in the engine. The flush has to clear both places.
    ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 3), 3));
    // The ready flag follows the held sample: it is set as soon as an input waits, even though
    // that input need not lead to a finished frame.
    EXPECT_EQ(static_cast<DWORD>(MFT_OUTPUT_STATUS_SAMPLE_READY), OutputStatus(m_pTransform.Get()));
    ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
    EXPECT_EQ(0u, OutputStatus(m_pTransform.Get()));
    // The status only tells about the input slot. Draining right after the flush shows that the
    // engine's frames are gone too, as nothing comes out.
    ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
    // A single new frame gives no output, so the half window starts again from zero after the
    // flush.
    ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 0), 50));
    EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
}

// The messages are sent before any type is set, so none of them may depend on a negotiated format.
// An unknown message is accepted and ignored; only the Direct3D manager is refused, as not
// implemented.
TEST_F(SampleTest, MessagesAndTheirResults) {
    const std::pair<MFT_MESSAGE_TYPE, HRESULT> cases[] = {
        {MFT_MESSAGE_COMMAND_FLUSH, S_OK},
        {MFT_MESSAGE_COMMAND_DRAIN, S_OK},
        {MFT_MESSAGE_SET_D3D_MANAGER, E_NOTIMPL},
        {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, S_OK},
        {MFT_MESSAGE_NOTIFY_END_STREAMING, S_OK},
        {MFT_MESSAGE_NOTIFY_END_OF_STREAM, S_OK},
        {MFT_MESSAGE_NOTIFY_START_OF_STREAM, S_OK},
        {static_cast<MFT_MESSAGE_TYPE>(0x12345), S_OK},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(expected, m_pTransform->ProcessMessage(message, 7));
}

TEST_F(SampleTest, DisabledStabilizerPassesFramesThrough) {
    ASSERT_EQ(S_OK, m_pSettings->put_Enabled(VARIANT_FALSE));
    SetTypes(kWidth, kHeight);
    // Each input is answered at once by its own frame: switched off, the transform adds no delay,
    // and bytes, time and duration arrive unchanged.
    for (int i = 0; i < 3; ++i) {
        const std::vector<BYTE> frame = MakeFrame(kWidth, kHeight, i);
        ComPtr<IMFSample> pSample = MakeSample(ImageLength(kWidth, kHeight), ImageLength(kWidth, kHeight), frame.data());
        pSample->SetSampleTime(500 + i);
        pSample->SetSampleDuration(20);
        pSample->SetUINT32(MFSampleExtension_Discontinuity, 1);
        pSample->SetUINT32(MFSampleExtension_CleanPoint, 1);
        ASSERT_EQ(S_OK, m_pTransform->ProcessInput(0, pSample.Get(), 0));
        ComPtr<IMFSample> pOut;
        ASSERT_EQ(S_OK, Output(&pOut));
        EXPECT_TRUE(SampleBytes(pOut.Get()) == frame);
        EXPECT_EQ(500 + i, TimeOf(pOut.Get()));
        EXPECT_EQ(20, DurationOf(pOut.Get()));
        EXPECT_EQ(1u, MFGetAttributeUINT32(pOut.Get(), MFSampleExtension_Discontinuity, 0));
        EXPECT_EQ(7u, MFGetAttributeUINT32(pOut.Get(), MFSampleExtension_CleanPoint, 7));
    }
}

// The frames the engine holds come out before the first frame that passes
// through; switched on again, the engine fills anew.
TEST_F(SampleTest, SwitchingOffHandsOutTheHeldFramesFirstAndOnAgainRefills) {
    ResetSettings(4);
    SetTypes(kWidth, kHeight);
    // Two frames fill half of a window of 4, so both are in the engine and none has come out when
    // the switch is turned off.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), i));
        EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
    }
    m_pSettings->put_Enabled(VARIANT_FALSE);
    ComPtr<IMFSample> pOut;
    // This one input leads to three outputs, frames 0, 1 and 2. It waits in the input slot until
    // the engine's frames have been handed out.
    ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 2), 2));
    // The reference sees only two frames and is then drained: frame 2 arrives after the switch and
    // must not influence how frames 0 and 1 are stabilized.
    const std::vector<std::vector<BYTE>> held = EngineOutputs(2, 4);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(S_OK, Output(&pOut));
        EXPECT_EQ(i, TimeOf(pOut.Get()));
        EXPECT_TRUE(held[i] == SampleBytes(pOut.Get())) << "held frame " << i;
    }
    ASSERT_EQ(S_OK, Output(&pOut));
    EXPECT_EQ(2, TimeOf(pOut.Get()));
    EXPECT_TRUE(MakeFrame(kWidth, kHeight, 2) == SampleBytes(pOut.Get()));
    // Frame 2 was the last thing to give, so the slot is free again and the client is asked for
    // input.
    EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
    m_pSettings->put_Enabled(VARIANT_TRUE);
    // Frames 3 and 4 fill the engine again, and frame 5 brings out frame 3. Frame 2 passed through
    // and is not part of the new window.
    for (int i = 3; i < 6; ++i) {
        ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), i));
        const HRESULT hr = Output(&pOut);
        if (i < 5) {
            EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, hr);
        } else {
            ASSERT_EQ(S_OK, hr);
            EXPECT_EQ(3, TimeOf(pOut.Get()));
        }
    }
}

// A media buffer over memory with guard bytes after its maximum length, to
// see that nothing is written past it.
class GuardedBuffer : public IMFMediaBuffer {
public:
    // An overrun of up to this many bytes lands in memory the buffer owns, where GuardIntact can
    // find it, instead of damaging the heap.
    static constexpr size_t kGuard = 64;
    static constexpr BYTE kGuardByte = 0xA5;
    // The whole block is filled with the guard byte, the image part included. The reference count
    // starts at 1 for the creator, who has to call Release even after the buffer has been added to
    // a sample.
    GuardedBuffer(DWORD cbMax, DWORD cbCurrent) : m_memory(cbMax + kGuard, kGuardByte), m_cbMax(cbMax), m_cbCurrent(cbCurrent) {}

    // Checks from the maximum length on, not from the current length: bytes between the two belong
    // to the buffer and may be written.
    bool GuardIntact() const {
        for (size_t i = m_cbMax; i < m_memory.size(); ++i)
            if (m_memory[i] != kGuardByte) return false;
        return true;
    }

    // Only the plain buffer interface is offered. A request for IMF2DBuffer fails, so a caller has
    // to go through Lock and the lengths given there.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
            *ppv = static_cast<IMFMediaBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local variable because m_ref is gone once the object has deleted
        // itself.
        const LONG count = InterlockedDecrement(&m_ref);
        if (count == 0) delete this;
        return count;
    }
    // Hands out the memory itself and not a copy, so a write past the end reaches the guard bytes
    // directly. The two lengths are optional, as the interface allows.
    STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        *ppbBuffer = m_memory.data();
        if (pcbMaxLength) *pcbMaxLength = m_cbMax;
        if (pcbCurrentLength) *pcbCurrentLength = m_cbCurrent;
        return S_OK;
    }
    STDMETHODIMP Unlock() override { return S_OK; }
    STDMETHODIMP GetCurrentLength(DWORD* pcb) override {
        *pcb = m_cbCurrent;
        return S_OK;
    }
    STDMETHODIMP SetCurrentLength(DWORD cb) override {
        // Keeps the current length within the maximum, so no caller can declare the guard bytes to
        // be part of the image.
        if (cb > m_cbMax) return E_INVALIDARG;
        m_cbCurrent = cb;
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD* pcb) override {
        *pcb = m_cbMax;
        return S_OK;
    }

private:
    // Private, so that the buffer can only be created with new and only Release can destroy it; an
    // object on the stack would not compile.
    virtual ~GuardedBuffer() = default;
    LONG m_ref = 1;
    std::vector<BYTE> m_memory;
    DWORD m_cbMax;
    DWORD m_cbCurrent;
};

// The sample takes its own reference and the caller keeps the one from new. The test can therefore
// still call GuardIntact on the buffer, and must release it afterwards.
ComPtr<IMFSample> SampleOver(GuardedBuffer* pBuffer) {
    ComPtr<IMFSample> pSample;
    MFCreateSample(&pSample);
    pSample->AddBuffer(pBuffer);
    return pSample;
}

struct ShortInputCase {
    const char* what;
    // Taken off the current length only; the memory and the maximum length stay those of a full
    // image.
    DWORD shortBy;
};

// A sample shorter than the input type's image is the caller's fault, named
// at ProcessInput: nothing is held, nothing is written, and the stream goes
// on with the next good sample as if the short one had never come.
TEST_F(SampleTest, ShortInputSampleIsRefusedAndTheStreamGoesOn) {
    ResetSettings(4);
    SetTypes(kWidth, kHeight);
    const DWORD length = ImageLength(kWidth, kHeight);
    const ShortInputCase cases[] = {
        {"1 byte short", 1},
        {"3 bytes short", 3},
        {"100 bytes short", 100},
        {"empty", length},
    };
    std::vector<std::vector<BYTE>> good;
    std::vector<ComPtr<IMFSample>> outputs;
    for (const ShortInputCase& c : cases) {
        // The buffer is large enough for the image but declares fewer valid bytes, so the refusal
        // must rest on the current length. In the last case that length is 0.
        auto* pIn = new GuardedBuffer(length, length - c.shortBy);
        ComPtr<IMFSample> pInput = SampleOver(pIn);
        // The good samples are stamped from 0 upwards, so a short sample that got in would stand
        // out by its time.
        pInput->SetSampleTime(-1);
        EXPECT_EQ(E_INVALIDARG, m_pTransform->ProcessInput(0, pInput.Get(), 0)) << c.what;
        DWORD flags = 0;
        EXPECT_EQ(S_OK, m_pTransform->GetInputStatus(0, &flags));
        EXPECT_EQ(static_cast<DWORD>(MFT_INPUT_STATUS_ACCEPT_DATA), flags) << c.what;
        EXPECT_EQ(0u, OutputStatus(m_pTransform.Get())) << c.what;
        // Nothing was taken, so there is nothing to process. An error here would mean that the bad
        // sample had been held after all.
        EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output()) << c.what;
        EXPECT_TRUE(pIn->GuardIntact()) << c.what;
        pIn->Release();

        // The index is the number of good frames before this one is added: 0 in the first round, 3
        // in the last. The time stamp below is the same number.
        good.push_back(MakeFrame(kWidth, kHeight, static_cast<int>(good.size())));
        ASSERT_EQ(S_OK, Input(good.back(), static_cast<LONGLONG>(good.size() - 1))) << c.what;
        ComPtr<IMFSample> pOut;
        const HRESULT hr = Output(&pOut);
        // With a window of 4 the first two good frames give nothing, and the third and fourth
        // bring out frames 0 and 1. The drain after the loop adds frames 2 and 3.
        if (hr == S_OK) outputs.push_back(pOut);
    }
    ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    ComPtr<IMFSample> pOut;
    while (Output(&pOut) == S_OK) outputs.push_back(pOut);

    // The reference gets the good frames alone. Equal bytes show that the refused samples left no
    // trace in the engine either.
    const std::vector<std::vector<BYTE>> expected = EngineOutputs(static_cast<int>(good.size()), 4);
    ASSERT_EQ(good.size(), outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(static_cast<LONGLONG>(i), TimeOf(outputs[i].Get())) << "output " << i;
        EXPECT_TRUE(SampleBytes(outputs[i].Get()) == expected[i]) << "output " << i;
    }
}

// A short output buffer names the caller's output: the held sample is
// consumed and nothing is written past the buffer.
TEST_F(SampleTest, ShortOutputBufferIsRefusedAndTheSampleDropped) {
    SetTypes(kWidth, kHeight);
    const DWORD length = ImageLength(kWidth, kHeight);
    auto* pIn = new GuardedBuffer(length, length);
    // One byte less than an image is the smallest shortage, so a check that is off by one would
    // miss it.
    auto* pOut = new GuardedBuffer(length - 1, 0);
    ComPtr<IMFSample> pInput = SampleOver(pIn), pOutput = SampleOver(pOut);
    ASSERT_EQ(S_OK, m_pTransform->ProcessInput(0, pInput.Get(), 0));
    MFT_OUTPUT_DATA_BUFFER buffer = {};
    buffer.pSample = pOutput.Get();
    DWORD status = 0xFFFF;
    EXPECT_EQ(MF_E_BUFFERTOOSMALL, m_pTransform->ProcessOutput(0, 1, &buffer, &status));
    // The ready flag is off: the client can't retry this frame with a larger buffer and has to
    // send new input. In a drain, which the next test covers, the frame is kept instead.
    EXPECT_EQ(0u, OutputStatus(m_pTransform.Get()));
    EXPECT_TRUE(pIn->GuardIntact());
    EXPECT_TRUE(pOut->GuardIntact());
    pIn->Release();
    pOut->Release();
}

TEST_F(SampleTest, DrainRefusesAShortOutputBufferAndKeepsTheFrame) {
    ResetSettings(4);
    SetTypes(kWidth, kHeight);
    // Frame 0 comes out in the third round, which leaves frames 1 and 2 for the drain.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), i));
        Output();
    }
    ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    auto* pShort = new GuardedBuffer(ImageLength(kWidth, kHeight) - 1, 0);
    ComPtr<IMFSample> pOutput = SampleOver(pShort);
    MFT_OUTPUT_DATA_BUFFER buffer = {};
    buffer.pSample = pOutput.Get();
    DWORD status = 0;
    // There is no held sample now; the frame is still in the engine, so the length has to be
    // checked before the frame is taken out.
    EXPECT_EQ(MF_E_BUFFERTOOSMALL, m_pTransform->ProcessOutput(0, 1, &buffer, &status));
    EXPECT_TRUE(pShort->GuardIntact());
    pShort->Release();
    std::vector<LONGLONG> times;
    ComPtr<IMFSample> pOut;
    while (Output(&pOut) == S_OK) times.push_back(TimeOf(pOut.Get()));
    // Frame 1 is the one that was refused, and it must still come first. The inner parentheses
    // keep the macro from splitting the list at its comma.
    EXPECT_EQ((std::vector<LONGLONG>{1, 2}), times);
}

TEST_F(SampleTest, CropChangeWhileStreamingRenegotiatesThenProcessesTheHeldSample) {
    ResetSettings(4);
    m_pSettings->put_CropEnabled(VARIANT_TRUE);
    m_pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    m_pSettings->put_LeftRightCropMargin(4);
    m_pSettings->put_TopBottomCropMargin(2);
    SetTypes(kWidth, kHeight);
    ComPtr<IMFSample> pOut;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), i));
        Output(&pOut);
    }
    // In crop mode the buffer's length stays the whole input image.
    EXPECT_EQ(ImageLength(kWidth, kHeight), SampleBytes(pOut.Get()).size());

    ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 3), 3));
    // The margin changes while frame 3 waits in the input slot and frames 1 and 2 are in the
    // engine. The two groups need different output sizes, so they have to be handled one after the
    // other.
    ASSERT_EQ(S_OK, m_pSettings->put_LeftRightCropMargin(6));
    // The frames the engine holds come out first, at the size of the output
    // type they were taken for.
    EngineConfig cropped;
    // The settings as they were before the change, with margins 4 and 2; clipping 1 is the crop
    // option set above. Frame 3 is left out, because it belongs to the engine after the change.
    cropped.width = kWidth;
    cropped.height = kHeight;
    cropped.window = 4;
    cropped.marginX = 4;
    cropped.marginY = 2;
    cropped.clipping = 1;
    const std::vector<std::vector<BYTE>> held = transformtest::EngineOutputs(
        cropped, {MakeFrame(kWidth, kHeight, 0), MakeFrame(kWidth, kHeight, 1), MakeFrame(kWidth, kHeight, 2)});
    // The length of a 56 x 44 image. Only these first bytes of each buffer hold the cropped
    // picture, so the comparison below stops there.
    const size_t croppedLength = ImageLength(kWidth - 8, kHeight - 4);
    for (int i = 1; i < 3; ++i) {
        ASSERT_EQ(S_OK, Output(&pOut));
        EXPECT_EQ(i, TimeOf(pOut.Get()));
        EXPECT_TRUE(std::equal(held[i].begin(), held[i].begin() + croppedLength, SampleBytes(pOut.Get()).begin()))
            << "held frame " << i;
    }
    // Asked twice, because the request must stand until the client sets a new output type.
    // Repeating the call must neither lose the held sample nor let it through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD bufferStatus = 0;
        EXPECT_EQ(MF_E_TRANSFORM_STREAM_CHANGE, Output(nullptr, nullptr, &bufferStatus));
        EXPECT_EQ(static_cast<DWORD>(MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE), bufferStatus);
        EXPECT_EQ(static_cast<DWORD>(MFT_OUTPUT_STATUS_SAMPLE_READY), OutputStatus(m_pTransform.Get()));
    }
    ComPtr<IMFMediaType> pOffer;
    ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
    // Media Foundation packs a frame size into 64 bits with the width in the upper half. A margin
    // of 6 on both sides gives 64 - 12 = 52, and the height stays at 44.
    EXPECT_EQ(static_cast<UINT64>(kWidth - 12) << 32 | (kHeight - 4), FrameSizeOf(pOffer.Get()));
    ASSERT_EQ(S_OK, m_pTransform->SetOutputType(0, pOffer.Get(), 0));

    // The held sample is the first frame of the reconfigured engine, so it
    // comes out half a window later.
    EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
    // Frame 3 has moved from the input slot into the engine, so the slot is free for frame 4.
    EXPECT_EQ(0u, OutputStatus(m_pTransform.Get()));
    ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 4), 4));
    EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
    ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 5), 5));
    ASSERT_EQ(S_OK, Output(&pOut));
    EXPECT_EQ(3, TimeOf(pOut.Get()));
}

// Leaves 56 x 44 of a 64 x 48 frame. Both the crop switch and the crop option are set, and the
// cases below end the cropping by undoing one or the other, among other ways.
void CropFourByTwo(IQMFVStabilize* pSettings) {
    pSettings->put_CropEnabled(VARIANT_TRUE);
    pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
    pSettings->put_LeftRightCropMargin(4);
    pSettings->put_TopBottomCropMargin(2);
}

// The rectangle from 200 to 300 doesn't touch a frame of 64 x 48.
void PutRoiOutsideTheFrame(IQMFVStabilize* pSettings) {
    pSettings->put_ROIEnabled(VARIANT_TRUE);
    pSettings->put_ROILeft(200);
    pSettings->put_ROITop(200);
    pSettings->put_ROIRight(300);
    pSettings->put_ROIBottom(300);
}

struct LeaveCropCase {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(IQMFVStabilize*);
    // The frames then pass through unchanged; otherwise the engine restarts
    // with `engine` on the held sample.
    bool passesThrough;
    // The reference configuration for the time after the change; cases that pass through are
    // compared with the input frame instead.
    EngineConfig engine;
};

// Cropping that ends mid-stream makes the output the input's size again:
// before a whole frame is written the client is asked to renegotiate, as
// after a crop change, the held sample waits, and the stream goes on at the
// input's size.
TEST_F(SampleTest, LeavingCropModeMidStreamSignalsAFormatChange) {
    EngineConfig whole;
    whole.width = kWidth;
    whole.height = kHeight;
    whole.window = 4;
    // Cropping off keeps the clipping option crop, with margins of 0.
    EngineConfig cropOff = whole;
    cropOff.clipping = 1;
    EngineConfig outline = whole;
    // The margins stay set when only the clipping option changes, so the reference needs them
    // although the output has the full size again. The stretch case copies them from here.
    outline.marginX = 4;
    outline.marginY = 2;
    EngineConfig stretch = outline;
    stretch.clipping = 2;
    const LeaveCropCase cases[] = {
        {"cropping switched off", [](IQMFVStabilize* p) { p->put_CropEnabled(VARIANT_FALSE); }, false, cropOff},
        {"clipping option outline",
         [](IQMFVStabilize* p) { p->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_OUTLINE); }, false, outline},
        {"clipping option crop and stretch",
         [](IQMFVStabilize* p) { p->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROPANDSTRETCH); }, false, stretch},
        {"stabilizer disabled", [](IQMFVStabilize* p) { p->put_Enabled(VARIANT_FALSE); }, true, whole},
        {"region of interest moved outside the frame", PutRoiOutsideTheFrame, true, whole},
    };
    // Each case builds the same start: cropping to 56 x 44, frames 1 and 2 in the engine and frame
    // 3 in the input slot. Only then is the setting changed.
    for (const LeaveCropCase& c : cases) {
        SCOPED_TRACE(c.what);
        ResetSettings(4);
        CropFourByTwo(m_pSettings.Get());
        SetTypes(kWidth, kHeight);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), i));
            Output();
        }
        ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 3), 3));
        c.change(m_pSettings.Get());
        // The frames the engine held come out first, cropped as the output
        // type still says.
        for (int i = 1; i < 3; ++i) {
            ComPtr<IMFSample> pHeld;
            ASSERT_EQ(S_OK, Output(&pHeld));
            EXPECT_EQ(i, TimeOf(pHeld.Get()));
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            ComPtr<IMFSample> pOut;
            DWORD bufferStatus = 0;
            EXPECT_EQ(MF_E_TRANSFORM_STREAM_CHANGE, Output(&pOut, nullptr, &bufferStatus));
            EXPECT_EQ(static_cast<DWORD>(MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE), bufferStatus);
            // A whole 64 x 48 frame would not fit the client's idea of a 56 x 44 output, so
            // nothing may be written before the new type is set.
            EXPECT_TRUE(SampleBytes(pOut.Get()).empty()) << "a frame was written before the renegotiation";
            EXPECT_EQ(static_cast<DWORD>(MFT_OUTPUT_STATUS_SAMPLE_READY), OutputStatus(m_pTransform.Get()));
        }
        ComPtr<IMFMediaType> pOffer;
        ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
        EXPECT_EQ(static_cast<UINT64>(kWidth) << 32 | kHeight, FrameSizeOf(pOffer.Get()));
        ASSERT_EQ(S_OK, m_pTransform->SetOutputType(0, pOffer.Get(), 0));

        ComPtr<IMFSample> pOut;
        // A frame that passes through is due at once. The engine first needs frames 4 and 5 to
        // fill half of its window.
        if (!c.passesThrough) {
            // The held sample is the first frame of the reconfigured engine.
            EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
            ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 4), 4));
            EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
            ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 5), 5));
        }
        ASSERT_EQ(S_OK, Output(&pOut));
        EXPECT_EQ(3, TimeOf(pOut.Get()));
        // The reference starts with frame 3, as the restarted engine does. Frames 0 to 2 were
        // handled under the old settings and must not affect the result.
        const std::vector<BYTE> expected =
            c.passesThrough ? MakeFrame(kWidth, kHeight, 3)
                            : transformtest::EngineOutputs(c.engine, {MakeFrame(kWidth, kHeight, 3), MakeFrame(kWidth, kHeight, 4),
                                                       MakeFrame(kWidth, kHeight, 5)})
                                  .front();
        EXPECT_TRUE(expected == SampleBytes(pOut.Get())) << "the whole frame did not come out";
        // Where the engine restarted, frames 4 and 5 are still inside. They are dropped so that
        // the next case starts empty.
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
    }
}

// With a region of interest outside the frame the engine passes frames
// through whole, so crop mode offers the input's size and whole frames come
// out, the same as without cropping.
TEST_F(SampleTest, CropModeWithTheRegionOutsideTheFrameKeepsTheWholeFrame) {
    ResetSettings(4);
    CropFourByTwo(m_pSettings.Get());
    PutRoiOutsideTheFrame(m_pSettings.Get());
    SetTypes(kWidth, kHeight);
    ComPtr<IMFMediaType> pCurrent;
    ASSERT_EQ(S_OK, m_pTransform->GetOutputCurrentType(0, &pCurrent));
    EXPECT_EQ(static_cast<UINT64>(kWidth) << 32 | kHeight, FrameSizeOf(pCurrent.Get()));
    // No frame is delayed here, although the stabilizer is switched on with a window of 4.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), i));
        ComPtr<IMFSample> pOut;
        ASSERT_EQ(S_OK, Output(&pOut));
        EXPECT_TRUE(MakeFrame(kWidth, kHeight, i) == SampleBytes(pOut.Get())) << "frame " << i;
    }
    // Moving the region back into the frame crops again, after renegotiation.
    ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, 3), 3));
    // Without a region of interest the engine works on the whole frame, so the crop margins count
    // again.
    m_pSettings->put_ROIEnabled(VARIANT_FALSE);
    // The request comes on the first call. Frames that passed through are not held by the engine,
    // so unlike in the tests above no older frames come out first.
    EXPECT_EQ(MF_E_TRANSFORM_STREAM_CHANGE, Output());
    ComPtr<IMFMediaType> pOffer;
    ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
    EXPECT_EQ(static_cast<UINT64>(kWidth - 8) << 32 | (kHeight - 4), FrameSizeOf(pOffer.Get()));
}

struct InputSizeChangeCase {
    const char* what;
    UINT32 width, height;
    // Crops with margins 4 and 2, so both the old and the new output size are 8 narrower and 4
    // lower than the input.
    bool crop;
};

// A client that sets an input type of another frame size without draining
// first: before any frame of the new size is written, ProcessOutput asks the
// client to renegotiate, as after a crop change; the sample taken meanwhile
// waits, and the stream goes on at the new size.
TEST_F(SampleTest, NewInputSizeMidStreamSignalsAFormatChangeFirst) {
    const InputSizeChangeCase cases[] = {
        {"another size", 80, 60, false},
        {"another size, cropped", 80, 60, true},
        {"another height only", kWidth, 40, false},
        {"the same size", kWidth, kHeight, false},
    };
    for (const InputSizeChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        ResetSettings(4);
        if (c.crop) {
            m_pSettings->put_CropEnabled(VARIANT_TRUE);
            m_pSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
            m_pSettings->put_LeftRightCropMargin(4);
            m_pSettings->put_TopBottomCropMargin(2);
        }
        SetTypes(kWidth, kHeight);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(S_OK, Input(MakeFrame(kWidth, kHeight, i), i));
            Output();
        }
        // Frames 1 and 2 are in the engine at this moment and no drain was asked for. They never
        // come out: the first frame delivered later is frame 10, also when the size stays the
        // same.
        ASSERT_EQ(S_OK, m_pTransform->SetInputType(0, MakeType(c.width, c.height).Get(), 0));
        const bool changed = c.width != kWidth || c.height != kHeight;
        const UINT32 cropX = c.crop ? 8 : 0, cropY = c.crop ? 4 : 0;
        ComPtr<IMFMediaType> pCurrent;
        ASSERT_EQ(S_OK, m_pTransform->GetOutputCurrentType(0, &pCurrent));
        // Setting the input type leaves the current output type alone: it is still 64 x 48, or 56
        // x 44 with cropping. The difference is reported only by ProcessOutput.
        EXPECT_EQ(static_cast<UINT64>(kWidth - cropX) << 32 | (kHeight - cropY), FrameSizeOf(pCurrent.Get()));

        // The fixture has to know the new size before the next Input call, because the frames from
        // here on are of that size.
        m_width = c.width;
        m_height = c.height;
        ASSERT_EQ(S_OK, Input(MakeFrame(c.width, c.height, 10), 10));
        // Setting the same size again restarts the engine but leaves the output size right, so no
        // renegotiation is asked for.
        if (changed) {
            for (int attempt = 0; attempt < 2; ++attempt) {
                ComPtr<IMFSample> pOut;
                DWORD bufferStatus = 0;
                EXPECT_EQ(MF_E_TRANSFORM_STREAM_CHANGE, Output(&pOut, nullptr, &bufferStatus));
                EXPECT_EQ(static_cast<DWORD>(MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE), bufferStatus);
                EXPECT_TRUE(SampleBytes(pOut.Get()).empty()) << "a frame was written before the renegotiation";
                EXPECT_EQ(static_cast<DWORD>(MFT_OUTPUT_STATUS_SAMPLE_READY), OutputStatus(m_pTransform.Get()));
            }
            ComPtr<IMFMediaType> pOffer;
            ASSERT_EQ(S_OK, m_pTransform->GetOutputAvailableType(0, 0, &pOffer));
            // For 80 x 60 the offer is the whole size, or 72 x 56 with cropping; for the case with
            // another height it is 64 x 40.
            EXPECT_EQ(static_cast<UINT64>(c.width - cropX) << 32 | (c.height - cropY), FrameSizeOf(pOffer.Get()));
            ASSERT_EQ(S_OK, m_pTransform->SetOutputType(0, pOffer.Get(), 0));
        }
        // The held sample is the first frame of the restarted engine.
        ComPtr<IMFSample> pOut;
        EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
        ASSERT_EQ(S_OK, Input(MakeFrame(c.width, c.height, 11), 11));
        EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output());
        // Frames 10 and 11 fill half of the window, and frame 12 brings out frame 10.
        ASSERT_EQ(S_OK, Input(MakeFrame(c.width, c.height, 12), 12));
        ASSERT_EQ(S_OK, Output(&pOut));
        EXPECT_EQ(10, TimeOf(pOut.Get()));
        // Frames 11 and 12 are still in the engine and would otherwise run into the next case.
        ASSERT_EQ(S_OK, m_pTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
    }
}

TEST_F(SampleTest, GetPagesListsThePropertyPageThenTheAboutPage) {
    ComPtr<ISpecifyPropertyPages> pPages;
    ASSERT_EQ(S_OK, m_pTransform.As(&pPages));
    EXPECT_EQ(E_POINTER, pPages->GetPages(nullptr));
    CAUUID pages = {};
    ASSERT_EQ(S_OK, pPages->GetPages(&pages));
    // Stops the test unless there are two entries, since the lines below index the array.
    ASSERT_EQ(2u, pages.cElems);
    EXPECT_EQ(CLSID_QMFVStabilizePropertyPage, pages.pElems[0]);
    EXPECT_EQ(CLSID_QMFVStabilizeAbout, pages.pElems[1]);
    // GetPages allocates the array with the COM task allocator and hands it to the caller, who has
    // to free it.
    CoTaskMemFree(pages.pElems);
}

}  // namespace
}  // namespace transformtest
