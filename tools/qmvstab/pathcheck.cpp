#include "pathcheck.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The name a path that does not exist yet will have: its folder resolved.
std::string CanonicalName(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    const fs::path name = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : name.string();
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    const bool aExists = fs::exists(a, error);
    const bool bExists = fs::exists(b, error);
    if (aExists && bExists) return fs::equivalent(a, b, error) && !error;  // device and inode
    if (aExists != bExists) return false;
    return CanonicalName(a) == CanonicalName(b);
}

std::string CheckWrittenPaths(const std::string& input, const std::vector<NamedPath>& written) {
    for (size_t i = 0; i < written.size(); ++i) {
        const NamedPath& w = written[i];
        if (SameFile(input, w.path))
            return "'" + w.path + "' (" + w.role + ") is the input file; choose another name";
        for (size_t j = 0; j < i; ++j)
            if (SameFile(written[j].path, w.path))
                return "'" + w.path + "' (" + w.role + ") is the same file as '" + written[j].path + "' (" +
                       written[j].role + "); choose another name";
    }
    return {};
}
