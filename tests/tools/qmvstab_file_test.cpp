// qmvstab's file mode run as a process on tiny clips that the ffmpeg program
// makes at test time (qmvstab itself only links FFmpeg's libraries): frames,
// time stamps, audio, metadata, shake figures, extra outputs and failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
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
#include <thread>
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
        {"h264_aac.ts", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libx264 -preset veryfast -c:a aac"},
        {"moov_first.mp4", "-f lavfi -i \"$V\" -f lavfi -i \"$A\" -c:v libx264 -preset veryfast -c:a aac "
                           "-movflags +faststart"},
        {"ffv1_10bit.mkv", "-f lavfi -i \"$V\" -c:v ffv1 -pix_fmt yuv420p10le"},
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
        name.ends_with(".mp4") ? "mp4" : name.ends_with(".webm") ? "webm" : name.ends_with(".avi") ? "avi"
        : name.ends_with(".ts") ? "mpegts" : name.ends_with(".mkv") ? "matroska" : "wav");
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

// A copy of `source` made once, changed by `edit` (bytes in, bytes out).
fs::path EditedClip(const fs::path& source, const std::string& suffix,
                    const std::function<std::string(std::string)>& edit) {
    const fs::path path = ClipDir() / (source.stem().string() + suffix);
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_" + suffix);
    std::ofstream(temporary, std::ios::binary) << edit(ReadFile(source));
    fs::rename(temporary, path);
    return path;
}

// The MP4 whose video sample entry names a codec no decoder knows.
fs::path UnknownCodecClip() {
    return EditedClip(Clip("h264.mp4"), "_unknown_codec.mp4", [](std::string bytes) {
        const size_t entry = bytes.find("avc1", bytes.find("stsd"));
        if (entry != std::string::npos) bytes.replace(entry, 4, "qqqq");
        return bytes;
    });
}

// An interrupted download: a moov-first MP4 cut at 60 % of its size.
fs::path CutShortClip() {
    return EditedClip(Clip("moov_first.mp4"), "_cut.mp4",
                      [](std::string bytes) { return bytes.substr(0, bytes.size() * 6 / 10); });
}

// The AVI's audio format tag changed to one no codec has: a damaged stream.
fs::path UnknownAudioClip() {
    return EditedClip(Clip("mjpeg_pcm.avi"), "_unknown_audio.avi", [](std::string bytes) {
        const size_t audio = bytes.find("auds");
        const size_t format = audio == std::string::npos ? audio : bytes.find("strf", audio);
        if (format != std::string::npos) bytes.replace(format + 8, 2, "\x77\x77");
        return bytes;
    });
}

fs::path HdrClip() {
    const fs::path path = ClipDir() / (Clip("h264.mp4").stem().string() + "_hdr.mkv");
    if (fs::exists(path)) return path;
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_hdr.mkv");
    EXPECT_EQ(Shell(Quote(QMVSTAB_ROTATIONTAG) + " " + Quote(Clip("h264.mp4").string()) + " " +
                    Quote(temporary.string()) + " 0 hdr"),
              0);
    fs::rename(temporary, path);
    return path;
}

// Matroska with a text (SubRip) subtitle stream beside the video.
fs::path SubtitledClip() {
    const fs::path path = ClipDir() / (Clip("h264.mp4").stem().string() + "_subtitled.mkv");
    if (fs::exists(path)) return path;
    const fs::path srt = ClipDir() / ("tmp" + std::to_string(getpid()) + ".srt");
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:01,000\nfirst line\n\n2\n00:00:01,100 --> 00:00:01,800\nsecond\n";
    const fs::path temporary = ClipDir() / ("tmp" + std::to_string(getpid()) + "_subtitled.mkv");
    EXPECT_EQ(Shell("ffmpeg -v error -y -i " + Quote(Clip("h264.mp4").string()) + " -i " + Quote(srt.string()) +
                    " -map 0 -map 1 -c copy -c:s srt " + Quote(temporary.string())),
              0);
    fs::remove(srt);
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
    if (std::regex_search(summary, m,
                          std::regex("shake left around the intended motion ([0-9.]+) px -> ([0-9.]+) px RMS"))) {
        shake.before = std::stod(m[1]);
        shake.after = std::stod(m[2]);
    }
    return shake;
}

class QmvstabFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps apart the same test run by another build tree at once.
        m_dir = fs::path(::testing::TempDir()) /
                (std::string("qmvstab_file_") + info->name() + "_" + std::to_string(getpid()));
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

// The file mode stabilizes in the precise mode with the automatic zoom
// unless told otherwise: its defaults give the pictures and the motion log of
// those options spelt out, and not those of the classic mode.
TEST_F(QmvstabFile, DefaultsArePreciseWithTheAutomaticZoom) {
    const fs::path in = Clip("h264_aac.mp4");
    const auto run = [&](const std::string& name, const std::string& options) {
        const fs::path out = Path(name + ".mkv"), log = Path(name + ".log");
        const RunResult r = Stabilize(in, out, "--codec ffv1 --motion-log " + Quote(log.string()) + " " + options);
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        const std::string pictures =
            Capture("ffmpeg -v error -i " + Quote(out.string()) + " -map 0:v -f framemd5 - 2>/dev/null");
        EXPECT_FALSE(pictures.empty()) << name;
        return std::make_pair(pictures, ReadFile(log));
    };
    const auto byDefault = run("default", "");
    const auto spelt = run("spelt", "--mode precise --zoom auto --max-zoom 120");
    const auto classic = run("classic", "--mode classic --zoom off");
    const auto unzoomed = run("unzoomed", "--zoom off");
    EXPECT_EQ(byDefault.first, spelt.first);
    EXPECT_EQ(byDefault.second, spelt.second);
    EXPECT_NE(byDefault.first, classic.first);
    EXPECT_NE(byDefault.second, classic.second);
    EXPECT_NE(byDefault.first, unzoomed.first);  // the zoom is on by default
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

// The pipeline hands the encoder the frames the stages give one after
// another on one thread (--threads 1), in their order and with their time
// stamps, the size change and the comparison included: the lossless FFV1
// outputs decode to the same pictures and the motion logs are the same.
TEST_F(QmvstabFile, ThePipelineGivesTheEncoderWhatTheSerialRunDoes) {
    std::map<std::string, std::string> frames, compares, logs;
    for (const std::string threads : {"1", "0", "3"}) {
        SCOPED_TRACE("--threads " + threads);
        const fs::path out = Path("out" + threads + ".mkv"), compare = Path("compare" + threads + ".mkv");
        const fs::path log = Path("log" + threads + ".txt");
        const RunResult r = Stabilize(SizeChangeClip(), out,
                                      "--codec ffv1 --threads " + threads + " --motion-log " + Quote(log.string()) +
                                          " --compare " + Quote(compare.string()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto decoded = [](const fs::path& file) {
            return Capture("ffmpeg -v error -i " + Quote(file.string()) + " -map 0:v -f framemd5 - | grep -v '^#'");
        };
        frames[threads] = decoded(out);
        compares[threads] = decoded(compare);
        logs[threads] = ReadFile(log);
        EXPECT_EQ(std::count(frames[threads].begin(), frames[threads].end(), '\n'), 120);
    }
    for (const std::string threads : {"0", "3"}) {
        EXPECT_EQ(frames[threads], frames["1"]) << "--threads " << threads;
        EXPECT_EQ(compares[threads], compares["1"]) << "--threads " << threads;
        EXPECT_EQ(logs[threads], logs["1"]) << "--threads " << threads;
    }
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
        {good + " " + good, 2, "is the input file"},
        {good + " " + out + " --smoothing 9", 2, "'9' for --smoothing"},
        {good + " " + out + " --quality 0", 2, "'0' for --quality"},
        {good + " " + out + " --motion-log /nonexistent/dir/log.txt", 1, "motion log"},
        {good + " " + out + " --plot /nonexistent/dir/plot.png", 1, "plot"},
        {good + " " + out + " --compare /nonexistent/dir/c.mp4", 1, "cannot create '/nonexistent/dir/c.mp4'"},
        // Refused by the engine's stage at the size change, with frames already written.
        {Quote(SizeChangeClip().string()) + " " + out + " --crop 70,50 --clipping crop", 2,
         "--crop 70,50: each margin must be at least 0 and less than half the frame (128x96"},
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

// The names in the test's folder, hidden ones included.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(QmvstabFile, WrittenPathsThatNameTheInputOrEachOtherAreRefusedBeforeAnyWork) {
    const fs::path in = Path("in.mp4");
    fs::copy_file(Clip("h264.mp4"), in);
    fs::create_directories(Path("sub"));
    fs::create_symlink(in, Path("link.mp4"));
    fs::create_hard_link(in, Path("hard.mp4"));
    const std::string original = ReadFile(in);
    const std::string i = Quote(in.string()), out = Quote(Path("out.mp4").string());
    const std::string upAndBack = Quote((Path("sub") / ".." / "out.mp4").string());
    struct Case {
        std::string args;
        const char* messagePart;
    };
    const Case cases[] = {
        {i + " " + out + " --motion-log " + i, "(--motion-log) is the input file"},
        {i + " " + out + " --compare " + Quote(Path("sub/../in.mp4").string()), "(--compare) is the input file"},
        {i + " " + out + " --motion-log " + Quote(Path("link.mp4").string()), "(--motion-log) is the input file"},
        {i + " " + out + " --compare " + Quote(Path("hard.mp4").string()), "(--compare) is the input file"},
        {i + " " + Quote(Path("hard.mp4").string()), "(the output) is the input file"},
        {i + " " + out + " --motion-log " + out, "(--motion-log) is the same file as"},
        {i + " " + out + " --compare " + upAndBack, "(--compare) is the same file as"},
        {i + " " + out + " --plot " + Quote(Path("p.svg").string()) + " --motion-log " +
             Quote(Path("sub/../p.svg").string()),
         "(--motion-log) is the same file as"},
    };
    const std::vector<std::string> before = Names(m_dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(ReadFile(in), original);
        fs::remove(Path("err.txt"));
        EXPECT_EQ(Names(m_dir), before);  // nothing created
    }
}

TEST_F(QmvstabFile, AVideoStreamWithoutADecoderIsReportedNotCrashedOn) {
    const RunResult r = Stabilize(UnknownCodecClip(), Path("out.mp4"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no decoder for the video stream (codec none, tag 'qqqq')"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(Path("out.mp4")));
}

// A process started without a shell, its standard error in a file.
pid_t Start(const std::vector<std::string>& args, const fs::path& err) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The exit status, -1 if it ended by a signal or did not end within `seconds`
// (then it is killed).
int WaitFor(pid_t pid, int seconds) {
    for (int tenth = 0; tenth < 10 * seconds; ++tenth) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool HasHiddenFile(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(".qmvstab-", 0) == 0) return true;
    return false;
}

// The input is a pipe that delivers a whole clip and then stalls, as a slow
// network source would: the run has its outputs open and waits in a read
// when the signal comes. It stops, removes what it wrote and leaves the
// existing output alone.
TEST_F(QmvstabFile, StopSignalsEndAStalledRunAndRemoveWhatItWrote) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        const fs::path fifo = Path("in.ts");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::ofstream(Path("out.mp4")) << "an earlier result";
        const std::string clip = ReadFile(Clip("h264_aac.ts"));
        const pid_t feeder = fork();
        if (feeder == 0) {
            const int fd = open(fifo.c_str(), O_WRONLY);
            for (size_t done = 0; fd >= 0 && done < clip.size();) {
                const ssize_t wrote = write(fd, clip.data() + done, clip.size() - done);
                if (wrote <= 0) break;
                done += static_cast<size_t>(wrote);
            }
            sleep(60);  // holds the pipe open, sending nothing more
            _exit(0);
        }
        const pid_t run = Start({QMVSTAB_EXE, fifo.string(), Path("out.mp4").string(), "--compare",
                                 Path("compare.mkv").string(), "--motion-log", Path("log.txt").string()},
                                Path("err.txt"));
        for (int tenth = 0; tenth < 100 && !HasHiddenFile(m_dir); ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(HasHiddenFile(m_dir));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the stalled read
        kill(run, signo);
        EXPECT_EQ(WaitFor(run, 10), 128 + signo);
        kill(feeder, SIGKILL);
        waitpid(feeder, nullptr, 0);
        const std::string err = ReadFile(Path("err.txt"));
        EXPECT_NE(err.find("qmvstab: stopped by SIG"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(ReadFile(Path("out.mp4")), "an earlier result");
        EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"err.txt", "in.ts", "out.mp4"}));
        fs::remove(fifo);
        fs::remove(Path("err.txt"));
    }
}

TEST_F(QmvstabFile, AFailedRunLeavesAnExistingOutputAsItWas) {
    std::ofstream(Path("out.mp4")) << "an earlier result";
    const RunResult failed = Stabilize(BrokenTailClip(), Path("out.mp4"));
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_EQ(ReadFile(Path("out.mp4")), "an earlier result");
    const RunResult good = Stabilize(Clip("h264.mp4"), Path("out.mp4"));
    ASSERT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(VideoPackets(Path("out.mp4")), 60);
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"err.txt", "out.mp4"}));
}

TEST_F(QmvstabFile, AnImageSequenceIsWrittenWholeOrNotAtAll) {
    fs::create_directories(Path("seq"));
    const std::string pattern = Quote(Path("seq/f_%03d.png").string());
    const RunResult failed = Run(Quote(BrokenTailClip().string()) + " " + pattern + " --codec png");
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_TRUE(fs::is_empty(Path("seq"))) << Names(Path("seq")).size() << " files left";
    const RunResult good = Run(Quote(Clip("h264.mp4").string()) + " " + pattern + " --codec png");
    ASSERT_EQ(good.exitCode, 0) << good.err;
    const std::vector<std::string> names = Names(Path("seq"));
    ASSERT_EQ(names.size(), 60u);
    EXPECT_EQ(names.front(), "f_001.png");
    EXPECT_EQ(names.back(), "f_060.png");
}

TEST_F(QmvstabFile, EncodersGetAPixelFormatAndTimeBaseTheyTake) {
    struct Case {
        const char* clip;
        const char* output;
        const char* codec;
    };
    const Case cases[] = {
        {"h264.mp4", "out.avi", "mjpeg"},        // limited-range input, full-range encoder
        {"h264.mp4", "out.mp4", "mpeg2video"},   // 1/15360 time base, fixed frame rates
        {"h264_aac.ts", "out.ts", "mpeg2video"}, // 1/90000
        {"h264_aac.ts", "out.mkv", "mpeg4"},     // time base denominator at most 65535
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " -> " + c.output + " " + c.codec);
        const fs::path out = Path(c.output);
        const RunResult r = Stabilize(Clip(c.clip), out, std::string("--codec ") + c.codec);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(VideoPackets(out), 60);
        const std::vector<double> times = SortedVideoTimes(out);
        ASSERT_EQ(times.size(), 60u);
        EXPECT_NEAR(times.back() - times.front(), 59.0 / 30, 1e-3);
    }
    // A refusal gives the encoder's own reason, not the x264 settings.
    const RunResult refused = Stabilize(Clip("h264.mp4"), Path("out.avi"), "--codec h261");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("encoder h261 refuses 160x120"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("picture size"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("preset"), std::string::npos) << refused.err;
}

TEST_F(QmvstabFile, ACutShortMp4GivesEveryFrameThatDecodes) {
    const fs::path in = CutShortClip(), out = Path("out.mp4");
    const RunResult r = Stabilize(in, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int decodable = std::atoi(Capture("ffmpeg -v quiet -i " + Quote(in.string()) +
                                            " -map 0:v -f framecrc - | grep -vc '^#'").c_str());
    EXPECT_GT(decodable, 20);
    EXPECT_EQ(VideoPackets(out), decodable);
    // Where (the last frame) and why (the demuxer's or the decoder's reason).
    EXPECT_TRUE(std::regex_search(r.err, std::regex("qmvstab: note: the input ends early after " +
                                                    std::to_string(decodable) + " frames \\(at [0-9.]+ s\\): .*"
                                                    "(partial file|cut short)")))
        << r.err;
}

TEST_F(QmvstabFile, HdrMetadataIsKeptAndDeepInputIsNoted) {
    const fs::path out = Path("out.mkv");
    const RunResult r = Stabilize(HdrClip(), out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string side = Probe(out, "stream_side_data=side_data_type,max_content,max_average,max_luminance");
    EXPECT_NE(side.find("Mastering display metadata"), std::string::npos) << side;
    EXPECT_NE(side.find("Content light level metadata"), std::string::npos) << side;
    EXPECT_NE(side.find("1000"), std::string::npos) << side;
    EXPECT_NE(side.find("400"), std::string::npos) << side;
    EXPECT_EQ(r.err.find("bits per sample"), std::string::npos) << r.err;
    const RunResult deep = Stabilize(Clip("ffv1_10bit.mkv"), Path("deep.mp4"));
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    EXPECT_NE(deep.err.find("qmvstab: note: the input has 10 bits per sample; the output has 8\n"), std::string::npos)
        << deep.err;
    EXPECT_EQ(std::count(deep.err.begin(), deep.err.end(), '\n'), 2) << deep.err;  // the note, the summary
}

TEST_F(QmvstabFile, CropMarginsOfHalfTheFrameAreRefusedAsInTheRawMode) {
    const std::string in = Quote(Clip("h264.mp4").string()), out = Quote(Path("out.mp4").string());
    for (const char* crop : {"80,0", "0,60", "200,200"}) {
        SCOPED_TRACE(crop);
        const RunResult r = Run(in + " " + out + " --clipping crop --crop " + crop);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(std::string("qmvstab: --crop ") + crop +
                             ": each margin must be at least 0 and less than half the frame (160x120 takes at most "
                             "79,59)"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(Path("out.mp4")));
    }
    EXPECT_EQ(Run(in + " " + out + " --crop -1,0").exitCode, 2);
    const RunResult largest = Run(in + " " + out + " --clipping crop --crop 79,59");
    ASSERT_EQ(largest.exitCode, 0) << largest.err;
    EXPECT_EQ(Probe(Path("out.mp4"), "stream=width,height"), "2\n2\n");
}

// MJPEG with PCM in AVI to MP4, which cannot hold PCM: what the ffmpeg
// program does, an AAC track of the same duration.
TEST_F(QmvstabFile, AudioTheContainerCannotHoldIsConvertedUnlessCopyIsAsked) {
    const fs::path in = Clip("mjpeg_pcm.avi"), out = Path("out.mp4");
    const RunResult r = Stabilize(in, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("qmvstab: note: the mp4 container of '" + out.string() +
                         "' cannot hold pcm_s16le (audio stream 1); it is converted to aac\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(VideoPackets(out), 60);
    EXPECT_EQ(Probe(out, "stream=codec_name", "a"), "aac\n");
    // AVI gives no stream duration; its audio is the file's 2 s.
    EXPECT_NEAR(std::atof(Probe(out, "stream=duration", "a").c_str()), Duration(in), 0.03);
    EXPECT_NEAR(Duration(in), 2.0, 0.01);
    EXPECT_NE(AudioPackets(out), "");

    const RunResult copy = Stabilize(in, Path("copy.mp4"), "--audio copy");
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_NE(copy.err.find("cannot hold pcm_s16le (audio stream 1); --audio auto converts"), std::string::npos)
        << copy.err;
    EXPECT_FALSE(fs::exists(Path("copy.mp4")));

    const RunResult none = Stabilize(in, Path("none.mp4"), "--audio none");
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(Probe(Path("none.mp4"), "stream=codec_name", "a"), "");
}

TEST_F(QmvstabFile, AnAudioStreamOfUnknownCodecIsNamedAsSuch) {
    const fs::path in = UnknownAudioClip();
    ASSERT_EQ(Probe(in, "stream=codec_name", "a"), "unknown\n");  // the edit did hit the format tag
    const RunResult r = Stabilize(in, Path("out.mkv"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("audio stream 1 has an unknown codec (a damaged or unsupported stream); it is left out"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(VideoPackets(Path("out.mkv")), 60);
    const RunResult copy = Stabilize(in, Path("copy.mkv"), "--audio copy");
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_NE(copy.err.find("unknown codec (a damaged or unsupported stream) and cannot be copied; --audio none"),
              std::string::npos)
        << copy.err;
}

TEST_F(QmvstabFile, TextSubtitlesAreConvertedForMp4) {
    const fs::path in = SubtitledClip(), out = Path("out.mp4");
    const RunResult r = Stabilize(in, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("cannot hold subrip (subtitle stream 1); it is converted to mov_text"), std::string::npos)
        << r.err;
    EXPECT_EQ(Probe(out, "stream=codec_name", "s"), "mov_text\n");
    const std::string text = Capture("ffmpeg -v error -i " + Quote(out.string()) + " -map 0:s -f srt -");
    EXPECT_NE(text.find("first line"), std::string::npos) << text;
    EXPECT_NE(text.find("00:00:01,100 --> 00:00:01,800"), std::string::npos) << text;
    const RunResult copy = Stabilize(in, Path("copy.mp4"), "--subtitles copy");
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_NE(copy.err.find("; --subtitles auto converts"), std::string::npos) << copy.err;
    const RunResult none = Stabilize(in, Path("none.mp4"), "--subtitles none");
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(Probe(Path("none.mp4"), "stream=codec_name", "s"), "");
}

TEST_F(QmvstabFile, TheComparisonKeepsTheAudio) {
    const fs::path in = Clip("h264_aac.mp4"), compare = Path("compare.mp4");
    const RunResult r = Stabilize(in, Path("out.mp4"), "--compare " + Quote(compare.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(AudioPackets(compare), AudioPackets(in));
}

}  // namespace
