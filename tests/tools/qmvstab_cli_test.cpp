// qmvstab run as a process on small generated streams: frame counts, sizes,
// error reports and the motion log.
#include "childprocess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using childprocess::ReadFile;

constexpr int kWidth = 48;
constexpr int kHeight = 36;
// Three bytes a pixel without row padding: 3 * 48 * 36 = 5184. The tests turn output sizes into
// frame counts with it.
constexpr size_t kFrameBytes = 3 * kWidth * kHeight;

// A textured picture moved by a small deterministic jitter per frame, so the
// engine has real motion to measure.
std::string ShakyStream(int frames, int width = kWidth, int height = kHeight) {
    std::string bytes;
    bytes.reserve(3 * static_cast<size_t>(width) * height * frames);
    for (int f = 0; f < frames; ++f) {
        // Whole-pixel offsets: ox stays within -3..3 and repeats every 7 frames, oy within -2..2
        // every 5. Frame 0 gets (-3, -2) and frame 1 gets (2, 1), so neighbouring frames always
        // differ in position.
        const int ox = (f * 5) % 7 - 3, oy = (f * 3) % 5 - 2;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double u = x + ox, v = y + oy;
                // The waves add at most 60 + 40 to the middle value, so grey stays within 28..228
                // and the cast to a byte cannot wrap.
                const double grey = 128 + 60 * std::sin(u * 0.45) * std::cos(v * 0.35) + 40 * std::sin((u + v) * 0.2);
                const auto g = static_cast<unsigned char>(grey);
                bytes.push_back(static_cast<char>(g));
                bytes.push_back(static_cast<char>(255 - g));
                bytes.push_back(static_cast<char>(g));
            }
    }
    return bytes;
}

struct RunResult {
    // Stays -1 unless a normal exit is seen, a value no exit status can have.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// getline makes no extra empty line of a final newline, so the count is that of the log's lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test gets a folder of its own. Run() reuses the same file names in it, so a second run in a
// test overwrites the first one's files; the results are therefore returned as strings. Other
// files, such as a motion log, stay until TearDown().
class QmvstabCli : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps apart the same test run by another build tree at once.
        m_dir = fs::path(::testing::TempDir()) /
                (std::string("qmvstab_") + info->name() + "_" + std::to_string(getpid()));
        // A folder left by an interrupted run whose process id came round again would otherwise
        // leave old files, such as a log that a test expects not to exist.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Path(const char* name) const { return m_dir / name; }

    RunResult Run(const std::string& args, const std::string& input) {
        // The temporary stream is closed at the end of this statement, so the whole input is on
        // disk before the shell opens it.
        std::ofstream(Path("in.bgr"), std::ios::binary) << input;
        // The shell splits args into options, so a path inside them has to bring its own quotes,
        // as the motion log's does. Output and errors go to separate files, which lets the tests
        // count the picture bytes exactly.
        const std::string command = "'" QMVSTAB_EXE "' " + args + " < '" + Path("in.bgr").string() + "' > '" +
                                    Path("out.bgr").string() + "' 2> '" + Path("err.txt").string() + "'";
        const int status = std::system(command.c_str());
        RunResult result;
        // system() gives a wait status, not an exit code; it has to be decoded before it can be
        // compared with 0 or 2.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadFile(Path("out.bgr"));
        result.err = ReadFile(Path("err.txt"));
        return result;
    }

    fs::path m_dir;
};

TEST_F(QmvstabCli, FrameCountsAndSizes) {
    struct Case {
        const char* args;
        int framesIn;
        size_t expectedBytes;
    };
    // The margins come off both sides: 38x30 pixels, 3420 bytes a frame.
    const size_t cropped = 3 * (kWidth - 2 * 5) * (kHeight - 2 * 3);
    // Without the drain the last half window never comes out: 20 - 8 / 2 = 16 frames, and 40 - 32
    // / 2 = 24 with the default window. The largest margins leave 2x2 pixels, 12 bytes a frame.
    const Case cases[] = {
        {"--raw 48x36 --window 8", 20, 20 * kFrameBytes},                // drain hands out every frame
        {"--raw 48x36 --window 8 --no-drain", 20, 16 * kFrameBytes},     // in - window / 2
        {"--raw 48x36", 40, 40 * kFrameBytes},                           // default window 32
        {"--raw 48x36 --no-drain", 40, 24 * kFrameBytes},
        {"--raw 48x36 --window 8 --no-drain", 3, 0},                     // never filled
        {"--raw 48x36 --window 8", 3, 3 * kFrameBytes},                  // short stream still drains
        {"--raw 48x36 --window 4 --clipping 1 --crop 5,3", 10, 10 * cropped},
        {"--raw 48x36 --window 4 --clipping 2 --crop 5,3", 10, 10 * kFrameBytes},  // stretch keeps the size
        {"--raw 48x36 --window 4 --clipping 1 --crop 23,17", 6, 6 * 3 * (48 - 2 * 23) * (36 - 2 * 17)},  // largest
        {"--raw 48x36 --window 4 --rotation --quality 0", 10, 10 * kFrameBytes},
        {"--raw 48x36 --window 8 --mode precise --rotation", 20, 20 * kFrameBytes},
        {"--raw 48x36 --window 8 --mode precise --zoom auto --max-zoom 150 --no-drain", 20, 16 * kFrameBytes},
        {"--raw 48x36 --window 4 --zoom auto --clipping 1 --crop 5,3", 10, 10 * cropped},
        {"--raw 48x36", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + ", frames " + std::to_string(c.framesIn));
        const RunResult r = Run(c.args, ShakyStream(c.framesIn));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // A successful run has to be silent, so a mere warning fails the case too.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.size(), c.expectedBytes);
    }
}

// A region that reaches outside the frame would stabilize nothing: it is
// refused before a frame is read, on one line.
TEST_F(QmvstabCli, RegionOutsideTheFrameIsRefused) {
    // The region starts at x = 100 while the frame is 48 wide. The crop margins are valid, so the
    // region is the only thing to refuse.
    const std::string input = ShakyStream(6);
    const RunResult r = Run("--raw 48x36 --window 4 --roi 100,0,200,10 --clipping 1 --crop 4,4 --motion-log '" +
                                Path("log.txt").string() + "'",
                            input);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--roi 100,0,200,10: the region reaches outside the 48x36 frame"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The missing log shows that the refusal comes before the log is created.
    EXPECT_FALSE(fs::exists(Path("log.txt")));
}

TEST_F(QmvstabCli, TruncatedLastFrameIsReportedAfterTheWholeFramesComeOut) {
    // Six whole frames and the first 100 bytes of the seventh.
    const std::string input = ShakyStream(7).substr(0, 6 * kFrameBytes + 100);
    for (const char* drain : {"", " --no-drain"}) {
        SCOPED_TRACE(drain);
        const RunResult r = Run(std::string("--raw 48x36 --window 4") + drain, input);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
        // The empty string's first character is the terminating zero, which selects 6 frames; with
        // --no-drain the window of 4 keeps back its half, leaving 4.
        EXPECT_EQ(r.out.size(), (*drain ? 4 : 6) * kFrameBytes);
    }
}

TEST_F(QmvstabCli, BadInvocationsFailWithAMessage) {
    struct Case {
        const char* args;
        const char* messagePart;
    };
    // The margin 24 is exactly half the width of 48 and so the first one refused;
    // FrameCountsAndSizes takes 23 as the largest that works. With no arguments the message
    // depends on whether the file mode was built in.
    const Case cases[] = {
        {"--raw 48x36 --bogus", "unknown option '--bogus'"},
        {"--raw 48by36", "'48by36' for --raw"},
#ifdef QMVSTAB_HAVE_FILE_MODE
        {"", "missing INPUT and OUTPUT"},
#else
        {"", "missing --raw"},
#endif
        {"--raw 1x1", "refuses 1x1"},                       // no margin passes the engine's test
        {"--raw 48x36 --window 4 --crop 4,4 --clipping 1 --roi 0,0,1", "for --roi"},
        {"--raw 20000000x2", "too large"},
        {"--raw 48x36 --motion-log /nonexistent/dir/log.txt", "motion log"},
        // Margins: none negative, each below half the frame, as in the file mode.
        {"--raw 48x36 --crop -1,0", "'-1,0' for --crop"},
        {"--raw 48x36 --clipping 1 --crop 24,0", "--crop 24,0: each margin must be at least 0 and less than half"},
        {"--raw 48x36 --crop 100,-4", "'100,-4' for --crop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The input is two sound frames, so empty output means that the arguments were refused
        // before a frame was written.
        const RunResult r = Run(c.args, ShakyStream(2));
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(QmvstabCli, HelpAndVersionGoToStandardOutput) {
    const RunResult help = Run("--help", "");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: qmvstab --raw WxH"), std::string::npos);
    const RunResult version = Run("--version", "");
    EXPECT_EQ(version.exitCode, 0);
    // regex_match has to cover the whole output, so further text before or after the version
    // fails.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("qmvstab \\d+\\.\\d+\\.\\d+\n"))) << version.out;
}

// One line per call: the number, the estimate or "-", then the correction of
// the frame the call handed out; the drain's frames continue the numbering.
TEST_F(QmvstabCli, MotionLogHasOneLinePerCall) {
    const int frames = 10, half = 4 / 2;
    const RunResult r = Run("--raw 48x36 --window 4 --rotation --motion-log '" + Path("log.txt").string() + "'",
                            ShakyStream(frames));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = Lines(ReadFile(Path("log.txt")));
    // The shapes below are chosen by line number, and lines[0] needs a line to exist, so a wrong
    // count ends the test here.
    ASSERT_EQ(lines.size(), static_cast<size_t>(frames + half));

    // Two whole numbers and a third that may have a fraction or an exponent, or be inf or nan. Its
    // inner groups come after groups 1 and 2 in the patterns for filling and rendering, so m[1]
    // and m[2] keep their meaning.
    const std::string motion = "-?\\d+ -?\\d+ -?(\\d+(\\.\\d+)?(e[-+]\\d+)?|inf|nan)";
    const std::regex filling("(\\d+) (-|" + motion + ")");
    const std::regex rendering("(\\d+) (-|" + motion + ") " + motion);
    // The drain reads no new frame, so its estimate is always "-" and only the correction carries
    // numbers.
    const std::regex draining("(\\d+) - " + motion);
    EXPECT_EQ(lines[0], "1 -");  // no previous frame to measure against
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch m;
        const int number = static_cast<int>(i) + 1;
        const std::regex& shape = number <= half ? filling : number <= frames ? rendering : draining;
        ASSERT_TRUE(std::regex_match(lines[i], m, shape));
        EXPECT_EQ(std::stoi(m[1]), number);
        // The patterns accept "-" as an estimate; this check demands a measured one from the
        // second input frame to the last. Drain lines are left out because m[2] is no estimate in
        // their pattern.
        if (number > 1 && number <= frames) {
            EXPECT_NE(m[2], "-");
        }
    }
}

}  // namespace
