// A file written under a hidden name beside its target (".qmvstab-PID-N-NAME"
// in the same folder, shortened to fit the file system's name limit) and
// renamed over the target only when the run succeeds: an existing file is
// replaced only by a complete result, and a failed or killed run leaves
// nothing under the user's name. An image sequence pattern
// ("seq/f_%03d.png") stages every numbered file the same way and renames
// each one at the end.
//
// A symbolic link is written through: the staged file sits beside the
// file the link names and replaces that one. A device or FIFO is written in
// place, never replaced by a file. An existing target keeps its mode and
// owner; one with other hard links is overwritten in place at the end, so
// that every link sees the result.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class StagedOutput {
public:
    // `target` as the user gave it; FFmpeg's "file:" prefix is taken off.
    explicit StagedOutput(std::string target);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    const std::string& Target() const { return m_target; }
    // The file name to write to (the target itself for a device or FIFO).
    const std::string& Staging() const { return m_staging; }

    // For a numbered pattern: how many files were written, numbered from
    // `first` on (the image muxer starts at 1).
    void SetFileCount(int64_t count, int64_t first = 1);

    // Renames the staged file(s) over the target(s). Throws MediaError,
    // leaving what is not yet renamed staged.
    void Commit();
    // Keeps what was written without replacing any file: under the
    // target's name where no file has it, else beside it as
    // "NAME.partial.EXT" ("NAME.partial-2.EXT", ...). Returns the name the
    // (first) file was kept under, empty if nothing could be kept.
    std::string KeepPartial() noexcept;
    // Removes the staged file(s); nothing is left under any name.
    void Discard() noexcept;

private:
    // (staged, target) name pairs, including one past the last counted file
    // in case it was being written.
    std::vector<std::pair<std::string, std::string>> Files(bool withNext) const;

    std::string m_target;  // for messages
    std::string m_file;    // the file the target names, links followed
    std::string m_staging;
    bool m_pattern = false;
    bool m_inPlace = false;
    int64_t m_count = 1;
    int64_t m_first = 1;
    bool m_done = false;
};
