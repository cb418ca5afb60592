// Command line of `qmvstab --raw WxH [options]`.
#pragma once

#include "enginerect.h"

#include <string>
#include <vector>

struct RawOptions {
    bool help = false;
    bool version = false;

    int width = 0;
    int height = 0;

    bool roiEnabled = false;
    RECT roi = {0, 0, 0, 0};  // as given; normalized against the frame later
    int coefficients = 0;     // 0 translation, 1 translation and rotation
    int quality = 2;
    int window = 32;
    unsigned char fill[3] = {0, 0, 0};  // blue, green, red
    bool cropEnabled = false;
    int marginX = 0;  // as given; clamped against the frame later
    int marginY = 0;
    int clipping = 0;
    int interpolation = 1;
    int mode = 0;  // 0 classic, 1 precise
    bool autoZoom = false;
    int maxZoomPercent = 120;

    bool drain = true;
    std::string motionLogPath;
};

// Parses the arguments after the program name into `options`. Returns an
// empty string on success, else a message naming the offending argument.
std::string ParseRawOptions(const std::vector<std::string>& args, RawOptions& options);

// The text `qmvstab --help` prints.
const char* RawUsage();
