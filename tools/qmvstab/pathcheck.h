// Every file a file-mode run reads or writes (the input, the output,
// --compare, --plot, --motion-log) checked before any work starts: two
// names for one file would have the run overwrite its own input or one
// result with another, and a folder that cannot take an output would only
// fail after all the decoding. Names are compared as the file system will
// see them: FFmpeg's "file:" prefix removed, folders and links resolved,
// and an image-sequence pattern ("f_%03d.png") standing for every file it
// numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct NamedPath {
    std::string role;  // "the output", "--plot", ...
    std::string path;
    bool mayBePattern = false;  // an image-sequence pattern if FFmpeg would take it as one
};

// The file name FFmpeg's file protocol opens for `url` ("file:a.mp4" is
// "a.mp4"); other names as they are.
std::string FileSystemPath(const std::string& url);

// The file name of number `n` of an image-sequence pattern ("f_%03d.png");
// empty if `pattern` is none.
std::string Numbered(const std::string& pattern, int64_t n);

// True for "-" and "pipe:" names: standard input or output, no file.
bool IsStandardStream(const std::string& url);

// The file `path` names once its symbolic links are followed (a dangling
// link: the file it would create); `path` itself if it is no link.
std::filesystem::path ResolveLinks(const std::filesystem::path& path);

// True if `a` and `b` name one file, or, where one is an image-sequence
// pattern, if the pattern numbers the other or a file of the other pattern:
// the same device and inode where both exist, else the same canonical
// folder and file name (through `..` and symbolic links).
bool SameFile(const NamedPath& a, const NamedPath& b);

// An empty string if no written path names the input or another written
// path; else the message for the first clash.
std::string CheckWrittenPaths(const NamedPath& input, const std::vector<NamedPath>& written);

// An empty string if every written path can be created: its folder exists
// and is a folder we may write in, and the name is not a folder itself;
// else the message, naming the path as the user gave it.
std::string CheckWritableFolders(const std::vector<NamedPath>& written);
