// The staged output file on its own, on files made here.
#include "stagedoutput.h"
#include "mediaerror.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class StagedOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::path(::testing::TempDir()) / ("qmvstab_staged_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path m_folder;
};

// A folder that took the target's name while the run wrote: the rename
// fails, and the hidden staged file must not stay behind.
TEST_F(StagedOutputTest, AFailedCommitLeavesNoStagedFile) {
    const fs::path target = m_folder / "out.bin";
    {
        StagedOutput staged(target.string());
        std::ofstream(staged.Staging()) << "result";
        fs::create_directories(target / "inside");
        EXPECT_THROW(staged.Commit(), MediaError);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

TEST_F(StagedOutputTest, AFailedCommitStillKeepsThePartialFile) {
    const fs::path target = m_folder / "out.bin";
    StagedOutput staged(target.string());
    std::ofstream(staged.Staging()) << "result";
    fs::create_directories(target / "inside");
    EXPECT_THROW(staged.Commit(), MediaError);
    const std::string kept = staged.KeepPartial();
    EXPECT_EQ(kept, (m_folder / "out.partial.bin").string());
    std::ifstream in(kept);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "result");
}

}  // namespace
