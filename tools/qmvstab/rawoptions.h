// Command line of `qmvstab --raw WxH [options]`.
#pragma once

#include "stabilizationoptions.h"

#include <string>
#include <vector>

struct RawOptions : StabilizationOptions {
    int width = 0;
    int height = 0;
    bool drain = true;
};

// Parses the arguments after the program name into `options`. Returns an
// empty string on success, else a message naming the offending argument.
std::string ParseRawOptions(const std::vector<std::string>& args, RawOptions& options);

// The text `qmvstab --help` prints.
const char* RawUsage();

// Whether `arg` is a raw-mode option that takes a value (the next argument).
bool RawOptionTakesValue(const std::string& arg);
