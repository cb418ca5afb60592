// Client threads change settings while another thread feeds frames: no
// deadlock, no crash, no lost notice, and the engine ends up configured
// from the final settings.
#include "settings_test_support.h"

#include <enginesettings.h>

#include <thread>

namespace settingstest {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kMinFrames = 3000;
constexpr int kPutsPerClient = 400;

const qmvstab_PathSmoothingLevel kLevels[] = {qmvstab_PATHSMOOTHINGLEVEL_1, qmvstab_PATHSMOOTHINGLEVEL_2,
                                              qmvstab_PATHSMOOTHINGLEVEL_4, qmvstab_PATHSMOOTHINGLEVEL_5};

// Each client owns its settings, so every put changes the stored value.
long SmoothingLevelFor(int i) { return kLevels[i % 4]; }
long MarginFor(int i) { return 1 + i % 7; }
COLORREF ColourFor(int i) { return RGB(i & 0xFF, (i >> 8) & 0xFF, 0x40); }
long RoiLeftFor(int i) { return i % 2 == 0 ? 5 : 40; }

class SettingsStressTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // Crop mode: every change also reaches the transform's callback.
        m_spSettings->put_ClippingOption(qmvstab_CLIPPINGOPTIONS_CROP);
        m_spSettings->put_CropEnabled(VARIANT_TRUE);
        m_spSettings->put_ROIEnabled(VARIANT_TRUE);
    }

    void RunClient(void (*put)(IQMFVStabilize*, int)) {
        for (int i = 0; i < kPutsPerClient; ++i) put(m_spSettings.Get(), i + 1);
        ++m_nClientsDone;
    }

    void FeedFrames(int clientCount) {
        TestFrame frame(kWidth, kHeight);
        while (m_nClientsDone < clientCount || m_nFrames < kMinFrames) {
            Stabilize(m_spSettings.Get(), frame);
            ++m_nFrames;
        }
    }

    std::atomic<int> m_nClientsDone{0};
    std::atomic<int> m_nFrames{0};
};

TEST_F(SettingsStressTest, ConcurrentChangesAndFramesEndConfiguredFromTheFinalSettings) {
    void (*const clients[])(IQMFVStabilize*, int) = {
        [](IQMFVStabilize* p, int i) { p->put_PathSmoothingLevel(static_cast<qmvstab_PathSmoothingLevel>(SmoothingLevelFor(i))); },
        [](IQMFVStabilize* p, int i) { p->put_LeftRightCropMargin(MarginFor(i)); },
        [](IQMFVStabilize* p, int i) { p->put_BkFillColor(ColourFor(i)); },
        [](IQMFVStabilize* p, int i) { p->put_ROILeft(RoiLeftFor(i)); },
    };
    const int clientCount = static_cast<int>(std::size(clients));
    const long noticesBefore = TransformNotices();

    std::thread frames([&] { FeedFrames(clientCount); });
    std::vector<std::thread> threads;
    for (auto* client : clients) threads.emplace_back([this, client] { RunClient(client); });
    for (std::thread& t : threads) t.join();
    frames.join();

    // One notice per effective put, none lost or doubled.
    EXPECT_EQ(TransformNotices() - noticesBefore, static_cast<long>(clientCount) * kPutsPerClient);
    EXPECT_GE(m_nFrames.load(), kMinFrames);

    // The frame after the last change configures from the final settings.
    TestFrame frame(kWidth, kHeight);
    Stabilize(m_spSettings.Get(), frame);
    ASSERT_TRUE(m_spSettings->IsKernelCurrent());
    ASSERT_TRUE(m_pKernel->IsInitialized());
    EXPECT_EQ(m_pKernel->Window(), SmoothingLevelFor(kPutsPerClient));
    int marginX = MarginFor(kPutsPerClient);
    int marginY = 0;
    ClampMargins(marginX, marginY, kWidth, kHeight);
    EXPECT_EQ(m_pKernel->MarginX(), marginX);
    EXPECT_EQ(m_pKernel->FillColorRef(), ColourFor(kPutsPerClient));
    EXPECT_EQ(m_pKernel->Roi().left, RoiLeftFor(kPutsPerClient));
    EXPECT_EQ(m_pKernel->Clipping(), CStabilizeVideoKernel::kCrop);
}

}  // namespace
}  // namespace settingstest
