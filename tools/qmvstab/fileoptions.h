// Command line of `qmvstab INPUT OUTPUT [options]`, the file mode.
#pragma once

#include "stabilizationoptions.h"

#include <cstdint>
#include <string>
#include <vector>

enum class CarryMode { kAuto, kCopy, kNone };

// How the file mode plans the camera path: over the engine's window as it
// goes, or over the whole file in a pass of its own before the output.
enum class PathPlanning { kWindow, kOptimal };

struct FileOptions : StabilizationOptions {
    // The file mode stabilizes as well as it can: precise, with the
    // automatic zoom, translation, rotation and scale, bicubic sampling
    // (sharper than bilinear at the same steadiness), the rolling shutter
    // measured (a global shutter's video comes out as without it; --raw
    // keeps the engine's defaults).
    FileOptions() {
        mode = vstab::EngineSettings::kPrecise;
        rollingShutter = vstab::EngineSettings::kReadoutAuto;
        autoZoom = true;
        coefficients = vstab::EngineSettings::kSimilarity;
        interpolation = vstab::EngineSettings::kBicubic;
    }

    std::string input;
    std::string output;
    PathPlanning path = PathPlanning::kWindow;

    // Encoding. An empty codec is the container's choice (libx264 where it
    // holds H.264); crfGiven tells an explicit --crf from the default.
    std::string codec;
    int crf = 18;
    bool crfGiven = false;
    int64_t bitrate = 0;  // bits per second, 0: the encoder's quality or default rate
    std::string preset = "medium";
    std::string format;  // --format: the container by name rather than by extension

    // Extra outputs and behaviour.
    std::string plotPath;
    std::string comparePath;
    bool quiet = false;
    bool keepPartial = false;
    bool verbose = false;  // FFmpeg's own log lines too

    // Audio and subtitle streams: copied where the container holds them,
    // else converted or left out (auto); copied or refused (copy); left out (none).
    CarryMode audio = CarryMode::kAuto;
    CarryMode subtitles = CarryMode::kAuto;
};

// The smoothing windows that --smoothing 1..8 selects.
inline constexpr int kSmoothingWindows[8] = {4, 8, 12, 16, 24, 32, 64, 128};

// Parses the arguments after the program name into `options`. Returns an
// empty string on success, else a message naming the offending argument.
std::string ParseFileOptions(const std::vector<std::string>& args, FileOptions& options);

// Whether `arg` is a file-mode option that takes a value (the next argument).
bool FileOptionTakesValue(const std::string& arg);

// The text `qmvstab --help` prints for the file mode.
const char* FileUsage();
