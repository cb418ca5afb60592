/*
 * Turns the argument list into an Options value in one pass from left to right. Options that take
 * a value consume the next argument, and arguments that do not start with a dash are collected as
 * file names, of which there must be exactly two. The first error ends the pass and is returned as
 * text, leaving Options partly filled, so the caller must not use it then. Options not given keep
 * the defaults that tell the stabilizer to leave a setting alone.
 */
#include "options.h"

#include <cwchar>

namespace {

bool ParseInt(const std::wstring& text, int& value) {
    wchar_t* end = nullptr;
    const long parsed = std::wcstol(text.c_str(), &end, 10);
    // The empty text needs its own test, because wcstol returns 0 for it with `end` at the
    // terminator. "12x" fails since `end` stops at the x, and a number too large for long comes
    // back as a limit value outside the range.
    if (text.empty() || *end != L'\0' || parsed < 0 || parsed > 100000) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool ParsePair(const std::wstring& text, int& first, int& second) {
    // Splits at the first comma: "16,8" gives 16 and 8, while "16,8,4" fails because "8,4" is not
    // a number.
    const size_t comma = text.find(L',');
    return comma != std::wstring::npos && ParseInt(text.substr(0, comma), first) &&
           ParseInt(text.substr(comma + 1), second);
}

bool ParseCodec(const std::wstring& text, OutputCodec& codec) {
    if (text == L"rgb24") codec = OutputCodec::Rgb24;
    else if (text == L"mjpeg") codec = OutputCodec::Mjpeg;
    else if (text == L"h264") codec = OutputCodec::H264;
    else return false;
    return true;
}

}  // namespace

std::string ParseOptions(const std::vector<std::wstring>& args, Options& o) {
    std::vector<std::wstring> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // An option that needs a value but comes last matches none of its branches and ends up in
        // the one for unknown options, whose message covers both cases.
        const bool hasValue = i + 1 < args.size();
        if (arg == L"--help" || arg == L"-h") {
            o.help = true;
        } else if (arg == L"--raw") {
            o.raw = true;
        } else if (arg == L"--defaults") {
            o.defaults = true;
        } else if (arg == L"--rotation") {
            o.rotation = true;
        } else if (arg == L"--codec" && hasValue) {
            // Advancing `i` here keeps the loop from taking the value for a file name.
            if (!ParseCodec(args[++i], o.codec)) return "--codec takes rgb24, mjpeg or h264";
        } else if (arg == L"--dll" && hasValue) {
            o.dll = args[++i];
        } else if (arg == L"--decoded" && hasValue) {
            o.decodedCopy = args[++i];
        } else if (arg == L"--window" && hasValue) {
            // Zero is refused because Options uses it for "keep the setting". Other counts are
            // passed on, not checked against the list in Usage.
            if (!ParseInt(args[++i], o.window) || o.window == 0) return "--window takes a frame count";
        } else if (arg == L"--crop" && hasValue) {
            // ParseInt takes no negative numbers, so -1 stays reserved for "not given". "--crop
            // 0,0" therefore still turns cropping on, with empty margins.
            if (!ParsePair(args[++i], o.cropX, o.cropY)) return "--crop takes MX,MY";
        } else if (arg == L"--clipping" && hasValue) {
            if (!ParseInt(args[++i], o.clipping) || o.clipping > 2) return "--clipping takes 0, 1 or 2";
        } else if (!arg.empty() && arg[0] == L'-') {
            return "unknown option or missing value";
        } else {
            files.push_back(arg);
        }
    }
    // Help needs no file names, but an error found in the loop has already been returned by then.
    if (o.help) return {};
    if (files.size() != 2) return "give an input and an output file";
    o.input = files[0];
    o.output = files[1];
    return {};
}

// Nothing ties this text to ParseOptions, so a new option has to be added in both places.
const char* Usage() {
    return "usage: stabilize_file INPUT OUTPUT [options]\n"
           "  Decodes INPUT with the Source Reader in the decoder's own format where the\n"
           "  transform takes it (NV12, I420, YUY2, RGB32, RGB24), otherwise converted to\n"
           "  RGB24 (by the video processor where the reader cannot), stabilizes it with\n"
           "  QMFVStabilize and encodes it with the Sink Writer (container from OUTPUT's\n"
           "  extension).\n"
           "  --raw             write raw frames as ffmpeg's rawvideo holds them (BGR24 or\n"
           "                    BGRA with top-down rows, YUV planes as they are) instead\n"
           "  --codec C         rgb24 (uncompressed, in the frames' format), mjpeg or h264\n"
           "                    (default: h264 for .mp4, rgb24 otherwise)\n"
           "  --dll PATH        create the transform from this DLL (DllGetClassObject)\n"
           "                    instead of finding the registered one with MFTEnumEx\n"
           "  --decoded FILE    also write the frames given to the transform (raw, as --raw)\n"
           "  --defaults        start from the default settings, not the saved ones\n"
           "  --window N        smoothing window in frames (4, 8, 12, 16, 24, 32, 64, 128)\n"
           "  --rotation        correct rotation as well as translation\n"
           "  --crop MX,MY      crop margins in pixels (turns cropping on)\n"
           "  --clipping 0|1|2  outline, crop (smaller frames), crop and stretch\n";
}
