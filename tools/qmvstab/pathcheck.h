// Every file a file-mode run writes (the output, --compare, --plot,
// --motion-log) checked against the input and against each other before
// any work starts: two names for one file would have the run overwrite
// its own input or one result with another.
#pragma once

#include <string>
#include <vector>

struct NamedPath {
    std::string role;  // "the output", "--plot", ...
    std::string path;
};

// True if `a` and `b` name one file: the same device and inode where both
// exist, else the same canonical folder and file name (through `..` and
// symbolic links).
bool SameFile(const std::string& a, const std::string& b);

// An empty string if no written path names the input or another written
// path; else the message for the first clash.
std::string CheckWrittenPaths(const std::string& input, const std::vector<NamedPath>& written);
