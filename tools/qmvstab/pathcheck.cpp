/*
 * Checks output paths before anything is written: CheckWrittenPaths looks for an output that would
 * overwrite the input or another output, and CheckWritableFolders for a place where no file can be
 * created. Both return an empty string or the message for the first problem found. SameFile
 * decides between two paths by kind: numbered image patterns are compared through the names they
 * produce, plain paths through the file system or, if neither exists yet, through their resolved
 * names. Standard streams are left out of both checks.
 */
#include "pathcheck.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The numbers two patterns are compared over: every frame a clip of an
// hour at 25 fps has, and more.
constexpr int kPatternNumbers = 100000;

// The name a path that does not exist yet will have: its folder resolved.
std::string CanonicalName(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    // weakly_canonical resolves the part of the path that exists and tidies the rest as text, so a
    // file not yet created still gets a comparable name. If that fails, the absolute path is only
    // tidied as text.
    const fs::path name = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : name.string();
}

bool IsPattern(const NamedPath& p) {
    if (!p.mayBePattern || IsStandardStream(p.path)) return false;
    // Two conditions must hold: the name's extension leads libavformat to its image sequence
    // muxer, and the name contains a valid number field. A "%d" in a video file's name therefore
    // does not make it a pattern.
    const std::string path = FileSystemPath(p.path);
    const AVOutputFormat* image = av_guess_format(nullptr, path.c_str(), nullptr);
    return image && std::strcmp(image->name, "image2") == 0 && av_filename_number_test(path.c_str());
}

// A pattern with its folder resolved; the file name part keeps its "%d".
std::string CanonicalPattern(const std::string& pattern) {
    const fs::path path(pattern);
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    return (fs::path(CanonicalName(folder.string())) / path.filename()).string();
}

// Whether `pattern` numbers `name`: some run of digits in the name, read as
// a number, gives the name back.
bool Numbers(const std::string& pattern, const std::string& name) {
    // For the pattern "/a/img%03d.png" and the name "/a/img007.png", the runs "0" and "00" give
    // img000.png, and "007" gives 7 and the name itself. At most nine digits are read, which keeps
    // n within an int.
    for (size_t start = 0; start < name.size(); ++start) {
        int n = 0;
        for (size_t end = start;
             end < name.size() && end - start < 9 && std::isdigit(static_cast<unsigned char>(name[end])); ++end) {
            n = n * 10 + (name[end] - '0');
            if (Numbered(pattern, n) == name) return true;
        }
    }
    return false;
}

// The two patterns may reach one name, even with different fields: "a%d.png" and "a%02d.png" share
// a10.png. Hence the names of one are collected in a set and those of the other looked up in it.
bool PatternsMeet(const std::string& a, const std::string& b) {
    std::unordered_set<std::string> names;
    for (int n = 0; n < kPatternNumbers; ++n) names.insert(Numbered(a, n));
    for (int n = 0; n < kPatternNumbers; ++n)
        if (names.count(Numbered(b, n))) return true;
    return false;
}

bool SameLiteralFile(const std::string& a, const std::string& b) {
    std::error_code error;
    const bool aExists = fs::exists(a, error);
    const bool bExists = fs::exists(b, error);
    // Asking the file system also recognises one file reached through a hard link, a symbolic link
    // or another spelling of its path.
    if (aExists && bExists) return fs::equivalent(a, b, error) && !error;  // device and inode
    if (aExists != bExists) return false;
    return CanonicalName(a) == CanonicalName(b);
}

std::string Noun(const std::string& role) {
    if (role == "--motion-log") return "the motion log";
    if (role == "--plot") return "the plot";
    if (role == "--compare") return "the comparison";
    return role;
}

// Why no file can be created in `folder`; empty if one can.
std::string FolderProblem(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status)) return "its folder '" + folder.string() + "' does not exist";
    if (!fs::is_directory(status)) return "its folder '" + folder.string() + "' is not a folder";
#ifndef _WIN32
    // Creating a file in a folder takes both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return "its folder '" + folder.string() + "' is not writable (" + std::strerror(errno) + ")";
#endif
    return {};
}

}  // namespace

std::string Numbered(const std::string& pattern, int64_t n) {
    char name[4096];
    // A pattern that cannot be filled in, or a result too long for the buffer, gives an empty
    // string.
    if (av_get_frame_filename2(name, sizeof(name), pattern.c_str(), static_cast<int>(n), 0) < 0) return {};
    return name;
}

std::string FileSystemPath(const std::string& url) { return url.rfind("file:", 0) == 0 ? url.substr(5) : url; }

bool IsStandardStream(const std::string& url) { return url == "-" || url.rfind("pipe:", 0) == 0; }

bool SameFile(const NamedPath& a, const NamedPath& b) {
    // A stream has no file that could be overwritten, so even two equal stream names do not count
    // as the same file.
    if (IsStandardStream(a.path) || IsStandardStream(b.path)) return false;
    const std::string pathA = FileSystemPath(a.path), pathB = FileSystemPath(b.path);
    const bool patternA = IsPattern(a), patternB = IsPattern(b);
    if (patternA && patternB) return PatternsMeet(CanonicalPattern(pathA), CanonicalPattern(pathB));
    if (patternA) return Numbers(CanonicalPattern(pathA), CanonicalName(pathB));
    if (patternB) return Numbers(CanonicalPattern(pathB), CanonicalName(pathA));
    return SameLiteralFile(pathA, pathB);
}

std::string CheckWrittenPaths(const NamedPath& input, const std::vector<NamedPath>& written) {
    for (size_t i = 0; i < written.size(); ++i) {
        const NamedPath& w = written[i];
        if (SameFile(input, w)) return "'" + w.path + "' (" + w.role + ") is the input file; choose another name";
        // Comparing only with earlier entries takes each pair once: with three outputs, 1 against
        // 0, then 2 against 0 and 1.
        for (size_t j = 0; j < i; ++j)
            if (SameFile(written[j], w))
                return "'" + w.path + "' (" + w.role + ") is the same file as '" + written[j].path + "' (" +
                       written[j].role + "); choose another name";
    }
    return {};
}

std::string CheckWritableFolders(const std::vector<NamedPath>& written) {
    for (const NamedPath& w : written) {
        if (IsStandardStream(w.path)) continue;
        const std::string cannot = "cannot create '" + w.path + "' (" + Noun(w.role) + "): ";
        std::error_code error;
        const fs::file_status status = fs::status(FileSystemPath(w.path), error);  // through links
        if (fs::is_directory(status)) return cannot + "it is a folder";
        // A device or FIFO is written in place: its folder need not take a file.
        if (fs::exists(status) && !fs::is_regular_file(status)) continue;
        // Writing through a link creates the file where the link points, so the folder to examine
        // is the target's, not the link's own.
        const fs::path path = ResolveLinks(FileSystemPath(w.path));
        const std::string problem = FolderProblem(path.parent_path().empty() ? fs::path(".") : path.parent_path());
        if (!problem.empty()) return cannot + problem;
    }
    return {};
}

fs::path ResolveLinks(const fs::path& path) {
    fs::path resolved = path;
    std::error_code error;
    // The limit of 40 hops ends the walk when links point at each other in a circle. If a link
    // cannot be read, the path reached so far is returned.
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(resolved, error)); ++hop) {
        const fs::path target = fs::read_symlink(resolved, error);
        if (error) break;
        // A relative target counts from the folder holding the link: /a/out pointing to ../b/x
        // becomes /a/../b/x.
        resolved = target.is_absolute() ? target : resolved.parent_path() / target;
    }
    return resolved;
}
