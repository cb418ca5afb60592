// What both qmvstab modes set on the engine, the rows of the options that
// mean the same in both, and the one binding of these options to the
// engine's configuration.
#pragma once

#include "enginerect.h"
#include "enginesettings.h"
#include "optiontable.h"

#include <string>

struct StabilizationOptions {
    bool help = false;
    bool version = false;

    // Engine settings; the defaults are those of the settings object.
    bool roiEnabled = false;
    RECT roi = {0, 0, 0, 0};  // as given; normalized against the frame later
    bool roiUnchecked = false;  // --dll-roi: any region, normalized as the DLL does
    int coefficients = vstab::EngineSettings::kTranslation;
    bool motionGiven = false;  // --motion or --rotation on the command line
    int quality = 2;  // the engine's index: 0 highest .. 3 lowest
    int window = 32;
    unsigned char fill[3] = {0, 0, 0};  // blue, green, red
    bool cropEnabled = false;
    int marginX = 0;  // each below half the frame (checked against its size)
    int marginY = 0;
    int clipping = vstab::EngineSettings::kOutline;
    int interpolation = vstab::EngineSettings::kBilinear;
    int mode = vstab::EngineSettings::kClassic;
    bool autoZoom = false;
    int maxZoomPercent = 120;
    int latency = vstab::EngineSettings::kHalfWindow;  // frames; the precise mode's
    // EngineSettings::rollingShutter: off 0, auto kReadoutAuto, or the readout in percent.
    int rollingShutter = 0;
    bool rollingShutterGiven = false;
    std::string motionLogPath;
    int threads = 0;  // the engine's worker threads; 0: the machine's cores, at most 8
};

namespace sharedoptions {

using Row = OptionRow<StabilizationOptions>;

// L,T,R,B with 0 <= L < R and 0 <= T < B; the frame's size is checked
// against it once known (optiontext::RoiError).
Row Roi(const std::string& help);
// '#RRGGBB' (the '#' may be left out) or B,G,R.
Row Fill(const std::string& help);
// The same as --motion rotation.
Row Rotation(const std::string& help);
// translation, rotation or similarity (the precise mode's only).
Row Motion(const std::string& help);
Row Crop(const std::string& help);
// By name or number: outline (0), crop (1), stretch (2).
Row Clipping(const std::string& help);
// By name or number: nearest (0), bilinear (1), bicubic (2).
Row Interpolation(const std::string& help);
// classic or precise.
Row Mode(const std::string& help);
// auto or off.
Row Zoom(const std::string& help);
// The automatic zoom's cap in percent, 100..200.
Row MaxZoom(const std::string& help);
// The precise mode's latency in frames, 0..kMaxLatency.
Row Latency(const std::string& help);
// off, auto or the readout in percent 0..100 (0 the same as off).
Row RollingShutter(const std::string& help);
Row MotionLog(const std::string& help);
// 0 (automatic) or 1..vstab::EngineSettings::kMaxThreads.
Row Threads(const std::string& help);
Row Help();
Row Version();

}  // namespace sharedoptions

// The one line that refuses a motion model the chosen mode lacks, or empty.
// A default the mode lacks (the file mode's similarity in the classic mode)
// becomes translation.
std::string MotionModelError(StabilizationOptions& options);

// The engine configuration for width x height frames: the region of interest
// normalized to the frame, the margins as given (already checked).
// The error of a latency the options cannot have: only the precise mode
// plans its path with less than half the window; empty when none.
std::string LatencyError(const StabilizationOptions& options);
// The same for a rolling shutter given outside the precise mode.
std::string RollingShutterError(const StabilizationOptions& options);

vstab::EngineSettings EngineSettingsFor(const StabilizationOptions& options, int width, int height);
