#include "stagedoutput.h"

#include "mediaerror.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string StagingName(const std::string& target) {
    const fs::path path(target);
    const std::string hidden = ".qmvstab-" + std::to_string(getpid()) + "-" + path.filename().string();
    return (path.parent_path() / hidden).string();
}

// The file name of number `n` of an image pattern; empty if not a pattern.
std::string Numbered(const std::string& pattern, int64_t n) {
    char name[4096];
    if (av_get_frame_filename2(name, sizeof(name), pattern.c_str(), static_cast<int>(n), 0) < 0) return {};
    return name;
}

}  // namespace

StagedOutput::StagedOutput(std::string target)
    : m_target(std::move(target)), m_staging(StagingName(m_target)), m_pattern(!Numbered(m_target, 1).empty()) {}

StagedOutput::~StagedOutput() { Discard(); }

void StagedOutput::SetFileCount(int64_t count, int64_t first) {
    m_count = count;
    m_first = first;
}

std::vector<std::pair<std::string, std::string>> StagedOutput::Files(bool withNext) const {
    if (!m_pattern) return {{m_staging, m_target}};
    std::vector<std::pair<std::string, std::string>> files;
    const int64_t last = m_first + m_count - (withNext ? 0 : 1);
    for (int64_t n = m_first; n <= last; ++n) files.emplace_back(Numbered(m_staging, n), Numbered(m_target, n));
    return files;
}

void StagedOutput::Commit() {
    for (const auto& [staged, target] : Files(false)) {
        if (std::rename(staged.c_str(), target.c_str()) != 0)
            throw MediaError("cannot rename '" + staged + "' to '" + target + "': " + std::strerror(errno));
    }
    m_done = true;
}

void StagedOutput::Discard() noexcept {
    if (m_done) return;
    m_done = true;
    std::error_code ignored;
    try {
        for (const auto& files : Files(true)) fs::remove(files.first, ignored);
    } catch (...) {
        // Out of memory while listing the names: nothing more can be done.
    }
}
