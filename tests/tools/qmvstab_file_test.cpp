// qmvstab's file mode run as a process on tiny clips that the ffmpeg program
// makes at test time (qmvstab itself only links FFmpeg's libraries): frames,
// time stamps, audio, metadata, shake figures, extra outputs and failures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A still texture seen through a window that jumps by up to 9 pixels from
// frame to frame: 160x120, 30 fps, 2 s.
const char* const kShakyVideo =
    "nullsrc=s=200x160:r=30:d=2,format=yuv420p,"
    "geq=lum='128+60*sin(X*0.3)*cos(Y*0.25)+40*sin((X+Y)*0.11)':cb='128+30*sin(Y*0.2)':cr=128,"
    "crop=160:120:'20+trunc(9*sin(n*1.9))':'20+trunc(7*cos(n*2.3))'";
const char* const kTone = "sine=f=440:d=2";
// A still picture whose colours (within the RGB gamut, so that the engine's
// BGR frames hold them exactly) tell top from bottom, left from right and
// blue from red.
const char* const kStillVideo =
    "nullsrc=s=160x120:r=30:d=1,format=yuv444p,"
    "geq=lum='80+80*(Y/120)+20*sin(X*0.3)':cb='128+35*sin(X*0.05)':cr='128+35*cos(Y*0.07)'";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard output of a command.
std::string Capture(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, got);
    pclose(pipe);
    return out;
}

std::string Probe(const fs::path& file, const std::string& entries, const char* streams = "v:0") {
    return Capture("ffprobe -v error -select_streams " + std::string(streams) + " -show_entries " + entries +
                   " -of default=noprint_wrappers=1:nokey=1 " + Quote(file.string()));
}

int VideoPackets(const fs::path& file) {
    const std::string text =
        Capture("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                Quote(file.string()));
    return std::atoi(text.c_str());
}

double Duration(const fs::path& file) { return std::atof(Probe(file, "format=duration", "v:0").c_str()); }

// Decoded, so that containers without presentation times (AVI) have them too.
std::vector<double> SortedVideoTimes(const fs::path& file) {
    std::istringstream in(Probe(file, "frame=best_effort_timestamp_time"));
    std::vector<double> times;
    for (double t; in >> t;) times.push_back(t);
    std::sort(times.begin(), times.end());
    return times;
}

// The audio packets as framemd5 lists them (stream, dts, pts, duration,
// size, hash), comments left out.
std::string AudioPackets(const fs::path& file) {
    const std::string text =
        Capture("ffmpeg -v error -i " + Quote(file.string()) + " -map 0:a -c copy -f framemd5 - 2>/dev/null");
    std::istringstream in(text);
    std::string packets;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') packets += line + '\n';
    return packets;
}

// The directory the clips are made in once per build tree and shared by the
// test processes; each clip is written under a temporary name and renamed.
fs::path ClipDir() {
    static const fs::path dir = [] {
        const fs::path d = fs::path(QMVSTAB_TEST_CLIPS);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

const std::map<std::string, std::string>& ClipRecipes() {
    static const std::map<std::string, std::string> recipes = {
        {"h264_aac.mp4", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libx264 -preset veryfast -c:a aac "
                         "-color_primaries bt709 -color_trc bt709 -colorspace bt709"},
        {"h264.mp4", "-f lavfi -i \"$V\" -c:v libx264 -preset veryfast"},
        {"vp9_opus.webm", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libvpx-vp9 -deadline realtime -c:a libopus"},
        {"mjpeg_pcm.avi", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v mjpeg -c:a pcm_s16le"},
        {"mjpeg.avi", "-f lavfi -i \"$V\" -c:v mjpeg"},
        {"odd.avi", "-f lavfi -i \"$V,crop=159:119:0:0\" -c:v mjpeg"},
        {"tone.wav", "-f lavfi -i \"$A\""},
        {"still.mp4", "-f lavfi -i \"$S\" -c:v libx264 -preset veryfast -crf 10 -pix_fmt yuv420p"},
        // Every byte of every video packet changed: nothing decodes.
        {"broken.avi", "-f lavfi -i \"$V\" -c:v mjpeg -bsf:v noise=1"},
        {"small.mjpeg", "-f lavfi -i \"$V,scale=128:96\" -c:v mjpeg -f mjpeg"},
        {"large.mjpeg", "-f lavfi -i \"$V\" -c:v mjpeg -f mjpeg"},
    };
    return recipes;
}

// The file name carries a hash of the recipe: a changed recipe makes a new clip.
fs::path Clip(const std::string& name) {
    std::string recipe = ClipRecipes().at(name);
    recipe = std::regex_replace(recipe, std::regex("\\$V"), kShakyVideo);
    recipe = std::regex_replace(recipe, std::regex("\\$A"), kTone);
    recipe = std::regex_replace(recipe, std::regex("\\$S"), kStillVideo);
    const std::string stem = std::to_string(std::hash<std::string>{}(recipe) % 1000000) + "_";
    const fs::path path = ClipDir() / (stem + name);
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_" + name);
    const std::string format = temporary.extension() == ".mjpeg" ? "" : " -f " + std::string(
        name.ends_with(".mp4") ? "mp4" : name.ends_with(".webm") ? "webm" : name.ends_with(".avi") ? "avi" : "wav");
    EXPECT_EQ(Shell("ffmpeg -v error -y " + recipe + format + " " + Quote(temporary.string())), 0) << name;
    fs::rename(temporary, path);
    return path;
}

// Good clip, then broken packets: fails after frames were written.
fs::path BrokenTailClip() {
    // Named after its sources, so that it follows their recipes.
    const fs::path path = ClipDir() / (Clip("mjpeg.avi").stem().string() + Clip("broken.avi").stem().string() + ".avi");
    if (fs::exists(path)) return path;
    const fs::path list = ClipDir() / ("list" + std::to_string(getpid()) + ".txt");
    std::ofstream(list) << "file '" << Clip("mjpeg.avi").string() << "'\nfile '" << Clip("broken.avi").string()
                        << "'\n";
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_broken_tail.avi");
    EXPECT_EQ(Shell("ffmpeg -v error -y -f concat -safe 0 -i " + Quote(list.string()) + " -c copy " +
                    Quote(temporary.string())),
              0);
    fs::remove(list);
    fs::rename(temporary, path);
    return path;
}

// One raw MJPEG stream whose pictures change size after 60 frames.
fs::path SizeChangeClip() {
    const fs::path path =
        ClipDir() / (Clip("large.mjpeg").stem().string() + Clip("small.mjpeg").stem().string() + ".mjpeg");
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_size_change.mjpeg");
    std::ofstream(temporary, std::ios::binary) << ReadFile(Clip("large.mjpeg")) << ReadFile(Clip("small.mjpeg"));
    fs::rename(temporary, path);
    return path;
}

fs::path RotatedClip() {
    const fs::path path = ClipDir() / (Clip("h264_aac.mp4").stem().string() + "_rotated.mp4");
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_rotated.mp4");
    EXPECT_EQ(Shell(Quote(QMVSTAB_ROTATIONTAG) + " " + Quote(Clip("h264_aac.mp4").string()) + " " +
                    Quote(temporary.string()) + " 90"),
              0);
    fs::rename(temporary, path);
    return path;
}

struct RunResult {
    int exitCode = -1;
    std::string err;
};

struct Shake {
    double before = -1, after = -1;
};

// The shake figures of the summary line.
Shake ShakeOf(const std::string& summary) {
    std::smatch m;
    Shake shake;
    if (std::regex_search(summary, m, std::regex("shake ([0-9.]+) px -> ([0-9.]+) px RMS"))) {
        shake.before = std::stod(m[1]);
        shake.after = std::stod(m[2]);
    }
    return shake;
}

class QmvstabFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps runs of other build trees at the same time apart.
        m_dir = fs::path(::testing::TempDir()) /
                (std::string("qmvstab_file_") + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Path(const std::string& name) const { return m_dir / name; }

    RunResult Run(const std::string& args) {
        const std::string command = Quote(QMVSTAB_EXE) + " " + args + " 2> " + Quote(Path("err.txt").string());
        RunResult result;
        result.exitCode = Shell(command);
        result.err = ReadFile(Path("err.txt"));
        return result;
    }

    RunResult Stabilize(const fs::path& in, const fs::path& out, const std::string& options = "") {
        return Run(Quote(in.string()) + " " + Quote(out.string()) + " " + options);
    }

    fs::path m_dir;
};

struct FormatCase {
    const char* input;
    const char* output;
    const char* options;
    bool audio;
    double timeTolerance;  // seconds
};

// Matroska counts in milliseconds (half a millisecond of rounding), and it
// stores Opus's codec delay: copying its packets again moves the first video
// time stamp (and the end) by that delay, 7 ms here.
const FormatCase kFormats[] = {
    {"h264_aac.mp4", "out.mp4", "", true, 0.0},
    {"h264.mp4", "out.mkv", "", false, 0.0005},
    {"vp9_opus.webm", "out.webm", "--codec libvpx-vp9", true, 0.015},
    {"vp9_opus.webm", "out.mkv", "", true, 0.015},
    {"mjpeg_pcm.avi", "out.avi", "", true, 0.0},
    {"mjpeg.avi", "out.mp4", "--smoothing 4", false, 0.0},
};

class QmvstabFormats : public QmvstabFile, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(QmvstabFormats, EveryFrameComesOutWithItsTimeAndTheAudioIntact) {
    const FormatCase& c = GetParam();
    const fs::path in = Clip(c.input), out = Path(c.output);
    const RunResult r = Stabilize(in, out, c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(VideoPackets(out), VideoPackets(in));
    EXPECT_EQ(VideoPackets(out), 60);
    EXPECT_NEAR(Duration(out), Duration(in), c.timeTolerance + 1e-6);
    const std::vector<double> inTimes = SortedVideoTimes(in), outTimes = SortedVideoTimes(out);
    ASSERT_EQ(outTimes.size(), inTimes.size());
    for (size_t i = 0; i < inTimes.size(); ++i)
        EXPECT_NEAR(outTimes[i], inTimes[i], c.timeTolerance + 1e-6) << "frame " << i;
    const std::string audio = AudioPackets(in);
    EXPECT_EQ(!audio.empty(), c.audio);
    EXPECT_EQ(AudioPackets(out), audio);
    EXPECT_EQ(Probe(out, "stream=width,height"), "160\n120\n");
}

INSTANTIATE_TEST_SUITE_P(Containers, QmvstabFormats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::regex_replace(std::string(info.param.input) + "_to_" + info.param.output,
                                                       std::regex("[^A-Za-z0-9]"), "_");
                         });

TEST_F(QmvstabFile, TheShakeDropsAndTheOutputMeasuresSteadier) {
    const RunResult first = Stabilize(Clip("h264_aac.mp4"), Path("out.mp4"));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const Shake input = ShakeOf(first.err);
    EXPECT_GT(input.before, 3.0) << first.err;  // the clip's jitter is several pixels a frame
    EXPECT_LT(input.after, input.before / 3) << first.err;
    EXPECT_NE(first.err.find("qmvstab: 60 frames"), std::string::npos) << first.err;
    // Measured again on the stabilized clip, by a second run.
    const RunResult second = Stabilize(Path("out.mp4"), Path("again.mp4"));
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_LT(ShakeOf(second.err).before, input.before / 2) << second.err;
}

// Without motion the engine hands the pictures back unmoved: the output
// matches the input up to the encoder's loss. A picture upside down, mirrored
// or with its colours swapped would not.
TEST_F(QmvstabFile, AStillClipComesOutAsItWent) {
    const fs::path in = Clip("still.mp4"), out = Path("out.mp4");
    ASSERT_EQ(Stabilize(in, out, "--crf 10").exitCode, 0);
    const std::string report = Capture("ffmpeg -v info -nostats -i " + Quote(out.string()) + " -i " +
                                       Quote(in.string()) + " -lavfi psnr -f null - 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("PSNR y:([0-9.]+) u:([0-9.]+) v:([0-9.]+)"))) << report;
    // About 58 dB here; flipped, mirrored or swapped planes give under 30.
    for (int plane = 1; plane <= 3; ++plane) EXPECT_GT(std::stod(m[plane]), 40.0) << report;
}

TEST_F(QmvstabFile, RotationAndColourMetadataAreKept) {
    const fs::path in = RotatedClip(), out = Path("out.mp4");
    ASSERT_EQ(Stabilize(in, out).exitCode, 0);
    const std::string rotation = Probe(in, "stream_side_data=rotation");
    EXPECT_NE(rotation.find("90"), std::string::npos) << rotation;  // the helper did set it
    EXPECT_EQ(Probe(out, "stream_side_data=rotation"), rotation);
    const std::string colour = "stream=color_primaries,color_transfer,color_space,color_range,r_frame_rate";
    EXPECT_EQ(Probe(out, colour), Probe(in, colour));
    EXPECT_EQ(Probe(in, "stream=color_primaries"), "bt709\n");
}

TEST_F(QmvstabFile, FullRangeInputStaysFullRange) {
    const fs::path out = Path("out.mp4");
    ASSERT_EQ(Stabilize(Clip("mjpeg.avi"), out).exitCode, 0);
    EXPECT_EQ(Probe(out, "stream=color_range"), "pc\n");
}

TEST_F(QmvstabFile, CroppingShrinksTheOutputToEvenSizes) {
    struct Case {
        const char* clip;
        const char* options;
        const char* size;
    };
    const Case cases[] = {
        {"h264.mp4", "--crop 5,3 --clipping crop", "150\n114\n"},
        {"odd.avi", "--crop 5,5 --clipping crop", "148\n108\n"},  // 149x109 rounded down
        {"odd.avi", "", "158\n118\n"},                            // 159x119 rounded down
        {"h264.mp4", "--crop 5,3 --clipping stretch", "160\n120\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + c.options);
        const fs::path out = Path("out.mp4");
        const RunResult r = Stabilize(Clip(c.clip), out, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Probe(out, "stream=width,height"), c.size);
        EXPECT_EQ(VideoPackets(out), 60);
    }
}

TEST_F(QmvstabFile, APictureSizeChangeRestartsTheEngine) {
    const fs::path out = Path("out.mkv");
    const fs::path compare = Path("compare.mkv");
    const RunResult r = Stabilize(SizeChangeClip(), out,
                                  "--motion-log " + Quote(Path("log.txt").string()) + " --compare " +
                                      Quote(compare.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(VideoPackets(out), 120);
    EXPECT_EQ(Probe(out, "stream=width,height"), "160\n120\n");
    EXPECT_EQ(VideoPackets(compare), 120);
    EXPECT_EQ(Probe(compare, "stream=width,height"), "320\n120\n");
    // Frame 61 is the first of the new size: the restarted engine measures no
    // motion into it.
    const std::string log = ReadFile(Path("log.txt"));
    EXPECT_NE(log.find("\n61 - "), std::string::npos);
}

TEST_F(QmvstabFile, ComparisonPlotAndLogAreWritten) {
    const fs::path compare = Path("compare.mp4"), png = Path("plot.png"), svg = Path("plot.svg");
    const RunResult r = Stabilize(Clip("h264_aac.mp4"), Path("out.mp4"),
                                  "--compare " + Quote(compare.string()) + " --plot " + Quote(png.string()) +
                                      " --motion-log " + Quote(Path("log.txt").string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Probe(compare, "stream=width,height"), "320\n120\n");
    EXPECT_EQ(VideoPackets(compare), 60);
    const std::string picture = ReadFile(png);
    ASSERT_GT(picture.size(), 24u);
    EXPECT_EQ(picture.substr(1, 3), "PNG");
    // IHDR: big-endian width and height.
    const auto word = [&](size_t at) {
        return (static_cast<unsigned char>(picture[at]) << 24) | (static_cast<unsigned char>(picture[at + 1]) << 16) |
               (static_cast<unsigned char>(picture[at + 2]) << 8) | static_cast<unsigned char>(picture[at + 3]);
    };
    EXPECT_EQ(word(16), 900);
    EXPECT_EQ(word(20), 750);
    // One line per input frame and one per frame the drain hands out.
    const std::string log = ReadFile(Path("log.txt"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 60 + 16);
    ASSERT_EQ(Stabilize(Clip("h264.mp4"), Path("out2.mp4"), "--plot " + Quote(svg.string())).exitCode, 0);
    EXPECT_NE(ReadFile(svg).find("<svg"), std::string::npos);
}

TEST_F(QmvstabFile, BadInputFailsWithOneLineAndLeavesNoOutput) {
    struct Case {
        std::string args;
        int exitCode;
        const char* messagePart;
    };
    const std::string out = Quote(Path("out.mp4").string());
    const std::string good = Quote(Clip("h264.mp4").string());
    const Case cases[] = {
        {Quote(Path("missing.mp4").string()) + " " + out, 1, "cannot open"},
        {Quote(Clip("tone.wav").string()) + " " + out, 1, "has no video stream"},
        {Quote(Clip("broken.avi").string()) + " " + out, 1, "cannot decode the video"},
        {Quote(BrokenTailClip().string()) + " " + out, 1, "cannot decode the video"},
        {good + " /nonexistent/dir/out.mp4", 1, "cannot create '/nonexistent/dir/out.mp4'"},
        {good + " " + out + " --codec nosuchcodec", 1, "video encoder 'nosuchcodec' is not available"},
        {good + " " + out + " --preset nosuchpreset", 1, "unknown preset 'nosuchpreset' for libx264"},
        {good + " " + Quote(Path("out.webm").string()), 1, "cannot hold h264"},
        {good + " " + Quote(Path("out.unknownext").string()), 1, "cannot tell the container"},
        {good + " " + good, 1, "is the input file"},
        {good + " " + out + " --smoothing 9", 2, "'9' for --smoothing"},
        {good + " " + out + " --quality 0", 2, "'0' for --quality"},
        {good + " " + out + " --motion-log /nonexistent/dir/log.txt", 1, "motion log"},
        {good + " " + out + " --plot /nonexistent/dir/plot.png", 1, "plot"},
        {good + " " + out + " --compare /nonexistent/dir/c.mp4", 1, "cannot create '/nonexistent/dir/c.mp4'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("qmvstab: ", 0), 0u) << r.err;
        if (c.exitCode == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_FALSE(fs::exists(Path("out.mp4")));
        EXPECT_FALSE(fs::exists(Path("out.webm")));
        EXPECT_TRUE(fs::exists(Clip("h264.mp4")));
    }
}

TEST_F(QmvstabFile, KeepPartialKeepsTheOutputOfAFailedRun) {
    const fs::path out = Path("out.mp4");
    const RunResult r = Stabilize(BrokenTailClip(), out, "--keep-partial");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("after 60 frames"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out));
    EXPECT_GT(fs::file_size(out), 0u);
}

TEST_F(QmvstabFile, QuietAndNonTerminalRunsDrawNoProgress) {
    for (const char* options : {"", "--quiet"}) {
        const RunResult r = Stabilize(Clip("h264.mp4"), Path("out.mp4"), options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << options;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // the summary alone
    }
}

// script(1) gives the run a terminal; what it drew comes back on its output.
TEST_F(QmvstabFile, ATerminalShowsTheProgressLineUnlessQuiet) {
    const std::string run = Quote(QMVSTAB_EXE) + " " + Quote(Clip("h264.mp4").string()) + " " +
                            Quote(Path("out.mp4").string());
    const std::string shown = Capture("script -qec " + Quote(run) + " /dev/null");
    EXPECT_NE(shown.find("\rframe "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 60 ("), std::string::npos) << shown;
    EXPECT_NE(shown.find("qmvstab: 60 frames"), std::string::npos) << shown;
    const std::string quiet = Capture("script -qec " + Quote(run + " --quiet") + " /dev/null");
    EXPECT_EQ(quiet.find("\rframe "), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("qmvstab: 60 frames"), std::string::npos) << quiet;
}

TEST_F(QmvstabFile, HelpListsBothModesAndVersionPrints) {
    const std::string help = Capture(Quote(QMVSTAB_EXE) + " --help");
    EXPECT_NE(help.find("usage: qmvstab INPUT OUTPUT [options]"), std::string::npos);
    EXPECT_NE(help.find("usage: qmvstab --raw WxH"), std::string::npos);
    EXPECT_TRUE(std::regex_match(Capture(Quote(QMVSTAB_EXE) + " --version"), std::regex("qmvstab \\d+\\.\\d+\\.\\d+\n")));
}

}  // namespace
