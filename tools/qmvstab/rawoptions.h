// Command line of `qmvstab --raw WxH [options]`.
#pragma once

#include "framelayout.h"
#include "stabilizationoptions.h"

#include <string>
#include <vector>

struct RawOptions : StabilizationOptions {
    int width = 0;
    int height = 0;
    bool drain = true;
    // The stream's pixel format: bgr24 (the default), bgra, nv12, i420 or
    // yuyv422, as ffmpeg's rawvideo writes them (top-down, no padding).
    vstab::PixelFormat format = vstab::PixelFormat::kBgr24;
};

// The engine format of one of --pix-fmt's names; false for another name.
bool PixelFormatNamed(const std::string& name, vstab::PixelFormat& format);

// Parses the arguments after the program name into `options`. Returns an
// empty string on success, else a message naming the offending argument.
std::string ParseRawOptions(const std::vector<std::string>& args, RawOptions& options);

// The text `qmvstab --help` prints.
const char* RawUsage();

// Whether `arg` is a raw-mode option that takes a value (the next argument).
bool RawOptionTakesValue(const std::string& arg);
