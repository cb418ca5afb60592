// A file written under a hidden name beside its target (".qmvstab-PID-NAME"
// in the same folder) and renamed over the target only when the run
// succeeds: an existing file is replaced only by a complete result, and a
// failed or killed run leaves nothing under the user's name. An image
// sequence pattern ("seq/f_%03d.png") stages every numbered file the same
// way ("seq/.qmvstab-PID-f_%03d.png") and renames each one at the end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class StagedOutput {
public:
    explicit StagedOutput(std::string target);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    const std::string& Target() const { return m_target; }
    // The name to write to.
    const std::string& Staging() const { return m_staging; }

    // For a numbered pattern: how many files were written, numbered from
    // `first` on (the image muxer starts at 1).
    void SetFileCount(int64_t count, int64_t first = 1);

    // Renames the staged file(s) over the target(s). Throws MediaError.
    void Commit();
    // Removes the staged file(s); nothing is left under any name.
    void Discard() noexcept;

private:
    // (staged, target) name pairs, including one past the last counted file
    // in case it was being written.
    std::vector<std::pair<std::string, std::string>> Files(bool withNext) const;

    std::string m_target;
    std::string m_staging;
    bool m_pattern = false;
    int64_t m_count = 1;
    int64_t m_first = 1;
    bool m_done = false;
};
