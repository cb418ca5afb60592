/*
 * Turns command-line options into StabilizationOptions fields, and those fields into the engine's
 * configuration. Each row carries an action that stores its setting and returns an empty string,
 * or returns an error text if it refuses the value. Rules that join an option with the mode can't
 * be tested there, since the mode may come later on the command line; LatencyError,
 * RollingShutterError and MotionModelError test them once parsing is done. MotionModelError may
 * also change the model, so it has to run before EngineSettingsFor copies the fields.
 */
#include "stabilizationoptions.h"

#include "optiontext.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using optiontext::Bad;
using optiontext::ParseInt;
using optiontext::ParseIntList;

// One of `names` (stored as its position) or that position as a number.
sharedoptions::Row::Apply Named(int StabilizationOptions::*field, std::vector<std::string> names) {
    // Captures by value, because the action outlives this call and its `names`. The position is
    // what gets stored, so the order of the names has to match the engine's numbering: with
    // outline, crop, stretch both "crop" and "1" store 1, and "3" is refused.
    return [=](const std::string& option, const std::string& value, StabilizationOptions& o) {
        const auto found = std::find(names.begin(), names.end(), value);
        const std::optional<int> number = ParseInt(value);
        if (found != names.end()) {
            o.*field = static_cast<int>(found - names.begin());
        } else if (number && *number >= 0 && *number < static_cast<int>(names.size())) {
            o.*field = *number;
        } else {
            std::string expected;
            // Lists every choice with its number, as in "outline (0), crop (1), stretch (2)".
            for (size_t i = 0; i < names.size(); ++i)
                expected += (i ? ", " : "") + names[i] + " (" + std::to_string(i) + ")";
            return Bad(option, value, expected);
        }
        return std::string();
    };
}

// Reads exactly two characters, so `digits` must hold at least two; ParseColour makes sure by
// asking for six in all.
std::optional<int> HexByte(std::string_view digits) {
    int value = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + 2, value, 16);
    if (error != std::errc() || stop != digits.data() + 2) return std::nullopt;
    return value;
}

// Blue, green, red as the engine takes them, from '#RRGGBB' or B,G,R.
std::optional<std::array<unsigned char, 3>> ParseColour(const std::string& value) {
    std::array<unsigned char, 3> bgr{};
    if (const auto parts = ParseIntList(value, 3)) {
        for (size_t i = 0; i < 3; ++i) {
            // Three integers settle the form, so one out of range refuses the value instead of
            // letting it be tried as hex.
            if ((*parts)[i] < 0 || (*parts)[i] > 255) return std::nullopt;
            bgr[i] = static_cast<unsigned char>((*parts)[i]);
        }
        return bgr;
    }
    std::string_view hex(value);
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    // The digits are tested before the conversion because from_chars would also take a minus sign,
    // as in "-1". With six hex digits assured, HexByte has a result to dereference below.
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), isHex)) return std::nullopt;
    // Red comes first in the text but last in the array: "#FF8000" puts 255 in bgr[2], 128 in
    // bgr[1] and 0 in bgr[0].
    for (size_t i = 0; i < 3; ++i) bgr[2 - i] = static_cast<unsigned char>(*HexByte(hex.substr(2 * i, 2)));
    return bgr;
}

}  // namespace

namespace sharedoptions {

Row Roi(const std::string& help) {
    return {"--roi", "L,T,R,B", help, [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                const auto parts = ParseIntList(value, 4);
                // `parts` is tested first, so a value that isn't four integers is not
                // dereferenced. An empty region is refused too: 10,10,10,50 fails because L equals
                // R.
                const bool ordered = parts && (*parts)[0] >= 0 && (*parts)[1] >= 0 && (*parts)[0] < (*parts)[2] &&
                                     (*parts)[1] < (*parts)[3];
                if (!ordered) return Bad(option, value, "L,T,R,B with 0 <= L < R and 0 <= T < B");
                o.roiEnabled = true;
                o.roi = RECT{(*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]};
                return std::string();
            }};
}

Row Fill(const std::string& help) {
    return {"--fill", "COLOUR", help, [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                const std::optional<std::array<unsigned char, 3>> colour = ParseColour(value);
                if (!colour) return Bad(option, value, "'#RRGGBB' or B,G,R with each 0..255");
                std::copy(colour->begin(), colour->end(), std::begin(o.fill));
                return std::string();
            }};
}

Row Rotation(const std::string& help) {
    return {"--rotation", "", help, [](const std::string&, const std::string&, StabilizationOptions& o) {
                // Sets motionGiven as --motion does, so the model counts as the user's choice. Of
                // --rotation and --motion, the one handled last decides the model.
                o.coefficients = vstab::EngineSettings::kTranslationRotation;
                o.motionGiven = true;
                return std::string();
            }};
}

Row Motion(const std::string& help) {
    return {"--motion", "MODEL", help, [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                // Named only builds the action; the second pair of parentheses runs it on this
                // value, so numbers work here as well as names. Similarity is accepted whatever
                // the mode, which MotionModelError checks later.
                std::string error = Named(&StabilizationOptions::coefficients,
                                          {"translation", "rotation", "similarity"})(option, value, o);
                // Marks the model as asked for, which makes MotionModelError refuse an unsuitable
                // one instead of replacing it. A refused value doesn't count as given.
                o.motionGiven = error.empty();
                return error;
            }};
}

// Negative margins are refused here; the size rule needs the frame's size
// (optiontext::CropMarginError).
Row Crop(const std::string& help) {
    return {"--crop", "MX,MY", help, [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                const auto parts = ParseIntList(value, 2);
                if (!parts || (*parts)[0] < 0 || (*parts)[1] < 0) return Bad(option, value, "MX,MY with MX, MY >= 0");
                // Margins of 0,0 are accepted and still switch cropping on.
                o.cropEnabled = true;
                o.marginX = (*parts)[0];
                o.marginY = (*parts)[1];
                return std::string();
            }};
}

Row Clipping(const std::string& help) {
    return {"--clipping", "MODE", help, Named(&StabilizationOptions::clipping, {"outline", "crop", "stretch"})};
}

Row Interpolation(const std::string& help) {
    return {"--interpolation", "MODE", help,
            Named(&StabilizationOptions::interpolation, {"nearest", "bilinear", "bicubic"})};
}

Row Mode(const std::string& help) {
    return {"--mode", "MODE", help, [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                // Only the two names are taken here; the numbers that Named would allow are
                // refused.
                if (value == "classic") {
                    o.mode = vstab::EngineSettings::kClassic;
                } else if (value == "precise") {
                    o.mode = vstab::EngineSettings::kPrecise;
                } else {
                    return Bad(option, value, "classic or precise");
                }
                return std::string();
            }};
}

Row Zoom(const std::string& help) {
    return {"--zoom", "auto|off", help, [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                if (value != "auto" && value != "off") return Bad(option, value, "auto or off");
                o.autoZoom = value == "auto";
                return std::string();
            }};
}

Row MaxZoom(const std::string& help) {
    return {"--max-zoom", "P", help, [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                const std::optional<int> parsed = ParseInt(value);
                // Both limits are allowed values. The message spells the range out, so it has to
                // be kept in step with the constants.
                if (!parsed || *parsed < vstab::EngineSettings::kMinZoomPercent ||
                    *parsed > vstab::EngineSettings::kMaxZoomPercent)
                    return Bad(option, value, "a percentage 100..200");
                o.maxZoomPercent = *parsed;
                return std::string();
            }};
}

Row MotionLog(const std::string& help) {
    return {"--motion-log", "FILE", help,
            [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                if (value.empty()) return Bad(option, value, "a file name");
                o.motionLogPath = value;
                return std::string();
            }};
}

Row Threads(const std::string& help) {
    return {"--threads", "N", help, [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                const std::optional<int> parsed = ParseInt(value);
                // 0 passes as the automatic choice, and the message takes its upper limit from the
                // constant.
                if (!parsed || *parsed < 0 || *parsed > vstab::EngineSettings::kMaxThreads)
                    return Bad(option, value, "0.." + std::to_string(vstab::EngineSettings::kMaxThreads));
                o.threads = *parsed;
                return std::string();
            }};
}

Row Latency(const std::string& help) {
    return {"--latency", "L", help, [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                const std::optional<int> parsed = ParseInt(value);
                // 0 is a real latency here; leaving the option out keeps kHalfWindow instead.
                if (!parsed || *parsed < 0 || *parsed > vstab::EngineSettings::kMaxLatency)
                    return Bad(option, value, "frames 0..64");
                o.latency = *parsed;
                return std::string();
            }};
}

Row RollingShutter(const std::string& help) {
    return {"--rolling-shutter", "off|auto|P", help,
            [](const std::string& option, const std::string& value, StabilizationOptions& o) {
                // Parsed up front but used only once neither word has matched. Both "off" and "0"
                // end up storing 0.
                const std::optional<int> parsed = ParseInt(value);
                if (value == "off") {
                    o.rollingShutter = 0;
                } else if (value == "auto") {
                    o.rollingShutter = vstab::EngineSettings::kReadoutAuto;
                } else if (parsed && *parsed >= 0 && *parsed <= vstab::EngineSettings::kMaxReadoutPercent) {
                    o.rollingShutter = *parsed;
                } else {
                    return Bad(option, value, "off, auto or a readout percentage 0..100");
                }
                // Reached only with an accepted value, since the refusing branch has already
                // returned.
                o.rollingShutterGiven = true;
                return std::string();
            }};
}

Row Help() {
    return {"--help, -h", "", "this text", [](const std::string&, const std::string&, StabilizationOptions& o) {
                o.help = true;
                return std::string();
            }};
}

Row Version() {
    return {"--version", "", "the version", [](const std::string&, const std::string&, StabilizationOptions& o) {
                o.version = true;
                return std::string();
            }};
}

}  // namespace sharedoptions

std::string LatencyError(const StabilizationOptions& o) {
    // kHalfWindow is the default, so options without --latency pass in either mode.
    if (o.latency != vstab::EngineSettings::kHalfWindow && o.mode != vstab::EngineSettings::kPrecise)
        return "--latency needs --mode precise";
    return {};
}

std::string RollingShutterError(const StabilizationOptions& o) {
    // An explicit "off" passes in the classic mode. A nonzero value that was not given on the
    // command line is no error either; EngineSettingsFor turns it into 0 there.
    if (o.rollingShutterGiven && o.rollingShutter != 0 && o.mode != vstab::EngineSettings::kPrecise)
        return "--rolling-shutter needs --mode precise";
    return {};
}

std::string MotionModelError(StabilizationOptions& o) {
    // Only similarity outside the precise mode goes on from here. If it was a default it becomes
    // translation without an error; if it was asked for, the error is returned and the options
    // stay as they are.
    if (o.coefficients != vstab::EngineSettings::kSimilarity || o.mode == vstab::EngineSettings::kPrecise) return {};
    if (!o.motionGiven) {
        o.coefficients = vstab::EngineSettings::kTranslation;
        return {};
    }
    return "--motion similarity needs --mode precise (the classic mode measures translation and rotation)";
}

// Starts from the engine's own settings for this frame size and overwrites them with the options.
// It reports no errors, so the checks on the options have to come first.
vstab::EngineSettings EngineSettingsFor(const StabilizationOptions& o, int width, int height) {
    vstab::EngineSettings settings = vstab::EngineSettings::ForFrame(width, height);
    // The flag goes along with the rectangle, as it does with the margins below, so an option left
    // out is passed on as disabled with its zero defaults.
    settings.SetRegionOfInterest(o.roiEnabled, o.roi);
    settings.SetCropMargins(o.cropEnabled, o.marginX, o.marginY);
    settings.motionModel = o.coefficients;
    settings.quality = o.quality;
    settings.window = o.window;
    std::copy(std::begin(o.fill), std::end(o.fill), std::begin(settings.fillColor));
    settings.interpolation = o.interpolation;
    settings.clipping = o.clipping;
    settings.mode = o.mode;
    settings.autoZoom = o.autoZoom;
    settings.maxZoomPercent = o.maxZoomPercent;
    settings.latency = o.latency;
    // The classic mode gets 0 whatever the field holds, which covers the nonzero default that
    // RollingShutterError lets through.
    settings.rollingShutter = o.mode == vstab::EngineSettings::kPrecise ? o.rollingShutter : 0;
    settings.threads = o.threads;
    return settings;
}
