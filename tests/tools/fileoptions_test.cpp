// The command line of qmvstab's file mode.
#include "fileoptions.h"
#include "commandwords.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The settings object's defaults, except that the file mode stabilizes in
// the precise mode with the automatic zoom, the similarity model and bicubic
// sampling.
TEST(ParseFileOptions, DefaultsMatchTheSettingsDefaultsButPreciseWithZoom) {
    FileOptions o;
    // An empty string means the line was accepted; otherwise the result is the message. ASSERT
    // stops here because the fields say nothing about the defaults after a refused line.
    ASSERT_EQ(ParseFileOptions({"in.mp4", "out.mkv"}, o), "");
    EXPECT_EQ(o.input, "in.mp4");
    EXPECT_EQ(o.output, "out.mkv");
    EXPECT_FALSE(o.roiEnabled);
    EXPECT_EQ(o.coefficients, vstab::EngineSettings::kSimilarity);
    // This is the engine's index 0..3, so 2 is the third step, shown as 3 on the 1..4 scale of
    // --quality.
    EXPECT_EQ(o.quality, 2);
    EXPECT_EQ(o.window, 32);
    // The OR is 0 only if all three bytes are 0, that is, if the fill is black.
    EXPECT_EQ(o.fill[0] | o.fill[1] | o.fill[2], 0);
    EXPECT_FALSE(o.cropEnabled);
    EXPECT_EQ(o.clipping, 0);
    EXPECT_EQ(o.interpolation, vstab::EngineSettings::kBicubic);
    EXPECT_EQ(o.mode, vstab::EngineSettings::kPrecise);
    EXPECT_TRUE(o.autoZoom);
    EXPECT_EQ(o.maxZoomPercent, 120);
    // Read through EngineSettingsFor because the default depends on the mode: automatic here in
    // the precise mode, but 0 once --mode classic is given, as the table below checks.
    EXPECT_EQ(EngineSettingsFor(o, 64, 48).rollingShutter, vstab::EngineSettings::kReadoutAuto);
    EXPECT_EQ(o.codec, "");  // the container's choice: libx264 where it holds H.264
    EXPECT_EQ(o.crf, 18);
    // Keeps the default 18 apart from a value asked for; --crf 51 sets it in the table below.
    EXPECT_FALSE(o.crfGiven);
    // 0 stands for no bitrate given. It cannot come from the command line, where --bitrate 0 is
    // refused.
    EXPECT_EQ(o.bitrate, 0);
    EXPECT_EQ(o.format, "");
    EXPECT_EQ(o.preset, "medium");
    EXPECT_TRUE(o.plotPath.empty() && o.comparePath.empty() && o.motionLogPath.empty());
    EXPECT_FALSE(o.quiet || o.keepPartial || o.help || o.version);
}

// `holds` is a predicate, not an expected value, because the rows look at different fields, some
// look at several, and some look at what EngineSettingsFor makes of them.
struct GoodCase {
    const char* args;
    std::function<bool(const FileOptions&)> holds;
};

// Each row is parsed after the two file names, so `args` holds options alone.
TEST(ParseFileOptions, AcceptsEveryOption) {
    // Some values change on the way in. A smoothing level becomes a window in frames: 1 gives 4, 5
    // gives 24, 8 gives 128. `fill` is stored as B, G, R, so #102030 is reversed to 0x30, 0x20,
    // 0x10, while 1,2,255 is already in that order and is kept. For the bitrate k is 1000 and M is
    // 1000000, so 2.5M is 2500000. When --mode, --zoom or --path is repeated, the last one counts.
    const GoodCase cases[] = {
        {"--smoothing 1", [](const FileOptions& o) { return o.window == 4; }},
        {"--smoothing 5", [](const FileOptions& o) { return o.window == 24; }},
        {"--smoothing 8", [](const FileOptions& o) { return o.window == 128; }},
        {"--window 64", [](const FileOptions& o) { return o.window == 64; }},
        // The property page's 1..4 is the engine's index 0..3.
        {"--quality 1", [](const FileOptions& o) { return o.quality == 0; }},
        {"--quality 4", [](const FileOptions& o) { return o.quality == 3; }},
        {"--quality-index 0", [](const FileOptions& o) { return o.quality == 0; }},
        {"--quality-index 3", [](const FileOptions& o) { return o.quality == 3; }},
        {"--fill #102030",
         [](const FileOptions& o) { return o.fill[0] == 0x30 && o.fill[1] == 0x20 && o.fill[2] == 0x10; }},
        {"--fill ff00Aa",
         [](const FileOptions& o) { return o.fill[0] == 0xaa && o.fill[1] == 0 && o.fill[2] == 0xff; }},
        {"--fill 1,2,255", [](const FileOptions& o) { return o.fill[0] == 1 && o.fill[1] == 2 && o.fill[2] == 255; }},
        {"--roi 1,2,3,4",
         [](const FileOptions& o) {
             // Four different numbers, so that edges stored in the wrong order would show.
             return o.roiEnabled && o.roi.left == 1 && o.roi.top == 2 && o.roi.right == 3 && o.roi.bottom == 4;
         }},
        {"--rotation", [](const FileOptions& o) { return o.coefficients == 1; }},
        {"--motion translation", [](const FileOptions& o) { return o.coefficients == 0; }},
        {"--motion rotation", [](const FileOptions& o) { return o.coefficients == 1; }},
        {"--motion similarity", [](const FileOptions& o) { return o.coefficients == 2; }},
        // The default model the classic mode lacks gives way to its own default.
        {"--mode classic", [](const FileOptions& o) { return o.coefficients == 0; }},
        {"--mode classic --motion rotation", [](const FileOptions& o) { return o.coefficients == 1; }},
        {"--crop 8,6", [](const FileOptions& o) { return o.cropEnabled && o.marginX == 8 && o.marginY == 6; }},
        {"--clipping crop", [](const FileOptions& o) { return o.clipping == 1; }},
        {"--clipping 2", [](const FileOptions& o) { return o.clipping == 2; }},
        {"--clipping outline", [](const FileOptions& o) { return o.clipping == 0; }},
        {"--interpolation nearest", [](const FileOptions& o) { return o.interpolation == 0; }},
        {"--interpolation 1", [](const FileOptions& o) { return o.interpolation == 1; }},
        {"--threads 1", [](const FileOptions& o) { return o.threads == 1; }},
        {"--threads 5",
         [](const FileOptions& o) { return o.threads == 5 && EngineSettingsFor(o, 64, 48).threads == 5; }},
        {"--interpolation bicubic", [](const FileOptions& o) { return o.interpolation == 2; }},
        {"--mode classic", [](const FileOptions& o) { return o.mode == 0 && o.autoZoom; }},
        {"--mode classic --mode precise", [](const FileOptions& o) { return o.mode == 1; }},
        {"--zoom off", [](const FileOptions& o) { return !o.autoZoom && o.mode == 1; }},
        {"--zoom off --zoom auto", [](const FileOptions& o) { return o.autoZoom; }},
        {"--max-zoom 100", [](const FileOptions& o) { return o.maxZoomPercent == 100; }},
        {"--max-zoom 200", [](const FileOptions& o) { return o.maxZoomPercent == 200; }},
        {"--latency 0",
         [](const FileOptions& o) { return o.latency == 0 && EngineSettingsFor(o, 64, 48).latency == 0; }},
        {"--latency 64", [](const FileOptions& o) { return o.latency == 64; }},
        {"--rolling-shutter auto",
         [](const FileOptions& o) { return EngineSettingsFor(o, 64, 48).rollingShutter == -1; }},
        {"--rolling-shutter 35",
         [](const FileOptions& o) { return EngineSettingsFor(o, 64, 48).rollingShutter == 35; }},
        {"--rolling-shutter off",
         [](const FileOptions& o) { return EngineSettingsFor(o, 64, 48).rollingShutter == 0; }},
        // The measured default is the precise mode's: the classic mode has none.
        {"--mode classic", [](const FileOptions& o) { return EngineSettingsFor(o, 64, 48).rollingShutter == 0; }},
        {"--path optimal", [](const FileOptions& o) { return o.path == PathPlanning::kOptimal; }},
        {"--path optimal --path window", [](const FileOptions& o) { return o.path == PathPlanning::kWindow; }},
        {"--codec mpeg4", [](const FileOptions& o) { return o.codec == "mpeg4"; }},
        {"--crf 0", [](const FileOptions& o) { return o.crf == 0; }},
        {"--crf 51", [](const FileOptions& o) { return o.crf == 51 && o.crfGiven; }},
        {"--bitrate 800k", [](const FileOptions& o) { return o.bitrate == 800000; }},
        {"--bitrate 2.5M", [](const FileOptions& o) { return o.bitrate == 2500000; }},
        {"--bitrate 64000", [](const FileOptions& o) { return o.bitrate == 64000; }},
        {"--format matroska", [](const FileOptions& o) { return o.format == "matroska"; }},
        {"--preset veryfast", [](const FileOptions& o) { return o.preset == "veryfast"; }},
        {"--plot p.svg", [](const FileOptions& o) { return o.plotPath == "p.svg"; }},
        {"--plot p.png", [](const FileOptions& o) { return o.plotPath == "p.png"; }},
        {"--compare c.mp4", [](const FileOptions& o) { return o.comparePath == "c.mp4"; }},
        {"--motion-log m.txt", [](const FileOptions& o) { return o.motionLogPath == "m.txt"; }},
        {"--quiet", [](const FileOptions& o) { return o.quiet; }},
        {"-q", [](const FileOptions& o) { return o.quiet; }},
        {"--keep-partial", [](const FileOptions& o) { return o.keepPartial; }},
    };
    for (const GoodCase& c : cases) {
        // Names the command line in each failure of this round; the trace ends with the loop body.
        SCOPED_TRACE(c.args);
        std::vector<std::string> args = Split(c.args);
        args.insert(args.begin(), {"in.mp4", "out.mp4"});
        // A new object for each row, or a flag set by an earlier row, such as `quiet`, would still
        // be set in a later one.
        FileOptions o;
        // Leaves the whole test at the first refused row, so the rows after it are not run until
        // that one is mended.
        ASSERT_EQ(ParseFileOptions(args, o), "");
        EXPECT_TRUE(c.holds(o));
        // The names are checked again in each row to show that an option's value is not taken for
        // a file name, nor a file name for a value.
        EXPECT_EQ(o.input, "in.mp4");
        EXPECT_EQ(o.output, "out.mp4");
    }
}

TEST(ParseFileOptions, FileNamesMayFollowTheOptions) {
    FileOptions o;
    // The parser must know which options take a value: 2 belongs to --smoothing, so a.webm is the
    // first free word and becomes the input, while --rotation takes none, so b.mkv becomes the
    // output.
    ASSERT_EQ(ParseFileOptions(Split("--smoothing 2 a.webm --rotation b.mkv"), o), "");
    EXPECT_EQ(o.input, "a.webm");
    EXPECT_EQ(o.output, "b.mkv");
    // Level 2 of --smoothing is a window of 8 frames.
    EXPECT_EQ(o.window, 8);
    // --rotation sets the same value as --motion rotation.
    EXPECT_EQ(o.coefficients, 1);
}

// `messagePart` need only occur somewhere in the message, so the rest of the wording may change.
// Most rows hold the refused value and the option's name, which ties the complaint to the right
// word.
struct BadCase {
    const char* args;
    const char* messagePart;
};

// Besides single values, the rows cover options that exclude each other. The mode may follow the
// option it conflicts with, as in --rolling-shutter 80 --mode classic, so such a conflict can be
// judged only once the later words have been read. A default gives way silently where a request is
// refused: --mode classic alone falls back to translation, but with --motion similarity it is an
// error.
TEST(ParseFileOptions, RefusesValuesOutOfRange) {
    // Many rows lie one step outside what is accepted: 52 for --crf where 51 passes, 99 and 201
    // for --max-zoom where 100 and 200 pass. The parser is stricter than NormalizeRoi, which
    // widens an empty region and swaps reversed edges: here 0,0,0,0 and 4,0,2,8 are errors. In
    // --latency -1 the word after the option is still read as its value despite the leading dash,
    // so the message speaks of '-1' and not of an unknown option.
    const BadCase cases[] = {
        {"", "missing INPUT and OUTPUT"},
        {"in.mp4", "missing INPUT and OUTPUT"},
        {"a b c", "unexpected argument 'c'"},
        {"a b --bogus", "unknown option '--bogus'"},
        {"a b --smoothing 0", "'0' for --smoothing: expected 1..8"},
        {"a b --smoothing 9", "'9' for --smoothing"},
        {"a b --motion affine", "'affine' for --motion"},
        {"a b --mode classic --motion similarity", "--motion similarity needs --mode precise"},
        {"a b --quality 0", "'0' for --quality: expected 1..4"},
        {"a b --quality 5", "'5' for --quality"},
        {"a b --quality-index 4", "'4' for --quality-index: expected 0..3"},
        {"a b --window 33", "'33' for --window"},
        {"a b --fill #12345", "'#12345' for --fill: expected '#RRGGBB' or B,G,R"},
        {"a b --fill #12345g", "for --fill"},
        {"a b --fill 0,0,256", "for --fill"},
        {"a b --roi 0,0,0,0", "for --roi"},
        {"a b --roi 4,0,2,8", "for --roi"},
        {"a b --roi -1,0,2,8", "for --roi"},
        {"a b --crop 3", "'3' for --crop"},
        {"a b --crop -1,2", "for --crop"},
        {"a b --clipping 3", "'3' for --clipping"},
        {"a b --clipping zoom", "for --clipping"},
        {"a b --interpolation cubic", "for --interpolation"},
        {"a b --threads 9", "'9' for --threads: expected 0..8"},
        {"a b --interpolation 3", "'3' for --interpolation"},
        {"a b --mode fast", "'fast' for --mode: expected classic or precise"},
        {"a b --mode 1", "'1' for --mode"},
        {"a b --zoom on", "'on' for --zoom: expected auto or off"},
        {"a b --max-zoom 99", "'99' for --max-zoom"},
        {"a b --max-zoom 201", "'201' for --max-zoom"},
        {"a b --max-zoom", "option --max-zoom needs a value"},
        {"a b --latency -1", "'-1' for --latency: expected frames 0..64"},
        {"a b --latency 65", "'65' for --latency"},
        {"a b --rolling-shutter 101", "'101' for --rolling-shutter: expected off, auto or a readout percentage"},
        {"a b --rolling-shutter x", "'x' for --rolling-shutter"},
        {"a b --rolling-shutter 80 --mode classic", "--rolling-shutter needs --mode precise"},
        {"a b --latency 2 --mode classic", "--latency needs --mode precise"},
        {"a b --path best", "'best' for --path: expected optimal or window"},
        {"a b --path optimal --mode classic", "--path optimal needs --mode precise"},
        {"a b --path optimal --latency 2", "--latency is for --path window"},
        {"a b --crf 52", "'52' for --crf: expected 0..51"},
        {"a b --crf -1", "for --crf"},
        {"a b --bitrate 2G", "'2G' for --bitrate"},
        {"a b --bitrate 0", "'0' for --bitrate"},
        {"a b --bitrate k", "'k' for --bitrate"},
        {"a b --roi 1,2,3", "for --roi"},
        {"a b --plot path.pdf", "'path.pdf' for --plot"},
        {"a b --codec", "option --codec needs a value"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.args);
        FileOptions o;
        const std::string error = ParseFileOptions(Split(c.args), o);
        // This also catches a bad line that was accepted: the error is then empty, no part is
        // found in it, and the check fails.
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
    }
}

// Without one of these flags an empty file list is refused with "missing INPUT and OUTPUT", as the
// table above shows.
TEST(ParseFileOptions, HelpAndVersionNeedNoFiles) {
    for (const char* flag : {"--help", "-h", "--version"}) {
        FileOptions o;
        EXPECT_EQ(ParseFileOptions({flag}, o), "") << flag;
        // The empty error alone would look like any accepted line; a field must be set for the
        // caller to tell that there is nothing to process.
        EXPECT_TRUE(o.help || o.version) << flag;
    }
}

// Every option is listed, and with the default where it has one.
TEST(FileUsage, ListsEveryOptionWithItsDefault) {
    // The help is searched for literal pieces, so spelling and spacing count: rewording an
    // option's entry means changing the lists below too.
    const std::string usage = FileUsage();
    const char* listed[] = {"--smoothing 1..8", "--window N", "--quality 1..4", "--quality-index 0..3", "--rotation", "--motion MODEL",
                            "--roi L,T,R,B", "--fill COLOUR", "--crop MX,MY", "--clipping MODE",
                            "--interpolation MODE", "--threads N", "--codec NAME", "--crf 0..51", "--bitrate RATE", "--preset NAME",
                            "--format NAME", "--plot",
                            "--compare FILE", "--motion-log FILE", "--quiet", "--keep-partial", "--help",
                            "--version"};
    // EXPECT lets the loop go on, so one run reports each option the help lacks.
    for (const char* option : listed) EXPECT_NE(usage.find(option), std::string::npos) << option;
    // These texts are written out by hand and must follow the defaults checked in the first test.
    // The stored quality 2 appears as 3 on the 1..4 scale and as 2 on the index scale, and the
    // window of 32 frames as level 6. The libx264 entry has no closing bracket because only the
    // start of that text is pinned.
    const char* defaults[] = {"(default 6 = 32 frames)", "(default 3)", "(default 2)", "(default #000000)",
                              "(default: libx264 where the container", "(default 18)", "(default medium)", "(default outline)",
                              "(default bicubic)", "(default 0)", "(default similarity)", "(default: the whole frame)"};
    for (const char* text : defaults) EXPECT_NE(usage.find(text), std::string::npos) << text;
}

}  // namespace

// --help names each default of the stabilization: the file mode's precise
// mode and automatic zoom.
TEST(FileUsage, ShowsTheModeAndZoomDefaults) {
    const std::string usage = FileUsage();
    // The values repeat those of the first test: precise mode, zoom on, and a cap of 120 percent.
    // A changed default has to be changed in the options, in the help and in both tests.
    for (const char* part : {"--mode MODE", "(default precise)", "--zoom auto|off", "(default auto)", "--max-zoom P",
                             "--rolling-shutter off|auto|P", "(default 120)", "bicubic"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}
