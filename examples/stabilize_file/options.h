// The command line of stabilize_file.
#pragma once

#include <string>
#include <vector>

enum class OutputCodec { FromExtension, Rgb24, Mjpeg, H264 };

struct Options {
    std::wstring input;
    std::wstring output;
    bool raw = false;  // raw frames instead of a video file
    OutputCodec codec = OutputCodec::FromExtension;
    std::wstring dll;             // load the transform from this DLL, not the registry
    std::wstring decodedCopy;     // also write the frames given to the transform
    bool defaults = false;        // start from the defaults, not the saved settings
    int window = 0;               // 0: keep the setting
    bool rotation = false;
    int cropX = -1, cropY = -1;   // -1: keep the setting
    int clipping = -1;            // -1: keep the setting
    bool help = false;
};

// Empty on success, otherwise what is wrong with the command line.
std::string ParseOptions(const std::vector<std::wstring>& args, Options& options);
const char* Usage();
