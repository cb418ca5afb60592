#include "stagedoutput.h"

#include "mediaerror.h"
#include "pathcheck.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The longest file name the folder takes.
size_t NameLimit(const fs::path& folder) {
#ifndef _WIN32
    const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit > 0) return static_cast<size_t>(limit);
#endif
    (void)folder;
    return 255;
}

// `name` cut by `excess` bytes where it does not hurt: at the front, or,
// where that would cut into an image pattern's "%d", between the "%d" and
// the extension.
std::string Shortened(const std::string& name, size_t excess) {
    const size_t percent = name.find('%');
    if (percent == std::string::npos || percent >= excess) return name.substr(excess);
    const size_t spec = name.find('d', percent);
    const size_t after = spec == std::string::npos ? percent + 1 : spec + 1;
    const size_t dot = name.rfind('.');
    const size_t end = dot != std::string::npos && dot > after ? dot : name.size();
    if (end - after < excess) return name.substr(excess);  // no room there either
    return name.substr(0, end - excess) + name.substr(end);
}

// Two outputs of one run never share a staging name, even shortened.
std::string StagingName(const fs::path& file) {
    static std::atomic<int> sequence{0};
    const std::string prefix = ".qmvstab-" + std::to_string(getpid()) + "-" + std::to_string(++sequence) + "-";
    std::string name = file.filename().string();
    const size_t limit = NameLimit(file.parent_path());
    if (prefix.size() + name.size() > limit) name = Shortened(name, prefix.size() + name.size() - limit);
    return (file.parent_path() / (prefix + name)).string();
}

bool IsSpecialFile(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

// The existing target's mode and owner given to the staged file.
void KeepAttributes(const std::string& staged, const std::string& target) {
#ifndef _WIN32
    struct stat existing {};
    if (stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return;
    // Another owner can only be given by root; the group where we belong to it.
    if (chown(staged.c_str(), existing.st_uid, existing.st_gid) != 0 &&
        chown(staged.c_str(), static_cast<uid_t>(-1), existing.st_gid) != 0) {
        // Neither allowed: the result stays ours, which writing it needs not.
    }
    chmod(staged.c_str(), existing.st_mode & 07777);
#else
    (void)staged;
    (void)target;
#endif
}

bool HasOtherLinks(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::hard_link_count(path, error) > 1 && !error;
}

// Overwrites `target` with the staged bytes in place (its inode, links,
// mode and owner stay), then removes the staged file.
void CopyInPlace(const std::string& staged, const std::string& target) {
    std::ifstream in(staged, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!in || !out) throw MediaError("cannot write '" + target + "': " + std::strerror(errno));
    out << in.rdbuf();
    out.flush();
    if (!out) throw MediaError("cannot write '" + target + "': " + std::strerror(errno));
    std::remove(staged.c_str());
}

// Moves `from` to `to` unless a file has that name: false then.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
#ifndef _WIN32
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
#endif
    // File systems without hard links, and Windows: a check, then the rename.
    std::error_code error;
    if (fs::exists(fs::symlink_status(to, error))) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// "out.mp4" -> "out.partial.mp4", then "out.partial-2.mp4", ...
std::string PartialName(const std::string& target, int attempt) {
    const fs::path path(target);
    const std::string suffix = attempt == 1 ? ".partial" : ".partial-" + std::to_string(attempt);
    return (path.parent_path() / (path.stem().string() + suffix + path.extension().string())).string();
}

std::string KeepOne(const std::string& staged, const std::string& target) {
    std::error_code error;
    if (!fs::exists(staged, error)) return {};
    if (MoveWithoutReplacing(staged, target)) return target;
    for (int attempt = 1; attempt < 100; ++attempt)
        if (MoveWithoutReplacing(staged, PartialName(target, attempt))) return PartialName(target, attempt);
    return {};
}

}  // namespace

// A device or FIFO, also through a link (/dev/stdout on a pipe), is written
// as named; any other link is followed to the file it names.
StagedOutput::StagedOutput(std::string target)
    : m_target(std::move(target)), m_file(FileSystemPath(m_target)), m_pattern(!Numbered(m_file, 1).empty()) {
    m_inPlace = IsStandardStream(m_target) || (!m_pattern && IsSpecialFile(m_file));
    if (!m_inPlace) m_file = ResolveLinks(m_file).string();
    m_staging = m_inPlace ? m_file : StagingName(m_file);
}

StagedOutput::~StagedOutput() { Discard(); }

void StagedOutput::SetFileCount(int64_t count, int64_t first) {
    m_count = count;
    m_first = first;
}

std::vector<std::pair<std::string, std::string>> StagedOutput::Files(bool withNext) const {
    if (!m_pattern) return {{m_staging, m_file}};
    std::vector<std::pair<std::string, std::string>> files;
    const int64_t last = m_first + m_count - (withNext ? 0 : 1);
    for (int64_t n = m_first; n <= last; ++n) files.emplace_back(Numbered(m_staging, n), Numbered(m_file, n));
    return files;
}

// Done only once every file is in place: after a failure the staged files
// are still there for Discard (or the destructor) and KeepPartial.
void StagedOutput::Commit() {
    if (!m_inPlace) {
        for (const auto& [staged, target] : Files(false)) {
            if (HasOtherLinks(target)) {
                CopyInPlace(staged, target);
                continue;
            }
            KeepAttributes(staged, target);
            if (std::rename(staged.c_str(), target.c_str()) != 0)
                throw MediaError("cannot replace '" + (m_pattern ? target : m_target) + "': " + std::strerror(errno));
        }
    }
    m_done = true;
}

std::string StagedOutput::KeepPartial() noexcept {
    if (m_done) return {};
    m_done = true;
    if (m_inPlace) return m_target;
    std::string first;
    try {
        for (const auto& [staged, target] : Files(true)) {
            const std::string kept = KeepOne(staged, target);
            if (first.empty()) first = kept;
        }
    } catch (...) {
        // Out of memory while listing the names: nothing more can be done.
    }
    return first;
}

void StagedOutput::Discard() noexcept {
    if (m_done) return;
    m_done = true;
    if (m_inPlace) return;
    std::error_code ignored;
    try {
        for (const auto& files : Files(true)) fs::remove(files.first, ignored);
    } catch (...) {
        // Out of memory while listing the names: nothing more can be done.
    }
}
